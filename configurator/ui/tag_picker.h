// The tag picker "Все переменные" (TAll_perems): every tag as its name, a blank and its Russian
// name; OK gives the chosen tag's name.
#pragma once

#include <QDialog>
#include <string>

class QListWidget;

namespace tarvik::conf {

class TTagPicker final : public QDialog {
    Q_OBJECT
  public:
    explicit TTagPicker(QWidget* parent = nullptr);
    // Fills the list from the store and shows the dialog modally: the chosen tag's name, "" when
    // cancelled or nothing was chosen.
    std::string Pick();
    QListWidget* List() const { return list_; }
    // Fills the list from the store (Pick does it first).
    void Fill();

  private:
    QListWidget* list_;
};

}  // namespace tarvik::conf

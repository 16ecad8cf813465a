// The page dialog "Прочие страницы в html-файлах" (TDlg_Add_html_page): a preset or the user's
// own html file, its Russian name, and the group page settings of a group template.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "configurator/model/mimic_records.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tarvik::conf {

class TPageDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit TPageDialog(QWidget* parent = nullptr);
    // Shows the page modally with the group templates `commonSchemes`; false on Cancel.
    bool Edit(TPageProps& props, const std::vector<std::string>& commonSchemes);
    void Load(const TPageProps& props, const std::vector<std::string>& commonSchemes);
    TPageProps Read() const;
    QComboBox* Presets() const { return presets_; }

  private:
    QComboBox* presets_;
    QLineEdit* file_;
    QLineEdit* rus_;
    QCheckBox* link_;
    QCheckBox* common_;
    QComboBox* common_name_;
    QLineEdit* group_;
    QLineEdit* podgroup_;
    QLineEdit* text_;
};

}  // namespace tarvik::conf

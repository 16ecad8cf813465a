// The two small dialogs of the Modbus device dialogs: the poll-cycle dialog TDlg_Takt_oprosa and
// the tag generation dialog TDlg_create_REG. They only hold their controls.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QSpinBox;

namespace tarvik::conf {

class TDlg_Takt_oprosa final : public QDialog {
    Q_OBJECT
  public:
    explicit TDlg_Takt_oprosa(QWidget* parent = nullptr);
    QSpinBox* SE_Takt_oprosa;
};

class TDlg_create_REG final : public QDialog {
    Q_OBJECT
  public:
    explicit TDlg_create_REG(QWidget* parent = nullptr);
    // Fills both lists anew, item 0 selected.
    void Prepare();
    QString Format() const;
    QString WordOrder() const;
    QComboBox* CB_Type_4xxx;
    QComboBox* CB_rasp_words;
};

}  // namespace tarvik::conf

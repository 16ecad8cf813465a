// The tag properties dialog "Свойства переменной": one row of the tag table in a form of four
// pages, each field bound to one column; drop-downs list the sources the project knows, "Обзор"
// picks an OPC DA item or an OPC UA node.
#pragma once

#include <QDialog>
#include <map>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarvik::conf {

class TConfDialogs;
class TMainWindow;

class Tfrm_perem_prop final : public QDialog {
    Q_OBJECT
  public:
    Tfrm_perem_prop(TConfDialogs& dialogs, QWidget* parent = nullptr);

    // The field bound to grid column `col` (nullptr for a column without one).
    QWidget* Field(int col) const;
    std::string Text(int col) const;
    void SetText(int col, const std::string& text);
    // Copies the item lists of the tag table's drop-downs (sources, type, control, importance,
    // yes/no) into the dialog's combos.
    void CopyItemLists();
    // Relabels the "Общие" page for the chosen source.
    void renew_labels();
    // The drop-downs of device, tag and script, filled for the current source.
    void FillDevices();
    void FillTags();
    void FillScripts();
    void Obzor();

    QComboBox* CB_ist_dan;
    QLineEdit* Ed_name_comp;
    QComboBox* cb_name_dev;
    QComboBox* cb_opc_tag;
    QLineEdit* Ed_formul;
    QPushButton* Btn_obzor;
    QLabel* Lbl_comp1;
    QLabel* Lbl_comp2;
    QLabel* Lbl_dev;
    QLabel* Lbl_tag;

  private:
    TConfDialogs& dialogs_;
    std::map<int, QWidget*> fields_;
    std::map<int, QLabel*> labels_;
};

// "Добавить переменную" (isNew) and "Редактировать переменную" on the main window's tag table.
void Edit_tag_properties(TMainWindow& main, Tfrm_perem_prop& dialog, bool isNew);

// The dialog on the main window's commands.
Tfrm_perem_prop* InstallTagPropDialog(TMainWindow& main);

}  // namespace tarvik::conf

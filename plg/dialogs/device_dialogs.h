// The device dialogs of plg_anyplug, shown modally in the host's QApplication by the editing
// exports: the catalogue dialog of the meters (TParamDevicefrm), the table dialog of the ping,
// MQTT, SNMP and INI-file devices (Tdlg_param_table), the protocol choice (Tdlg_choice), and the
// OPC UA client form in plug-in mode; AddDeviceInteractive and ChangeDeviceInteractive run them
// and write the device back into the configuration document on OK.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

#include "plg/dialogs/device_store.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace tarvik::plg {

// A list that takes lines dragged from the other list of its dialog (`dropped` with the source).
class TDragList : public QListWidget {
  public:
    explicit TDragList(QWidget* parent = nullptr);
    std::function<void(QListWidget* source)> dropped;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The value list of a dialog: "Параметр" and "Значение"; a drop-down for "boolean" and
// "combodata" settings.
void FillValueList(QTableWidget& list, const TJson& description);
void SetValueListValues(QTableWidget& list, const TValueList& values);
TValueList ValueListValues(const QTableWidget& list);

class TParamDevicefrm : public QDialog {
    Q_OBJECT

  public:
    explicit TParamDevicefrm(QWidget* parent = nullptr);
    // Step 1 (the plug-in's settings) and the description's value list and catalogue.
    void Build(std::int32_t kind);
    std::int32_t Kind() const { return kind_; }
    std::vector<std::string> ChosenLines() const;
    void SetChosenLines(const std::vector<std::string>& lines);
    void AddSelected();     // ">"
    void RemoveSelected();  // "<"

    QTableWidget* ValueListEditor_pl;
    TDragList* ListBoxPar;
    TDragList* ListBoxParDED4TM;
    QPushButton* Button2;
    QPushButton* Button3;
    QCheckBox* CB_UseWebServer;
    QSpinBox* SE_Port_WebServ;
    QCheckBox* CB_Save_short_log;
    QCheckBox* CB_Save_obmen_v_f;
    QPushButton* Button1;
    QPushButton* ButtonCancel;

  private:
    void Button1Click();
    std::int32_t kind_ = 0;
    TJson description_;
};

class Tdlg_param_table : public QDialog {
    Q_OBJECT

  public:
    explicit Tdlg_param_table(QWidget* parent = nullptr);
    void Build(std::int32_t kind);
    // The grid's data rows (columns 1..N of the description).
    std::vector<std::vector<std::string>> Rows() const;
    void SetRows(const std::vector<std::vector<std::string>>& rows);
    // The CSV file of the grid: the titles' line and one line per row, each cell followed by ";".
    bool SaveCsv(const std::string& path) const;
    void LoadCsv(const std::string& path);

    std::int32_t name_driver_dlg_param = 0;
    QTableWidget* ValueListEditor_pl;
    QTableWidget* StringGrid;
    QPushButton* Btn_add_row;
    QPushButton* Btn_insert_row;
    QPushButton* Btn_delete_row;
    QPushButton* Btn_save_csv;
    QPushButton* Btn_load_csv;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;

  private:
    void OkClick();
    TJson description_;
    int type_column_ = -1;  // the grid column with the drop-down of types, -1 when none
};

class Tdlg_choice : public QDialog {
    Q_OBJECT

  public:
    explicit Tdlg_choice(QWidget* parent = nullptr);
    QListWidget* ListBox1;
};

// _AddDev and _ChangeDev of an initialised plug-in.
void AddDeviceInteractive();
void ChangeDeviceInteractive(std::int32_t nom_dev);

}  // namespace tarvik::plg

// The properties form of an OPC UA server connection, "Свойства OPC UA сервера (приём данных)":
// name, endpoint URL, password access, user and password, the time-out of bad values and the
// hidden "OPC UA сервер Dizaz" switch; page 1 the check list of a server's tags with its
// buttons, page 2 the tag grid (tag name, namespace, identifier, kind) with its row commands and
// CSV file. The configurator shows it for its connections; the general plug-in, in plug-in mode,
// for its OPC UA client devices.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace tarvik::plg {

class TfrmOPCUAcliProp : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmOPCUAcliProp(QWidget* parent = nullptr);

    // The plug-in's use: the browse controls (check list, its buttons and its page) hidden, the
    // grid cleared and titled "Имя тэга", "NameSpace", "Идентификатор", "Тип", page 2 shown.
    void PreparePluginMode();

    // Grid rows: tag name, namespace, identifier, kind ("Дискретн" or "Аналог.").
    std::vector<std::vector<std::string>> TagRows() const;
    void SetTagRows(const std::vector<std::vector<std::string>>& rows);

    // Where "Сохранить в csv-файл" writes "out_.csv" (the program's folder).
    void SetCsvFolder(const std::string& folder) { csv_folder_ = folder; }

    QLineEdit* Ed_name;
    QLineEdit* Ed_connectionstr;
    QCheckBox* CB_OPC_UA_by_pwd;
    QLineEdit* Ed_OPC_UA_username;
    QLineEdit* MaskEdit_OPC_UA_password;
    QSpinBox* SE_Timeout_nedostov;
    QCheckBox* CB_Dizaz;
    QTabWidget* PageControl;
    QWidget* TabSheet_list;
    QWidget* TabSheet_grid;
    QListWidget* CheckListBox1;
    QPushButton* Btn_get_all;
    QPushButton* Btn_select_all;
    QPushButton* Btn_unselect_all;
    QPushButton* Btn_add_to_table;
    QTableWidget* StringGrid1;
    QPushButton* Btn_add_row;
    QPushButton* Btn_insert_row;
    QPushButton* Btn_delete_row;
    QPushButton* Btn_save_csv;
    QPushButton* Btn_load_csv;

  private:
    void SaveCsv();
    void LoadCsv();
    void CheckAll(bool on);

    std::string csv_folder_;
};

}  // namespace tarvik::plg

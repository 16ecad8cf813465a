#include "plg/dialogs/opcua_client_form.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/rtl/textfile.h"
#include "plg/dialogs/grid_parts.h"
#include "plg/dialogs/grid_texts.h"
#include "plg/dialogs/opcua_browser.h"
#include "plg/dialogs/ui_dialogs.h"

namespace tarvik::plg {

TfrmOPCUAcliProp::TfrmOPCUAcliProp(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Свойства OPC UA сервера (приём данных)");
    auto* fields = new QFormLayout;
    Ed_name = new QLineEdit;
    Ed_connectionstr = new QLineEdit("opc.tcp://127.0.0.1:16671");
    Ed_connectionstr->setMinimumWidth(320);
    CB_OPC_UA_by_pwd = new QCheckBox("Парольный доступ");
    Ed_OPC_UA_username = new QLineEdit;
    MaskEdit_OPC_UA_password = new QLineEdit;
    MaskEdit_OPC_UA_password->setEchoMode(QLineEdit::Password);
    SE_Timeout_nedostov = new QSpinBox;
    SE_Timeout_nedostov->setRange(0, 1000000);
    SE_Timeout_nedostov->setSuffix(" сек.");
    CB_Dizaz = new QCheckBox("OPC UA сервер Dizaz");
    CB_Dizaz->setVisible(false);
    Btn_test = new QPushButton("Проверить соединение");
    fields->addRow("Имя", Ed_name);
    fields->addRow("Строка подключения", Ed_connectionstr);
    fields->addRow(QString(), CB_OPC_UA_by_pwd);
    fields->addRow("Логин", Ed_OPC_UA_username);
    fields->addRow("Пароль", MaskEdit_OPC_UA_password);
    fields->addRow("Таймаут выставления недостоверности", SE_Timeout_nedostov);
    fields->addRow(QString(), Btn_test);

    PageControl = new QTabWidget;
    TabSheet_list = new QWidget;
    auto* listLayout = new QVBoxLayout(TabSheet_list);
    CheckListBox1 = new QListWidget;
    Btn_get_all = new QPushButton("Получить все тэги списком");
    Btn_select_all = new QPushButton("Выделить все");
    Btn_unselect_all = new QPushButton("Снять выделение");
    Btn_add_to_table = new QPushButton("Добавить выделенные в таблицу");
    auto* listButtons = new QHBoxLayout;
    for (QPushButton* b : {Btn_get_all, Btn_select_all, Btn_unselect_all, Btn_add_to_table}) listButtons->addWidget(b);
    listLayout->addLayout(listButtons);
    listLayout->addWidget(CheckListBox1);
    PageControl->addTab(TabSheet_list, "Тэги сервера");

    TabSheet_grid = new QWidget;
    auto* gridLayout = new QVBoxLayout(TabSheet_grid);
    Btn_add_row = new QPushButton("Добавить строку");
    Btn_insert_row = new QPushButton("Добавить строку где курсор");
    Btn_delete_row = new QPushButton("Удалить строку");
    Btn_save_csv = new QPushButton("Сохранить в csv-файл");
    Btn_load_csv = new QPushButton("Загрузить из csv-файла");
    Btn_obzor = new QPushButton("Обзор");
    auto* gridButtons = new QHBoxLayout;
    for (QPushButton* b : {Btn_add_row, Btn_insert_row, Btn_delete_row, Btn_save_csv, Btn_load_csv, Btn_obzor})
        gridButtons->addWidget(b);
    gridButtons->addStretch();
    StringGrid1 = new QTableWidget(1, 4);
    StringGrid1->setHorizontalHeaderLabels({"Имя тэга", "NameSpace", "Идентификатор", "Тип"});
    StringGrid1->horizontalHeader()->setDefaultSectionSize(160);
    StringGrid1->setItemDelegate(new TChoiceColumnDelegate(StringGrid1, 3, {kOpcUaDiscrete, kOpcUaAnalog}));
    gridLayout->addLayout(gridButtons);
    gridLayout->addWidget(StringGrid1);
    PageControl->addTab(TabSheet_grid, "Тэги устройства");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(Btn_test, &QPushButton::clicked, this, [this] { TestConnection(); });
    connect(Btn_get_all, &QPushButton::clicked, this, [this] { GetAllTags(); });
    connect(Btn_add_to_table, &QPushButton::clicked, this, [this] { AddCheckedToTable(); });
    connect(Btn_select_all, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(Btn_unselect_all, &QPushButton::clicked, this, [this] { CheckAll(false); });
    connect(Btn_add_row, &QPushButton::clicked, this, [this] {
        AppendGridRow(*StringGrid1);
        // A new row below others takes the namespace of the row above.
        const int last = StringGrid1->rowCount() - 1;
        if (last > 0) SetCellText(*StringGrid1, last, 1, CellText(*StringGrid1, last - 1, 1));
    });
    connect(Btn_insert_row, &QPushButton::clicked, this, [this] { InsertGridRowAtCursor(*StringGrid1); });
    connect(Btn_delete_row, &QPushButton::clicked, this, [this] {
        if (StringGrid1->rowCount() > 1) DeleteGridRowAtCursor(*StringGrid1);
    });
    connect(Btn_save_csv, &QPushButton::clicked, this, [this] { SaveCsv(); });
    connect(Btn_load_csv, &QPushButton::clicked, this, [this] { LoadCsv(); });
    connect(Btn_obzor, &QPushButton::clicked, this, [this] { BrowseToGrid(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(CB_Dizaz);
    layout->addWidget(PageControl);
    layout->addWidget(buttons);
    resize(760, 520);
}

void TfrmOPCUAcliProp::PreparePluginMode() {
    Btn_test->setVisible(false);
    PageControl->removeTab(PageControl->indexOf(TabSheet_list));
    TabSheet_list->setVisible(false);
    StringGrid1->clearContents();
    StringGrid1->setRowCount(1);
    StringGrid1->setHorizontalHeaderLabels({"Имя тэга", "NameSpace", "Идентификатор", "Тип"});
    PageControl->setCurrentWidget(TabSheet_grid);
}

std::vector<std::vector<std::string>> TfrmOPCUAcliProp::TagRows() const {
    return GridRows(*StringGrid1);
}

void TfrmOPCUAcliProp::SetTagRows(const std::vector<std::vector<std::string>>& rows) {
    SetGridRows(*StringGrid1, rows);
    if (StringGrid1->rowCount() == 0) StringGrid1->setRowCount(1);
}

void TfrmOPCUAcliProp::CheckAll(bool on) {
    for (int i = 0; i < CheckListBox1->count(); ++i)
        CheckListBox1->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void TfrmOPCUAcliProp::TestConnection() {
    links::TOpcUaClientDll dll;
    if (!dll.Load(OpcUaLibraryFolder())) return UiDialogs().Inform("Не загружена библиотека");
    std::vector<std::string> endpoints;
    const std::int32_t r =
        links::GetOpcUaEndpoints(dll, Ed_OPC_UA_username->text().toStdString(),
                                 MaskEdit_OPC_UA_password->text().toStdString(),
                                 Ed_connectionstr->text().toStdString(), CB_OPC_UA_by_pwd->isChecked(), endpoints);
    if (r != 0) return UiDialogs().Inform("Ошибка соединения " + std::to_string(r));
    std::string text = "Соединение успешно ";
    for (const std::string& e : endpoints) text += "\n" + e;
    UiDialogs().Inform(text);
}

// The root's entries of namespaces above 0 and their children of namespaces above 0; listed only
// when the root holds a tag folder of our own servers (80000 or 80001).
void TfrmOPCUAcliProp::GetAllTags() {
    links::TOpcUaClientDll dll;
    if (!dll.Load(OpcUaLibraryFolder())) return UiDialogs().Inform("Не загружена библиотека");
    const std::string user = Ed_OPC_UA_username->text().toStdString();
    const std::string password = MaskEdit_OPC_UA_password->text().toStdString();
    const std::string url = Ed_connectionstr->text().toStdString();
    const bool usePassword = CB_OPC_UA_by_pwd->isChecked();
    std::vector<std::string> endpoints;
    std::int32_t r = links::GetOpcUaEndpoints(dll, user, password, url, usePassword, endpoints);
    if (r == 0) r = links::ConnectAndBrowseOpcUa(dll, user, password, url, usePassword, 0, 0, links::kUaIdNumeric, "", {});
    // A failure keeps the list as it was.
    if (r != 0) return UiDialogs().Inform("Ошибка соединения " + std::to_string(r));
    bool supported = false;
    std::int32_t skipped = 0;
    const auto root = links::ReadUaBrowseResults(dll, supported, &skipped);
    if (!supported) return UiDialogs().Inform("Получение тэгов списком в данном ОРС-сервере не поддерживается");
    std::vector<links::TUA_ReferenceDescription> found;
    for (const auto& entry : root) {
        if (entry.namespaceIndex <= 0) continue;
        found.push_back(entry);
        r = links::ConnectAndBrowseOpcUa(
            dll, user, password, url, usePassword, entry.namespaceIndex,
            entry.UA_NODEIDTYPE == 0 ? entry.nodeId_numeric : 0,
            entry.UA_NODEIDTYPE == 3 ? links::kUaIdString : entry.UA_NODEIDTYPE == 4 ? links::kUaIdGuid : links::kUaIdNumeric,
            entry.nodeId_identifier_string, entry.GUID);
        if (r != 0) return UiDialogs().Inform("Ошибка соединения " + std::to_string(r));
        bool folder = false;
        std::int32_t lost = 0;
        for (auto& ref : links::ReadUaBrowseResults(dll, folder, &lost))
            if (ref.namespaceIndex > 0) found.push_back(std::move(ref));
        skipped += lost;
    }
    if (dll.UA_free_client_dll) dll.UA_free_client_dll(0);
    candidates_ = std::move(found);
    CheckListBox1->clear();
    for (const auto& c : candidates_) {
        const std::string line = !c.nodeId_identifier_string.empty()
                                     ? "ns=" + std::to_string(c.namespaceIndex) + " " + c.nodeId_identifier_string
                                     : "Папка  " + c.browseName + "  id=" + std::to_string(c.nodeId_numeric);
        auto* item = new QListWidgetItem(QString::fromStdString(line), CheckListBox1);
        item->setCheckState(Qt::Unchecked);
    }
    if (skipped > 0) UiDialogs().Inform("Не прочитано ссылок сервера: " + std::to_string(skipped));
}

void TfrmOPCUAcliProp::AddCheckedToTable() {
    if (!add_to_table_) return;
    std::vector<links::TUA_ReferenceDescription> chosen;
    for (int k = 0; k < CheckListBox1->count() && static_cast<std::size_t>(k) < candidates_.size(); ++k)
        if (CheckListBox1->item(k)->checkState() == Qt::Checked && !candidates_[static_cast<std::size_t>(k)].nodeId_identifier_string.empty())
            chosen.push_back(candidates_[static_cast<std::size_t>(k)]);
    add_to_table_(chosen);
}

// A scratch connection of the dialog's fields; the project's connections are not touched.
void TfrmOPCUAcliProp::BrowseToGrid() {
    const int row = StringGrid1->currentRow();
    if (row < 0) return;
    const TUaBrowseConnection connection{Ed_OPC_UA_username->text().toStdString(),
                                         MaskEdit_OPC_UA_password->text().toStdString(), CB_OPC_UA_by_pwd->isChecked(),
                                         CB_Dizaz->isChecked()};
    TOPC_UA_serv_browser browser(this);
    std::int32_t ns = 0;
    std::int32_t type = 0;
    std::string text;
    if (!browser.Get_1path(1, connection, Ed_connectionstr->text().toStdString(), ns, text, type)) return;
    SetCellText(*StringGrid1, row, 2, text);
    SetCellText(*StringGrid1, row, 1, std::to_string(ns));
    if (CellText(*StringGrid1, row, 0).empty()) SetCellText(*StringGrid1, row, 0, text);
    if (CellText(*StringGrid1, row, 3).empty())
        SetCellText(*StringGrid1, row, 3, type != 0 ? kOpcUaAnalog : kOpcUaDiscrete);
}

// The titles' line and one line per row: the row number and the four cells, each followed by ";".
void TfrmOPCUAcliProp::SaveCsv() {
    std::vector<std::string> lines;
    std::string titles = ";";
    for (int c = 0; c < StringGrid1->columnCount(); ++c)
        titles += StringGrid1->horizontalHeaderItem(c)->text().toStdString() + ";";
    lines.push_back(titles);
    for (int r = 0; r < StringGrid1->rowCount(); ++r) {
        std::string line = std::to_string(r + 1) + ";";
        for (int c = 0; c < StringGrid1->columnCount(); ++c) line += CellText(*StringGrid1, r, c) + ";";
        lines.push_back(line);
    }
    const std::string path = csv_folder_ + "out_.csv";
    if (!rtl::WriteTextLines(path, lines)) return UiDialogs().Inform("Ошибка записи " + path);
    UiDialogs().Inform("Сохранено в out_.csv");
}

// Every line after the titles fills a row: fields 2..4 the name, namespace and identifier (the
// kind is not read); lines of 5 characters or fewer leave their row as it was.
void TfrmOPCUAcliProp::LoadCsv() {
    const std::string path = UiDialogs().OpenFileName("*.csv");
    if (path.empty()) return;
    std::vector<std::string> lines;
    if (!rtl::ReadTextLines(path, lines)) return UiDialogs().Inform("Ошибка чтения " + path);
    StringGrid1->setRowCount(std::max<int>(static_cast<int>(lines.size()) - 1, 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() <= 5) continue;
        for (int c = 0; c < 3; ++c) SetCellText(*StringGrid1, static_cast<int>(i) - 1, c, GetCsvField(line, c + 2));
    }
}

}  // namespace tarvik::plg

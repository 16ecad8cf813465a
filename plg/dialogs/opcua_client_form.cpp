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
    fields->addRow("Имя", Ed_name);
    fields->addRow("Строка подключения", Ed_connectionstr);
    fields->addRow(QString(), CB_OPC_UA_by_pwd);
    fields->addRow("Логин", Ed_OPC_UA_username);
    fields->addRow("Пароль", MaskEdit_OPC_UA_password);
    fields->addRow("Таймаут выставления недостоверности", SE_Timeout_nedostov);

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
    auto* gridButtons = new QHBoxLayout;
    for (QPushButton* b : {Btn_add_row, Btn_insert_row, Btn_delete_row, Btn_save_csv, Btn_load_csv})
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

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(CB_Dizaz);
    layout->addWidget(PageControl);
    layout->addWidget(buttons);
    resize(760, 520);
}

void TfrmOPCUAcliProp::PreparePluginMode() {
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

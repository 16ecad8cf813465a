#include "plg/dialogs/device_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "plg/dialogs/grid_parts.h"
#include "plg/dialogs/opcua_client_form.h"
#include "plg/dialogs/ui_dialogs.h"
#include "plg/frame/descriptions.h"

namespace tarvik::plg {
namespace {

constexpr const char* kCaption = "Параметры связи с устройством ";
constexpr int kColumnWidth = 140;

QListWidget* OtherList(QDropEvent* event, QListWidget* self) {
    auto* source = qobject_cast<QListWidget*>(event->source());
    return source != nullptr && source != self ? source : nullptr;
}

QPushButton* Button(const char* text) {
    return new QPushButton(QString::fromUtf8(text));
}

// The grid column (0-based) whose cells take the type drop-down of `kind`, and its choices.
int TypeColumn(std::int32_t kind, QStringList& choices) {
    switch (kind) {
        case kKindMqtt: choices = {"discrete", "analog", "string"}; return 3;
        case kKindSnmp: choices = {"double", "bool", "int32"}; return 2;
        case kKindIniFiles: choices = {"float", "bool"}; return 4;
        default: return -1;
    }
}

std::vector<std::string> TableKeys(const TJson& description) {
    std::vector<std::string> keys;
    const TJson table = description.value("table", TJson::object());
    const int count = rtl::StrToIntDef(TextMember(description, "Table_col_count"), 0);
    for (int n = 1; n <= count; ++n) keys.push_back(TextMember(table, ("col" + std::to_string(n) + "_eng").c_str()));
    return keys;
}

}  // namespace

// ---------------------------------------------------------------- lists and value lists

TDragList::TDragList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // Long catalogue lines wrap instead of being cut at the list's edge.
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
}

void TDragList::dragEnterEvent(QDragEnterEvent* event) {
    if (OtherList(event, this) == nullptr) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TDragList::dragMoveEvent(QDragMoveEvent* event) {
    if (OtherList(event, this) == nullptr) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The other list's line is taken by `dropped`; nothing is inserted or removed by the view itself.
void TDragList::dropEvent(QDropEvent* event) {
    QListWidget* source = OtherList(event, this);
    if (source == nullptr) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (dropped) dropped(source);
}

void FillValueList(QTableWidget& list, const TJson& description) {
    list.clearContents();
    list.setRowCount(0);
    const auto params = description.find("Params");
    if (params == description.end() || !params->is_array()) return;
    for (const TJson& param : *params) {
        if (!param.is_object()) continue;
        const int row = list.rowCount();
        list.insertRow(row);
        auto* key = new QTableWidgetItem(QString::fromStdString(TextMember(param, "Comment")));
        key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        list.setItem(row, 0, key);
        const std::string type = TextMember(param, "Var_Type");
        const std::string value = TextMember(param, "Default_value");
        if (type == "boolean" || type == "combodata") {
            auto* combo = new QComboBox;
            for (const std::string& choice :
                 type == "boolean" ? std::vector<std::string>{"True", "False"} : rtl::SplitString(TextMember(param, "comboval"), ','))
                combo->addItem(QString::fromStdString(choice));
            list.setCellWidget(row, 1, combo);
        }
        SetCellText(list, row, 1, value);
        if (auto* combo = qobject_cast<QComboBox*>(list.cellWidget(row, 1))) {
            if (combo->findText(QString::fromStdString(value)) < 0) combo->addItem(QString::fromStdString(value));
            combo->setCurrentText(QString::fromStdString(value));
        }
    }
}

void SetValueListValues(QTableWidget& list, const TValueList& values) {
    for (const auto& [comment, value] : values)
        for (int row = 0; row < list.rowCount(); ++row) {
            if (CellText(list, row, 0) != comment) continue;
            SetCellText(list, row, 1, value);
            if (auto* combo = qobject_cast<QComboBox*>(list.cellWidget(row, 1))) {
                if (combo->findText(QString::fromStdString(value)) < 0) combo->addItem(QString::fromStdString(value));
                combo->setCurrentText(QString::fromStdString(value));
            }
            break;
        }
}

TValueList ValueListValues(const QTableWidget& list) {
    TValueList values;
    for (int row = 0; row < list.rowCount(); ++row) {
        const auto* combo = qobject_cast<QComboBox*>(list.cellWidget(row, 1));
        values.emplace_back(CellText(list, row, 0),
                            combo != nullptr ? combo->currentText().toStdString() : CellText(list, row, 1));
    }
    return values;
}

QTableWidget* NewValueList() {
    auto* list = new QTableWidget(0, 2);
    list->setHorizontalHeaderLabels({"Параметр", "Значение"});
    list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->horizontalHeader()->setStretchLastSection(true);
    list->verticalHeader()->setVisible(false);
    return list;
}

QHBoxLayout* OkCancel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
    ok = Button("OK");
    cancel = Button("Cancel");
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

// ---------------------------------------------------------------- catalogue dialog

TParamDevicefrm::TParamDevicefrm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Параметры связи с устройством");
    ValueListEditor_pl = NewValueList();
    ListBoxPar = new TDragList;
    ListBoxParDED4TM = new TDragList;
    Button2 = Button(">");
    Button3 = Button("<");
    CB_UseWebServer = new QCheckBox("Использовать WEB-сервер");
    SE_Port_WebServ = new QSpinBox;
    SE_Port_WebServ->setRange(80, 1000000);
    SE_Port_WebServ->setValue(kDefaultWebPort);
    CB_Save_short_log = new QCheckBox("Сохранять краткий лог в файл");
    CB_Save_obmen_v_f = new QCheckBox("Сохранять полный лог в файл");
    QHBoxLayout* buttons = OkCancel(this, Button1, ButtonCancel);

    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(Button2);
    arrows->addWidget(Button3);
    arrows->addStretch();
    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel("Параметры счетчика"), 0, 0);
    lists->addWidget(new QLabel("Опрашиваемые параметры"), 0, 2);
    lists->addWidget(ListBoxPar, 1, 0);
    lists->addLayout(arrows, 1, 1);
    lists->addWidget(ListBoxParDED4TM, 1, 2);
    auto* port = new QHBoxLayout;
    port->addWidget(CB_UseWebServer);
    port->addSpacing(16);
    port->addWidget(new QLabel("Порт WEB-сервера"));
    port->addWidget(SE_Port_WebServ);
    port->addStretch();
    auto* logs = new QHBoxLayout;
    logs->addWidget(CB_Save_short_log);
    logs->addSpacing(16);
    logs->addWidget(CB_Save_obmen_v_f);
    logs->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ValueListEditor_pl, 2);
    layout->addLayout(lists, 3);
    layout->addLayout(port);
    layout->addLayout(logs);
    layout->addLayout(buttons);
    resize(1260, 760);

    connect(Button2, &QPushButton::clicked, this, [this] { AddSelected(); });
    connect(Button3, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    ListBoxParDED4TM->dropped = [this](QListWidget* source) {
        if (source == ListBoxPar) AddSelected();
    };
    ListBoxPar->dropped = [this](QListWidget* source) {
        if (source == ListBoxParDED4TM) RemoveSelected();
    };
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TParamDevicefrm::Build(std::int32_t kind) {
    TPlgModule& m = PlgModule();
    CB_UseWebServer->setChecked(m.use_web_server);
    SE_Port_WebServ->setValue(m.port_web_serv);
    CB_Save_obmen_v_f->setChecked(m.exchange_log);
    CB_Save_short_log->setChecked(m.short_log);
    kind_ = kind;
    description_ = DescriptionOfKind(kind);
    FillValueList(*ValueListEditor_pl, description_);
    ListBoxParDED4TM->clear();
    ListBoxPar->clear();
    if (const auto tags = description_.find("tags"); tags != description_.end() && tags->is_array())
        for (const TJson& tag : *tags) ListBoxPar->addItem(QString::fromStdString(CatalogueLine(tag)));
}

std::vector<std::string> TParamDevicefrm::ChosenLines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < ListBoxParDED4TM->count(); ++i) lines.push_back(ListBoxParDED4TM->item(i)->text().toStdString());
    return lines;
}

void TParamDevicefrm::SetChosenLines(const std::vector<std::string>& lines) {
    ListBoxParDED4TM->clear();
    for (const std::string& line : lines) ListBoxParDED4TM->addItem(QString::fromStdString(line));
}

void TParamDevicefrm::AddSelected() {
    const QListWidgetItem* item = ListBoxPar->currentItem();
    if (item == nullptr) return;
    if (ListBoxParDED4TM->findItems(item->text(), Qt::MatchExactly).isEmpty()) ListBoxParDED4TM->addItem(item->text());
}

void TParamDevicefrm::RemoveSelected() {
    delete ListBoxParDED4TM->takeItem(ListBoxParDED4TM->currentRow());
}

// OK: the settings checked; the plug-in's four settings into its state and cnf.ini.
void TParamDevicefrm::Button1Click() {
    if (const std::string error = CheckUint32Settings(description_, ValueListValues(*ValueListEditor_pl));
        !error.empty())
        return UiDialogs().Inform(error);
    TPlgModule& m = PlgModule();
    m.port_web_serv = SE_Port_WebServ->value();
    m.use_web_server = CB_UseWebServer->isChecked();
    m.exchange_log = CB_Save_obmen_v_f->isChecked();
    m.short_log = CB_Save_short_log->isChecked();
    if (!m.WriteHostSettings()) UiDialogs().Inform("Ошибка записи " + m.HostFolder() + kHostSettingsFile);
    accept();
}

// ---------------------------------------------------------------- table dialog

Tdlg_param_table::Tdlg_param_table(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Параметры связи с устройством");
    ValueListEditor_pl = NewValueList();
    StringGrid = new QTableWidget(1, 1);
    Btn_add_row = Button("Добавить строку");
    Btn_insert_row = Button("Вставить строку где курсор");
    Btn_delete_row = Button("Удалить строку");
    Btn_save_csv = Button("Сохранить в csv-файл");
    Btn_load_csv = Button("Загрузить из csv-файла");
    QHBoxLayout* buttons = OkCancel(this, ButtonOK, ButtonCancel);
    auto* tools = new QHBoxLayout;
    for (QPushButton* b : {Btn_add_row, Btn_insert_row, Btn_delete_row, Btn_save_csv, Btn_load_csv}) tools->addWidget(b);
    tools->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ValueListEditor_pl, 2);
    layout->addLayout(tools);
    layout->addWidget(StringGrid, 3);
    layout->addLayout(buttons);
    resize(1040, 720);

    connect(Btn_add_row, &QPushButton::clicked, this, [this] { AppendGridRow(*StringGrid); });
    connect(Btn_insert_row, &QPushButton::clicked, this, [this] { InsertGridRowAtCursor(*StringGrid); });
    connect(Btn_delete_row, &QPushButton::clicked, this, [this] { DeleteGridRowAtCursor(*StringGrid); });
    connect(Btn_save_csv, &QPushButton::clicked, this, [this] {
        std::string path = UiDialogs().SaveFileName("*.csv");
        if (path.empty()) return;
        if (path.find(".csv") == std::string::npos) path += ".csv";
        if (SaveCsv(path))
            UiDialogs().Inform("Сохранено в " + path);
        else
            UiDialogs().Inform("Ошибка записи " + path);
    });
    connect(Btn_load_csv, &QPushButton::clicked, this, [this] {
        const std::string path = UiDialogs().OpenFileName("*.csv");
        if (!path.empty()) LoadCsv(path);
    });
    // Selecting a cell of the type column opens its drop-down over the cell.
    connect(StringGrid, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
        if (row < 0 || column != type_column_) return;
        if (StringGrid->item(row, column) == nullptr) SetCellText(*StringGrid, row, column, "");
        StringGrid->editItem(StringGrid->item(row, column));
    });
    connect(ButtonOK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { name_driver_dlg_param = 0; });
}

void Tdlg_param_table::Build(std::int32_t kind) {
    description_ = DescriptionOfKind(kind);
    FillValueList(*ValueListEditor_pl, description_);
    name_driver_dlg_param = kind;
    QStringList choices;
    type_column_ = TypeColumn(kind, choices);
    delete StringGrid->itemDelegate();
    StringGrid->setItemDelegate(type_column_ >= 0 ? new TChoiceColumnDelegate(StringGrid, type_column_, choices)
                                                  : new QStyledItemDelegate(StringGrid));
    StringGrid->clearContents();
    const int count = rtl::StrToIntDef(TextMember(description_, "Table_col_count"), 0);
    StringGrid->setColumnCount(count);
    const TJson table = description_.value("table", TJson::object());
    for (int n = 1; n <= count; ++n) {
        StringGrid->setHorizontalHeaderItem(
            n - 1, new QTableWidgetItem(QString::fromStdString(TextMember(table, ("col" + std::to_string(n) + "_rus").c_str()))));
        StringGrid->setColumnWidth(n - 1, kColumnWidth);
    }
    StringGrid->setRowCount(1);
}

std::vector<std::vector<std::string>> Tdlg_param_table::Rows() const {
    return GridRows(*StringGrid);
}

void Tdlg_param_table::SetRows(const std::vector<std::vector<std::string>>& rows) {
    SetGridRows(*StringGrid, rows);
    if (StringGrid->rowCount() == 0) StringGrid->setRowCount(1);
}

bool Tdlg_param_table::SaveCsv(const std::string& path) const {
    std::vector<std::string> lines;
    std::string titles;
    for (int c = 0; c < StringGrid->columnCount(); ++c)
        titles += (StringGrid->horizontalHeaderItem(c) ? StringGrid->horizontalHeaderItem(c)->text().toStdString() : "") + ";";
    lines.push_back(titles);
    for (const std::vector<std::string>& row : Rows()) {
        std::string line;
        for (const std::string& cell : row) line += cell + ";";
        lines.push_back(line);
    }
    return rtl::WriteTextLines(path, lines);
}

// The grid gets a row per line after the titles; each line longer than 6 characters fills its row
// field by field (missing fields "0"); shorter lines leave their row as it was.
void Tdlg_param_table::LoadCsv(const std::string& path) {
    std::vector<std::string> lines;
    if (!rtl::ReadTextLines(path, lines)) return UiDialogs().Inform("Ошибка чтения " + path);
    StringGrid->setRowCount(std::max<int>(static_cast<int>(lines.size()) - 1, 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].size() <= 6) continue;
        for (int c = 0; c < StringGrid->columnCount(); ++c)
            SetCellText(*StringGrid, static_cast<int>(i) - 1, c, GetCsvField(lines[i], c + 1));
    }
}

void Tdlg_param_table::OkClick() {
    if (const std::string error = CheckUint32Settings(description_, ValueListValues(*ValueListEditor_pl));
        !error.empty())
        return UiDialogs().Inform(error);
    name_driver_dlg_param = 0;
    accept();
}

// ---------------------------------------------------------------- protocol choice

Tdlg_choice::Tdlg_choice(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Выберите протокол");
    ListBox1 = new QListWidget;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QHBoxLayout* buttons = OkCancel(this, ok, cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox1);
    layout->addLayout(buttons);
    resize(320, 300);
}

// ---------------------------------------------------------------- the exports' runs

namespace {

struct TProtocolLine {
    const char* line;
    std::int32_t kind;
    int type;
    const char* caption;
};
constexpr TProtocolLine kProtocols[] = {
    {"Mercury_200", kKindMercury200, 0, "Параметры связи с устройством Mercury_200"},
    {"ping", kKindPing, 1, "Параметры связи с устройством ping"},
    {"Milur_307", kKindMilur307, 0, "Параметры связи с устройством Milur_307"},
    {"------------------------", 0, -1, ""},
    {"mqtt", kKindMqtt, 1, "Параметры связи с устройством mqtt"},
    {"SNMP", kKindSnmp, 1, "Параметры связи с устройством SNMP"},
    {"ini_files", kKindIniFiles, 1, "Параметры ini-файлов ini_files"}};

QWidget* DialogParent() {
    return QApplication::activeWindow();
}

}  // namespace

void AddDeviceInteractive() {
    Tdlg_choice choice(DialogParent());
    for (const TProtocolLine& p : kProtocols) choice.ListBox1->addItem(QString::fromUtf8(p.line));
    if (choice.exec() != QDialog::Accepted || choice.ListBox1->selectedItems().isEmpty()) return;
    const std::string line = choice.ListBox1->selectedItems().front()->text().toStdString();
    for (const TProtocolLine& p : kProtocols) {
        if (line != p.line || p.type < 0) continue;
        TPlgModule& m = PlgModule();
        if (p.type == 0) {
            TParamDevicefrm form(DialogParent());
            form.Build(p.kind);
            form.setWindowTitle(QString::fromUtf8(p.caption));
            if (form.exec() == QDialog::Accepted)
                m.PutDevice(m.DevicesCount(),
                            StoreCatalogueDevice(p.kind, ValueListValues(*form.ValueListEditor_pl), form.ChosenLines()));
        } else {
            Tdlg_param_table table(DialogParent());
            table.Build(p.kind);
            table.setWindowTitle(QString::fromUtf8(p.caption));
            if (table.exec() == QDialog::Accepted)
                m.PutDevice(m.DevicesCount(),
                            StoreTableDevice(p.kind, ValueListValues(*table.ValueListEditor_pl), table.Rows()));
        }
        return;
    }
}

void ChangeDeviceInteractive(std::int32_t nom_dev) {
    TPlgModule& m = PlgModule();
    const auto device = m.Device(nom_dev);
    if (!device) return;
    const std::string name = TextMember(*device, "Driver_Name");
    const std::int32_t kind = DriverKindOfName(name);
    const QString caption = QString::fromStdString(kCaption + name);
    switch (DeviceDialogType(*device)) {
        case 0: {
            TParamDevicefrm form(DialogParent());
            form.Build(kind);
            form.setWindowTitle(caption);
            SetValueListValues(*form.ValueListEditor_pl, ValueListOf(*device, true));
            std::vector<std::string> chosen;
            if (const auto tags = device->find("tags"); tags != device->end() && tags->is_array())
                for (const TJson& tag : *tags) chosen.push_back(CatalogueLine(tag));
            form.SetChosenLines(chosen);
            if (form.exec() == QDialog::Accepted)
                m.PutDevice(nom_dev, StoreCatalogueDevice(form.Kind(), ValueListValues(*form.ValueListEditor_pl),
                                                          form.ChosenLines()));
            return;
        }
        case 1: {
            Tdlg_param_table table(DialogParent());
            table.Build(kind);
            table.setWindowTitle(caption);
            SetValueListValues(*table.ValueListEditor_pl, ValueListOf(*device, true));
            const std::vector<std::string> keys = TableKeys(DescriptionOfKind(kind));
            std::vector<std::vector<std::string>> rows;
            if (const auto tags = device->find("tags"); tags != device->end() && tags->is_array())
                for (const TJson& tag : *tags) {
                    std::vector<std::string> row;
                    for (const std::string& key : keys) row.push_back(TextMember(tag, key.c_str()));
                    rows.push_back(std::move(row));
                }
            table.SetRows(rows);
            if (table.exec() == QDialog::Accepted)
                m.PutDevice(nom_dev, StoreTableDevice(kind, ValueListValues(*table.ValueListEditor_pl), table.Rows()));
            return;
        }
        case 2: {
            TfrmOPCUAcliProp form(DialogParent());
            form.PreparePluginMode();
            const TOpcUaDeviceForm values = OpcUaFormOfDevice(*device);
            form.Ed_name->setText(QString::fromStdString(values.name));
            form.Ed_connectionstr->setText(QString::fromStdString(values.connection));
            form.Ed_OPC_UA_username->setText(QString::fromStdString(values.login));
            form.MaskEdit_OPC_UA_password->setText(QString::fromStdString(values.password));
            form.CB_OPC_UA_by_pwd->setChecked(values.use_password);
            form.CB_Dizaz->setChecked(values.dizaz);
            form.SetTagRows(values.rows);
            form.SetCsvFolder(m.HostFolder());
            if (form.exec() != QDialog::Accepted) return;
            TOpcUaDeviceForm stored;
            stored.name = form.Ed_name->text().toStdString();
            stored.connection = form.Ed_connectionstr->text().toStdString();
            stored.login = form.Ed_OPC_UA_username->text().toStdString();
            stored.password = form.MaskEdit_OPC_UA_password->text().toStdString();
            stored.use_password = form.CB_OPC_UA_by_pwd->isChecked();
            stored.dizaz = form.CB_Dizaz->isChecked();
            stored.rows = form.TagRows();
            m.PutDevice(nom_dev, StoreOpcUaDevice(stored));
            return;
        }
        default: return;
    }
}

}  // namespace tarvik::plg

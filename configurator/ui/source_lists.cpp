/*
 * Runs the windows in which the user lists, adds, changes and deletes OPC UA servers, MQTT
 * brokers, IEC 101 slaves and plug-in devices. The first three keep 1-based records in the project
 * settings or the store: a command opens the list, a button fills a property form, and the record
 * is written only when that form closes with OK, after which the list is built again. The plug-in
 * window keeps no records of its own and sends each edit to the plug-in host by slot and row.
 * InstallSourceLists builds each window once and ties it to the main window's commands, so the
 * forms are reused between openings.
 */
#include "configurator/ui/source_lists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_names.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/record_lists.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/tag_table_model.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "links/plugin_host/plugin_host.h"
#include "plg/dialogs/opcua_browser.h"
#include "plg/dialogs/opcua_client_form.h"
#include "plg/dialogs/ui_dialogs.h"

#include <memory>

namespace tarvik::conf {

namespace {

// Q and S carry text between the records and the widgets. Both go through UTF-8, which is what
// Qt's std::string conversions use, so Cyrillic names survive the round trip.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// A TCP port field: 1 to 65535.
QSpinBox* PortBox(int value) {
    // The range must come before the value: a new spin box accepts 0 to 99, so setting 1883 first
    // would leave 99.
    auto* box = new QSpinBox;
    box->setRange(1, 65535);
    box->setValue(value);
    return box;
}

// The button row has no parent yet; the form layout it is added to gives it to the dialog, which
// then deletes it. Accept and reject end exec(), and the callers compare its result with Accepted
// to decide whether to store.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The captions are set by hand, so they do not follow the language Qt picks for its standard
    // buttons.
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The number of a combo text, `fallback` when it is not one.
int NumberOr(const QString& text, int fallback) {
    // The whole text must be a number once the outer spaces are gone: " 9600 " gives 9600, while
    // "9600 bps" and an empty text give the fallback.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : fallback;
}

// Adding items to an empty combo makes the first one current, so the order of `items` also picks
// the starting choice. An editable box also takes text that is not in the list.
QComboBox* Choices(const QStringList& items, bool editable = false) {
    auto* box = new QComboBox;
    box->addItems(items);
    box->setEditable(editable);
    return box;
}

}  // namespace

// --- the shared layout

TSourceListDialog::TSourceListDialog(TConfDialogs& dialogs, const QString& caption, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs) {
    // Builds the list on the left and the button column on the right. Tfrmdll_plugins_spisok later
    // takes this layout apart by position, so the order of the widgets here is part of what it
    // relies on.
    setWindowTitle(caption);
    ListBox_drivers = new QListWidget;
    Btn_add = new QPushButton("Добавить");
    Btn_edit = new QPushButton("Редактировать");
    Btn_delete = new QPushButton("Удалить");
    Btn_ok = new QPushButton("OK");
    Btn_cancel = new QPushButton("Cancel");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {Btn_add, Btn_edit, Btn_delete}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(Btn_ok);
    buttons->addWidget(Btn_cancel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ListBox_drivers, 1);
    layout->addLayout(buttons);
    resize(560, 360);
    // The lambdas call Add, Edit and Delete when the button is clicked, long after construction,
    // so the derived window's own version runs.
    connect(Btn_add, &QPushButton::clicked, this, [this] { Add(); });
    connect(Btn_edit, &QPushButton::clicked, this, [this] { Edit(); });
    connect(Btn_delete, &QPushButton::clicked, this, [this] { Delete(); });
    connect(Btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Turns the list row into a record number: row 0 is record 1, and no current row (-1) becomes 0,
// which callers treat as "nothing selected". This holds only while the lists show the records in
// order from number 1 with none left out.
int TSourceListDialog::Selected() const {
    return ListBox_drivers->currentRow() + 1;
}

// --- OPC UA server connections

TfrmOPCUAcli::TfrmOPCUAcli(TConfDialogs& dialogs, TMainWindow& main, QWidget* parent)
    : TSourceListDialog(dialogs, "Список OPC UA серверов", parent), prop_(new plg::TfrmOPCUAcliProp(this)) {
    prop_->SetCsvFolder(std::string());
    // Receives the nodes picked in the browser and makes one tag row for each. All rows are added
    // inside a single Change call on the tag model. `main` is captured by reference, so the main
    // window has to outlive this form; InstallSourceLists makes it the parent.
    prop_->SetAddToTable([this, &main](const std::vector<links::TUA_ReferenceDescription>& refs) {
        // The connection name is read from the form when the nodes arrive, so the tags get the
        // name as it stands in the field then, even if it has not been stored yet.
        const std::string connection = S(prop_->Ed_name);
        main.TagModel()->Change([&](TTagGrid& g) {
            for (const auto& ref : refs) {
                g.Add_tag_row(0);
                // The cells go into the last row, so this depends on the row just added being at
                // the end of the table.
                const int row = g.RowCount() - 1;
                // The node as the server's client binds it: its namespace and the browser's node
                // text (a GUID node by its GUID; its name is the display name).
                g.SetCell(row, 1, Translit(ref.nodeId_identifier_string, false));
                g.SetCell(row, 2, "OPC UA");
                g.SetCell(row, 3, std::to_string(ref.namespaceIndex));
                g.SetCell(row, 4, connection);
                g.SetCell(row, 5, plg::UaNodeText(ref));
            }
        });
    });
}

// Shows records 1 to OpcUa_client_count and skips element 0. The second condition keeps the index
// inside the vector: with a count of 3 and a vector of 3 elements, only records 1 and 2 are
// listed.
void TfrmOPCUAcli::REfresh_list_box_drivers() {
    ListBox_drivers->clear();
    const core::TProjectSettings& ps = core::ProjectSettings();
    for (std::int32_t i = 1; i <= ps.OpcUa_client_count && static_cast<std::size_t>(i) < ps.OpcUa_clients.size(); ++i)
        ListBox_drivers->addItem(Q(ps.OpcUa_clients[static_cast<std::size_t>(i)].Name));
}

namespace {

// Copies the form into a record, for a new one from Add and for an existing one from Edit. Only
// the fields named here are written, so any others in an edited record keep their values.
void StoreOpcUa(const plg::TfrmOPCUAcliProp& p, core::TOPCUA_clienst_drivers& c) {
    c.Name = S(p.Ed_name);
    c.ConnectionString1 = S(p.Ed_connectionstr);
    c.IS_PWD = p.CB_OPC_UA_by_pwd->isChecked();
    c.user1 = S(p.Ed_OPC_UA_username);
    c.pwd1 = S(p.MaskEdit_OPC_UA_password);
    // The check box is kept as a number, 1 or 0; Edit ticks the box only for exactly 1.
    c.Type_of_server_dizaz_or_not = p.CB_Dizaz->isChecked() ? 1 : 0;
    c.Timeout_nedostovern = p.SE_Timeout_nedostov->value();
}

// Leaves the list page in front with the grid tab hidden. It is called before every exec() here
// because the same form object serves both Add and Edit.
void ShowListPageOnly(plg::TfrmOPCUAcliProp& p) {
    p.PageControl->setTabVisible(p.PageControl->indexOf(p.TabSheet_grid), false);
    p.PageControl->setCurrentWidget(p.TabSheet_list);
}

}  // namespace

// Offers a name made from the count, so with two records the form opens with "OPC_UA3". Only the
// name and one check box are preset here; the other fields are not touched by this method. Cancel
// adds nothing.
void TfrmOPCUAcli::Add() {
    core::TProjectSettings& ps = core::ProjectSettings();
    prop_->CB_Dizaz->setChecked(false);
    prop_->Ed_name->setText("OPC_UA" + QString::number(ps.OpcUa_client_count + 1));
    ShowListPageOnly(*prop_);
    if (prop_->exec() == QDialog::Accepted) {
        core::TOPCUA_clienst_drivers c;
        StoreOpcUa(*prop_, c);
        AppendRecord(ps.OpcUa_clients, ps.OpcUa_client_count, c);
    }
    REfresh_list_box_drivers();
}

// Fills the form from the selected record and writes it back only on OK, so Cancel leaves the
// record as it was.
void TfrmOPCUAcli::Edit() {
    core::TProjectSettings& ps = core::ProjectSettings();
    const int i = Selected();
    if (i == 0 || i > ps.OpcUa_client_count) return dialogs_.Inform("Выделите в списке слева");
    // This reference points into the vector and is used again after exec() returns, so nothing may
    // add or delete records while the form is open, or it would dangle.
    core::TOPCUA_clienst_drivers& c = ps.OpcUa_clients[static_cast<std::size_t>(i)];
    prop_->Ed_name->setText(Q(c.Name));
    prop_->Ed_connectionstr->setText(Q(c.ConnectionString1));
    prop_->CB_OPC_UA_by_pwd->setChecked(c.IS_PWD);
    prop_->Ed_OPC_UA_username->setText(Q(c.user1));
    prop_->MaskEdit_OPC_UA_password->setText(Q(c.pwd1));
    prop_->CB_Dizaz->setChecked(c.Type_of_server_dizaz_or_not == 1);
    prop_->SE_Timeout_nedostov->setValue(c.Timeout_nedostovern);
    ShowListPageOnly(*prop_);
    if (prop_->exec() == QDialog::Accepted) StoreOpcUa(*prop_, c);
    REfresh_list_box_drivers();
}

// The record number is taken from the current row, so it has to be read before the refresh, which
// clears the list and with it the current row.
void TfrmOPCUAcli::Delete() {
    core::TProjectSettings& ps = core::ProjectSettings();
    if (Selected() == 0) return dialogs_.Inform("Выделите строку");
    DeleteRecord(ps.OpcUa_clients, ps.OpcUa_client_count, Selected());
    REfresh_list_box_drivers();
}

// --- MQTT brokers

Tdlg_mqtt_conf_frm::Tdlg_mqtt_conf_frm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Настройки MQTT");
    Ed_name_br = new QLineEdit;
    Ed_IP = new QLineEdit;
    // 1883 is the standard port for MQTT without TLS.
    SE_Port = PortBox(1883);
    Ed_User = new QLineEdit;
    Ed_pwd = new QLineEdit;
    // This masks the characters on screen only; text() still returns what was typed, and
    // StoreBroker saves that.
    Ed_pwd->setEchoMode(QLineEdit::Password);
    Ed_ClientID = new QLineEdit;
    SE_KeepAlive = new QSpinBox;
    SE_KeepAlive->setRange(1, 66000);
    SE_KeepAlive->setValue(10);
    auto* form = new QFormLayout(this);
    form->addRow("Имя", Ed_name_br);
    form->addRow("IP-адрес", Ed_IP);
    form->addRow("TCP порт", SE_Port);
    form->addRow("Пользователь", Ed_User);
    form->addRow("Пароль", Ed_pwd);
    form->addRow("Client ID (необязательно)", Ed_ClientID);
    form->addRow("KeepAlive (сек)", SE_KeepAlive);
    form->addRow(OkCancel(this));
}

Tfrm_mqtt_brokers::Tfrm_mqtt_brokers(TConfDialogs& dialogs, QWidget* parent)
    : TSourceListDialog(dialogs, "Список MQTT брокеров", parent), prop_(new Tdlg_mqtt_conf_frm(this)) {
    // Add, Edit and Delete write to the project settings at once, so the list window holds no
    // pending changes for a Cancel button to drop.
    Btn_cancel->setVisible(false);
}

// Row r has to be record r + 1, because Edit and Delete find the broker through Selected(). Both
// the count and the vector size limit the loop.
void Tfrm_mqtt_brokers::REfresh_list_box_drivers() {
    ListBox_drivers->clear();
    const core::TProjectSettings& ps = core::ProjectSettings();
    for (std::int32_t i = 1; i <= ps.Mqtt_broker_count && static_cast<std::size_t>(i) < ps.Mqtt_brokers.size(); ++i)
        ListBox_drivers->addItem(Q(ps.Mqtt_brokers[static_cast<std::size_t>(i)].Name));
}

namespace {

// The counterpart of the field filling in Tfrm_mqtt_brokers::Edit: a field added to the form needs
// a line in both places, or an edit would lose it or show a stale value.
void StoreBroker(const Tdlg_mqtt_conf_frm& p, core::Tmqtt_poll& b) {
    b.Name = S(p.Ed_name_br);
    b.IP_addr = S(p.Ed_IP);
    b.Port = p.SE_Port->value();
    b.User1 = S(p.Ed_User);
    b.Password1 = S(p.Ed_pwd);
    b.ClientID1 = S(p.Ed_ClientID);
    b.Keep_alive = p.SE_KeepAlive->value();
}

}  // namespace

// The suggested name uses the next number, "mqtt1" for an empty list. The record is appended only
// after OK, and the list is rebuilt in either case.
void Tfrm_mqtt_brokers::Add() {
    core::TProjectSettings& ps = core::ProjectSettings();
    prop_->Ed_name_br->setText("mqtt" + QString::number(ps.Mqtt_broker_count + 1));
    if (prop_->exec() == QDialog::Accepted) {
        core::Tmqtt_poll b;
        StoreBroker(*prop_, b);
        AppendRecord(ps.Mqtt_brokers, ps.Mqtt_broker_count, b);
    }
    REfresh_list_box_drivers();
}

void Tfrm_mqtt_brokers::Edit() {
    core::TProjectSettings& ps = core::ProjectSettings();
    const int i = Selected();
    if (i == 0 || i > ps.Mqtt_broker_count) return dialogs_.Inform("Выделите в списке слева");
    // The form works on its own widgets and `b` changes only in StoreBroker, after OK. The
    // reference must stay valid across exec(), so the vector must not grow or shrink meanwhile.
    core::Tmqtt_poll& b = ps.Mqtt_brokers[static_cast<std::size_t>(i)];
    prop_->Ed_name_br->setText(Q(b.Name));
    prop_->Ed_IP->setText(Q(b.IP_addr));
    prop_->SE_Port->setValue(b.Port);
    prop_->Ed_User->setText(Q(b.User1));
    prop_->Ed_pwd->setText(Q(b.Password1));
    prop_->Ed_ClientID->setText(Q(b.ClientID1));
    prop_->SE_KeepAlive->setValue(b.Keep_alive);
    if (prop_->exec() == QDialog::Accepted) StoreBroker(*prop_, b);
    REfresh_list_box_drivers();
}

void Tfrm_mqtt_brokers::Delete() {
    core::TProjectSettings& ps = core::ProjectSettings();
    if (Selected() == 0) return dialogs_.Inform("Выделите строку");
    DeleteRecord(ps.Mqtt_brokers, ps.Mqtt_broker_count, Selected());
    REfresh_list_box_drivers();
}

// --- IEC 101 slaves

Tfrm_iec101_slave_prop::Tfrm_iec101_slave_prop(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Свойства МЭК-101 slave");
    Name_dev_e = new QLineEdit;
    QStringList ports;
    // After C++ escaping the text reads \\.\COM1 and so on, the Windows device path form, which is
    // needed to open ports above COM9. The box is editable, so an IP address can be typed instead.
    for (int i = 1; i <= 36; ++i) ports << "\\\\.\\COM" + QString::number(i);
    Commport_ = Choices(ports, true);
    Commport_->setToolTip("Имя COM-порта или, для связи по TCP/IP, IP-адрес");
    Skorost = Choices({"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200", "600", "300"}, true);
    paritycb = Choices({"E", "O", "N", "M", "S"});
    EditLinkAddres = new QSpinBox;
    EditLinkAddres->setRange(1, 255);
    EditLinkAddres->setValue(5);
    // In these four length boxes the entry at index n is the text of n + 1. ShowLength relies on
    // that when it turns a length into an index, so the entries must stay consecutive and start at
    // 1.
    sbLinkAddress = Choices({"1", "2"});
    sbObjAddress = Choices({"1", "2", "3"});
    cbPrichperedachi = Choices({"1", "2"});
    cbASDUaddress = Choices({"1", "2"});
    CB_only_class_1 = new QCheckBox("Данные только класса 1");
    CB_without_timestamp = new QCheckBox("Данные без меток времени");
    SE_max_signals_in_packet = new QSpinBox;
    SE_max_signals_in_packet->setRange(5, 28);
    SE_max_signals_in_packet->setValue(10);
    auto* form = new QFormLayout(this);
    form->addRow("Имя устройства", Name_dev_e);
    form->addRow("COM-порт", Commport_);
    form->addRow("Скорость", Skorost);
    form->addRow("Контроль четности\nE-чет; O-нечет, N-нет", paritycb);
    form->addRow("Link Address, ASDU Address\n(он же адрес КП)", EditLinkAddres);
    form->addRow(new QLabel("Длины полей"));
    form->addRow("Link Address", sbLinkAddress);
    form->addRow("Information Object Addr", sbObjAddress);
    form->addRow("Причина передачи", cbPrichperedachi);
    form->addRow("ASDU Address", cbASDUaddress);
    form->addRow(CB_only_class_1);
    form->addRow(CB_without_timestamp);
    form->addRow("Максимальное количество сигналов в одном пакете", SE_max_signals_in_packet);
    form->addRow(OkCancel(this));
}

TfrmIEC101_slaves::TfrmIEC101_slaves(TConfDialogs& dialogs, QWidget* parent)
    : TSourceListDialog(dialogs, "Список МЭК 870-5-101 slave", parent), prop_(new Tfrm_iec101_slave_prop(this)) {
    Btn_cancel->setVisible(false);
}

// These records live in the store, not in the project settings, but follow the same 1-based
// scheme. Each line shows the name, two spaces and the port.
void TfrmIEC101_slaves::REfresh_list_box_drivers() {
    ListBox_drivers->clear();
    const core::TStore& st = core::Store();
    for (std::int32_t i = 1; i <= st.IEC101_slave_count && static_cast<std::size_t>(i) < st.IEC101_slaves.size(); ++i) {
        const core::TIEC101_slave_cfg& c = st.IEC101_slaves[static_cast<std::size_t>(i)];
        ListBox_drivers->addItem(Q(c.Name1 + "  " + c.Com_port));
    }
}

namespace {

void StoreSlave(const Tfrm_iec101_slave_prop& p, core::TIEC101_slave_cfg& c) {
    c.Name1 = S(p.Name_dev_e);
    c.Com_port = p.Commport_->currentText().toStdString();
    // Speed is free text, so anything that is not a number is stored as 9600. For the length boxes
    // the fallback covers an empty choice: they give 1, or 2 for the information object address,
    // the same lengths that Add presets.
    c.Baud_r = NumberOr(p.Skorost->currentText(), 9600);
    c.Parity1 = p.paritycb->currentText().toStdString();
    c.LinkAddress = p.EditLinkAddres->value();
    c.sz_LinkAddress = NumberOr(p.sbLinkAddress->currentText(), 1);
    c.sz_InfObjAddress = NumberOr(p.sbObjAddress->currentText(), 2);
    c.sz_COT = NumberOr(p.cbPrichperedachi->currentText(), 1);
    c.sz_ASDUAddress = NumberOr(p.cbASDUaddress->currentText(), 1);
    c.only_class_1 = p.CB_only_class_1->isChecked() ? 1 : 0;
    c.Without_Timestamp1 = p.CB_without_timestamp->isChecked();
    c.Max_kol_signals_in_packet = p.SE_max_signals_in_packet->value();
}

// A length combo shows entry length - 1.
void ShowLength(QComboBox* box, std::int32_t length) {
    // Length 3 selects index 2, "3", in the object address box. In a box with two entries index 2
    // does not exist, so the box is left with no choice (-1), and OK then stores the StoreSlave
    // fallback for it.
    box->setCurrentIndex(length - 1 >= 0 && length - 1 < box->count() ? length - 1 : -1);
}

}  // namespace

// Presets lengths of 1, 2, 1 and 1: index 1 in the object address box is the text "2". Port,
// speed, parity, link address and the class 1 mark are not set here.
void TfrmIEC101_slaves::Add() {
    core::TStore& st = core::Store();
    prop_->Name_dev_e->setText("iec_101_slave" + QString::number(st.IEC101_slave_count + 1));
    prop_->sbLinkAddress->setCurrentIndex(0);
    prop_->sbObjAddress->setCurrentIndex(1);
    prop_->cbPrichperedachi->setCurrentIndex(0);
    prop_->cbASDUaddress->setCurrentIndex(0);
    prop_->CB_without_timestamp->setChecked(false);
    prop_->SE_max_signals_in_packet->setValue(10);
    if (prop_->exec() == QDialog::Accepted) {
        core::TIEC101_slave_cfg c;
        StoreSlave(*prop_, c);
        AppendRecord(st.IEC101_slaves, st.IEC101_slave_count, c);
    }
    REfresh_list_box_drivers();
}

void TfrmIEC101_slaves::Edit() {
    core::TStore& st = core::Store();
    const int i = Selected();
    if (i == 0 || i > st.IEC101_slave_count) return dialogs_.Inform("Выделите в списке слева");
    // Held across exec() and written only on OK, under the same condition as in the other lists:
    // the vector must not change while the form is open.
    core::TIEC101_slave_cfg& c = st.IEC101_slaves[static_cast<std::size_t>(i)];
    prop_->Name_dev_e->setText(Q(c.Name1));
    prop_->Commport_->setCurrentText(Q(c.Com_port));
    // Port and speed are editable boxes, so a stored value missing from their lists, such as
    // 14400, is shown as text and read back unchanged. The parity box is not editable, so there
    // the call can only pick one of its entries.
    prop_->Skorost->setCurrentText(QString::number(c.Baud_r));
    prop_->paritycb->setCurrentText(Q(c.Parity1));
    prop_->EditLinkAddres->setValue(c.LinkAddress);
    ShowLength(prop_->sbLinkAddress, c.sz_LinkAddress);
    ShowLength(prop_->sbObjAddress, c.sz_InfObjAddress);
    ShowLength(prop_->cbPrichperedachi, c.sz_COT);
    ShowLength(prop_->cbASDUaddress, c.sz_ASDUAddress);
    prop_->CB_only_class_1->setChecked(c.only_class_1 == 1);
    prop_->CB_without_timestamp->setChecked(c.Without_Timestamp1);
    // A spin box pulls a value into its range: a stored 40 is shown as 28, and OK then saves 28.
    // The link address, limited to 1 to 255, behaves the same way.
    prop_->SE_max_signals_in_packet->setValue(c.Max_kol_signals_in_packet);
    if (prop_->exec() == QDialog::Accepted) StoreSlave(*prop_, c);
    REfresh_list_box_drivers();
}

void TfrmIEC101_slaves::Delete() {
    core::TStore& st = core::Store();
    if (Selected() == 0) return dialogs_.Inform("Выберите пункт в списке слева");
    DeleteRecord(st.IEC101_slaves, st.IEC101_slave_count, Selected());
    REfresh_list_box_drivers();
}

// --- plug-in devices

Tfrmdll_plugins_spisok::Tfrmdll_plugins_spisok(TConfDialogs& dialogs, QWidget* parent)
    : TSourceListDialog(dialogs, "Список драйверов", parent) {
    Btn_add->setText("Добавить устройство");
    Btn_edit->setText("Редактировать устройство");
    Btn_delete->setText("Удалить  устройство");
    Btn_copy = new QPushButton("Создать копию");
    CB_plugin = new QComboBox;
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Выберите драйвер:"));
    top->addWidget(CB_plugin, 1);
    // Puts the driver box above the list. The base layout holds the list at position 0 and the
    // button column at 1; the list is taken out and a new column with the box and the list goes in
    // at 0, so the buttons are at 1 again for the lookup below.
    auto* outer = qobject_cast<QHBoxLayout*>(layout());
    auto* left = new QVBoxLayout;
    outer->removeWidget(ListBox_drivers);
    left->addLayout(top);
    left->addWidget(ListBox_drivers);
    outer->insertLayout(0, left, 1);
    // Positions 0 to 2 are the add, edit and delete buttons and 3 is the stretch, so the copy
    // button lands right under "delete". A change to the base button order would move it.
    qobject_cast<QVBoxLayout*>(outer->itemAt(1)->layout())->insertWidget(3, Btn_copy);
    connect(Btn_copy, &QPushButton::clicked, this, [this] { Copy(); });
    // Choosing another driver reloads the device list. Open_driver_list blocks this signal while
    // it fills the box.
    connect(CB_plugin, &QComboBox::currentIndexChanged, this, [this] { REfresh_list_box_drivers(); });
}

void Tfrmdll_plugins_spisok::Open_driver_list(std::int32_t slot) {
    // Without the blocker, clearing the box and adding its first entry would each change the
    // current index and start a refresh, possibly with a message, before the wanted slot is
    // selected.
    const QSignalBlocker block(CB_plugin);
    CB_plugin->clear();
    for (std::int32_t n = 1; n <= links::kPluginSlots; ++n) {
        // A slot without a comment is shown by its key, so each slot keeps an entry and the
        // entry's index stays slot - 1. Slot 3 is selected as index 2, and Slot() turns it back
        // into 3.
        const std::string& comment = links::PluginSlots().Dll_plugins[static_cast<std::size_t>(n)].comment;
        CB_plugin->addItem(Q(comment.empty() ? links::PluginKey(n) : comment));
    }
    CB_plugin->setCurrentIndex(slot - 1);
}

// Gives 0 when no driver is chosen, since the index is then -1; the callers test for a value below
// 1.
std::int32_t Tfrmdll_plugins_spisok::Slot() const {
    return CB_plugin->currentIndex() + 1;
}

// Lists the devices of the chosen driver, or tells the user why it cannot. The list is cleared
// first, so after either message it is empty and does not show another driver's devices.
bool Tfrmdll_plugins_spisok::RefreshOrSay() {
    ListBox_drivers->clear();
    if (Slot() < 1) {
        dialogs_.Inform("Выберите тип протокола");
        return false;
    }
    if (!links::PluginSlots().Dll_plugins[static_cast<std::size_t>(Slot())].is_init) {
        dialogs_.Inform("Не загружен драйвер");
        return false;
    }
    for (const std::string& line : links::PluginDeviceLines(Slot())) ListBox_drivers->addItem(Q(line));
    return true;
}

void Tfrmdll_plugins_spisok::REfresh_list_box_drivers() {
    // The result is dropped because the user has already been told the reason.
    RefreshOrSay();
}

namespace {

// One edit through the host; a plug-in that fails (non-zero, or not loaded) gets "Ошибка драйвера"
// and the list stays as it was.
bool EditThroughHost(TConfDialogs& dialogs, std::int32_t slot, links::TPluginDeviceEdit edit, std::int32_t device) {
    if (links::PluginEditDevice(slot, edit, device)) return true;
    dialogs.Inform("Ошибка драйвера");
    return false;
}

}  // namespace

void Tfrmdll_plugins_spisok::Add() {
    if (Slot() < 1) return dialogs_.Inform("Выберите тип протокола");
    // A new device has no row yet, so 0 is passed as the device. The list is read again only if
    // the host reports success.
    if (EditThroughHost(dialogs_, Slot(), links::TPluginDeviceEdit::Add, 0)) REfresh_list_box_drivers();
}

void Tfrmdll_plugins_spisok::Edit() {
    if (Slot() < 1) return dialogs_.Inform("Выберите тип протокола");
    if (ListBox_drivers->currentRow() < 0) return dialogs_.Inform("Выберите устройство в списке");
    // Devices are addressed by the zero-based list row, unlike the records above, which use
    // Selected() and start at 1. That makes the order of the lines from PluginDeviceLines
    // significant.
    if (EditThroughHost(dialogs_, Slot(), links::TPluginDeviceEdit::Change, ListBox_drivers->currentRow()))
        REfresh_list_box_drivers();
}

void Tfrmdll_plugins_spisok::Delete() {
    if (Slot() < 1) return dialogs_.Inform("Выберите тип протокола");
    // Slot and row are checked separately because a driver can be chosen while no device is
    // selected; the row would then be -1.
    if (ListBox_drivers->currentRow() < 0) return dialogs_.Inform("Выберите устройство в списке");
    if (EditThroughHost(dialogs_, Slot(), links::TPluginDeviceEdit::Delete, ListBox_drivers->currentRow()))
        REfresh_list_box_drivers();
}

void Tfrmdll_plugins_spisok::Copy() {
    if (Slot() < 1) return dialogs_.Inform("Выберите тип протокола");
    if (ListBox_drivers->currentRow() < 0) return dialogs_.Inform("Выберите устройство в списке");
    // Copy goes through the same host call as the other edits, with the selected row as its
    // source, and the refresh brings in the resulting list.
    if (EditThroughHost(dialogs_, Slot(), links::TPluginDeviceEdit::Copy, ListBox_drivers->currentRow()))
        REfresh_list_box_drivers();
}

namespace {

// The shared OPC UA forms ask and tell through the configurator's dialogs.
class TConfUiDialogs final : public plg::TUiDialogs {
  public:
    // Holds only a reference, so the configurator's dialogs must outlive this adapter.
    explicit TConfUiDialogs(TConfDialogs& dialogs) : dialogs_(dialogs) {}
    void Inform(const std::string& text) override { dialogs_.Inform(text); }
    // Only a Yes counts as agreement; any other answer is passed on as false.
    bool Ask(const std::string& text) override { return dialogs_.Ask(text, false) == TAnswer::Yes; }
    std::string OpenFileName(const std::string& filter) override { return dialogs_.OpenFileName(filter, ""); }
    std::string SaveFileName(const std::string& filter) override { return dialogs_.SaveFileName(filter, ""); }

  private:
    TConfDialogs& dialogs_;
};

}  // namespace

// Called with the main window to set up the shared form services first and then the four list
// windows and their commands. The windows are children of `main`, so Qt deletes them with it.
void InstallSourceLists(TMainWindow& main) {
    TConfDialogs& dialogs = main.Dialogs();
    // The forms library is given a plain pointer, so the adapter has to outlive this function; the
    // static owner keeps it. A further call replaces the adapter and passes on the new pointer.
    static std::unique_ptr<TConfUiDialogs> uiDialogs;
    uiDialogs = std::make_unique<TConfUiDialogs>(dialogs);
    plg::SetUiDialogs(uiDialogs.get());
    // opc_ua_cli4.so lies in the home folder.
    plg::SetOpcUaLibraryFolder(ConfState().home);
    // Before_show_drivers runs ahead of each opening because the windows are kept between uses.
    // The commands capture this lambda and the window pointer by value, since both locals are gone
    // when a command fires.
    const auto show = [](TSourceListDialog* d) {
        d->Before_show_drivers();
        d->exec();
    };
    auto* opcUa = new TfrmOPCUAcli(dialogs, main, &main);
    opcUa->setObjectName("frmOPCUAcli");
    for (const char* name : {"N17", "ToolButton36"}) main.SetCommand(QString::fromLatin1(name), [=] { show(opcUa); });
    auto* brokers = new Tfrm_mqtt_brokers(dialogs, &main);
    brokers->setObjectName("frm_mqtt_brokers");
    for (const char* name : {"MQTT1", "ToolButton46"})
        main.SetCommand(QString::fromLatin1(name), [=] { show(brokers); });
    auto* slaves = new TfrmIEC101_slaves(dialogs, &main);
    slaves->setObjectName("frmIEC101_slaves");
    main.SetCommand(QStringLiteral("N607805101slave1"), [=] { show(slaves); });
    auto* plugins = new Tfrmdll_plugins_spisok(dialogs, &main);
    plugins->setObjectName("frmdll_plugins_spisok");
    // Pairs each command with the plug-in slot it opens. Two commands lead to slot 1, and all of
    // them share the one window.
    const std::pair<const char*, std::int32_t> kSlotCommands[] = {{"ToolButton48", 1}, {"N6087051041", 1}, {"N2302342361", 2},
                                                          {"N20", 3},          {"N21", 4},          {"N_iec_101", 5}};
    // `slot = slot` makes a copy for each command. C++17 does not let a lambda capture a
    // structured binding directly, and a reference to the loop variable would be dead by the time
    // the command runs.
    for (const auto& [name, slot] : kSlotCommands)
        main.SetCommand(QString::fromLatin1(name), [plugins, slot = slot] {
            // The order matters: the box is filled with its signals blocked, so the device list
            // has to be loaded by a separate call before the window opens. If the driver is not
            // loaded, the message comes first and the window still opens, letting the user choose
            // another one.
            plugins->Open_driver_list(slot);
            plugins->REfresh_list_box_drivers();
            plugins->exec();
        });
}

}  // namespace tarvik::conf

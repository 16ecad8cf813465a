#include "configurator/ui/mb_device_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/mb_small_dialogs.h"
#include "configurator/ui/mb_tags_dialog.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

QComboBox* EditableList(QWidget* parent, const char* name, const QStringList& items) {
    auto* combo = Named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->addItems(items);
    return combo;
}

}  // namespace

TParamPC6806::TParamPC6806(modbus::TModbusTables& tables, TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), t_(tables), dialogs_(dialogs) {
    setObjectName(QStringLiteral("TParamPC6806"));
    setWindowTitle(U8("Параметры устройства"));
    resize(658, 493);

    name_ = Named(new QLineEdit(this), "NamePC");
    port_ = EditableList(this, "Commport_", Items(Device_port_list(ConfState().Linux_target)));
    port_->setMaxVisibleItems(16);
    speed_ = EditableList(this, "Skorost",
                          {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200", "300"});
    speed_->setCurrentText(QStringLiteral("9600"));
    timeout_ = Spin(this, "MBtimout", INT_MIN, INT_MAX, 0);
    protocol_ = Named(new QComboBox(this), "CB_RTU_TCP");
    protocol_->addItems({U8("ModBus-RTU"), U8("ModBus-TCP"), U8("ModBus-RTU поверх TCP/IP")});
    address_ = Spin(this, "SpinEdit1", 1, 9999, 1);
    parity_ = EditableList(this, "CB_EON", {"E", "O", "N", "M", "S"});
    parity_->setCurrentText(QStringLiteral("N"));
    dataBits_ = EditableList(this, "ComboBox4", {"8", "7"});
    stopBits_ = EditableList(this, "ComboBox5", {"1", "2"});
    retries_ = Spin(this, "povtornZapros", 0, 9999, 0);
    clientMode_ = Named(
        new QCheckBox(U8("Работа с Ethernet/RS-485 в качестве сервера (MOXA NPort в TCP client mode)"), this),
        "CB_tcp_client_mode");
    clientMode_->setToolTip(
        U8("Поставьте, если на преобразователе Ethernet/RS-485 установлен режим tcp client mode. \r\n"
           "Преобразователь Ethernet/RS-485 должен самостоятельно устанавливать соединение с ОРС-сервером. \r\n"
           "Таким образом для контроллера не нужен статический IP-адрес."));
    ip_ = Named(new QLineEdit(this), "E_IP");
    tcpPort_ = Spin(this, "SP_PORT_Tcp", 0, 66000, 502);
    restore_ = Spin(this, "SE_Vosstan_svyaz", 0, 9999999, 0);
    type_ = Named(new QComboBox(this), "CB_type_dev");
    type_->addItems({U8("Не определён"), "-", "-", "-", "-", U8("БЗП-03")});
    password_ = Named(new QLineEdit(this), "Ed_pwd_bzp");
    password_->setEchoMode(QLineEdit::Password);
    saveExchange_ = Named(new QCheckBox(U8("Сохранять обмен в файл (Только для тестирования!)"), this),
                          "CB_Save_Obmen_v_File");

    auto* form = new QFormLayout;
    form->addRow(U8("Название "), name_);
    form->addRow(U8("COM-порт"), port_);
    form->addRow(U8("Скорость"), speed_);
    form->addRow(U8("Таймаут (мсек)"), timeout_);
    form->addRow(U8("Тип протокола"), protocol_);
    form->addRow(U8("Адрес устройства    "), address_);
    form->addRow(U8("Контроль четности\nO - нечет, N - нет, E - чет"), parity_);
    form->addRow(U8("Количество бит"), dataBits_);
    form->addRow(U8("Количество стоповых бит"), stopBits_);
    form->addRow(U8("Количество повторных запросов \nпри неответе устройства (для всех устройств)"), retries_);
    form->addRow(clientMode_);
    auto* tcp = new QGroupBox(U8("Для ModBus-TCP и RTU поверх TCP"), this);
    auto* tcpForm = new QFormLayout(tcp);
    tcpForm->addRow(U8("IP-адрес"), ip_);
    tcpForm->addRow(U8("Порт"), tcpPort_);
    form->addRow(tcp);
    auto* restoreRow = new QHBoxLayout;
    restoreRow->addWidget(restore_);
    restoreRow->addWidget(new QLabel(U8("Секунд"), this));
    form->addRow(U8("Таймаут на восстановление связи"), restoreRow);
    form->addRow(U8("Тип устройства"), type_);
    form->addRow(U8("Пароль устройства"), password_);
    form->addRow(saveExchange_);

    groups_ = Named(new QListWidget(this), "ListBox_MB_GROUPS");
    groups_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* groupButtons = new QHBoxLayout;
    const auto command = [this](const char* name, const char* caption, QWidget* owner, auto fn) {
        auto* action = Named(new QAction(U8(caption), this), name);
        connect(action, &QAction::triggered, this, [this, fn] { RunCommand(dialogs_, fn); });
        if (owner) owner->addAction(action);
        return action;
    };
    const auto button = [&](QAction* action) {
        auto* b = new QPushButton(action->text(), this);
        b->setObjectName(QStringLiteral("Button_") + action->objectName());
        connect(b, &QPushButton::clicked, action, &QAction::trigger);
        groupButtons->addWidget(b);
    };
    button(command("AddGroup", "Добавить группу регистров", nullptr, [this] { AddGroup(); }));
    button(command("EditGroup", "Редактировать ", nullptr, [this] { EditGroup(); }));
    button(command("DeleteGroup", "Удалить", nullptr, [this] { DeleteGroup(); }));
    command("N_takt", "Такт опроса", groups_, [this] { GroupTakt(); });
    auto* note = new QLabel(U8("Номер_регистра = физический_адрес + 1"), this);
    note->setStyleSheet(QStringLiteral("color: darkred"));

    auto* right = new QVBoxLayout;
    right->addWidget(groups_, 1);
    right->addLayout(groupButtons);
    right->addWidget(note);
    auto* columns = new QHBoxLayout;
    columns->addLayout(form);
    columns->addLayout(right);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TParamPC6806::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);

    tags_ = new TDlg_Mb_tags(t_, dialogs_, this);
    takt_ = new TDlg_Takt_oprosa(this);
}

QAction* TParamPC6806::Command(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

void TParamPC6806::Fill(const TDeviceParams& p) {
    name_->setText(U8(p.Name));
    port_->setCurrentText(U8(p.Port));
    speed_->setCurrentText(U8(p.Skorost));
    timeout_->setValue(p.MBtimout);
    protocol_->setCurrentIndex(p.RTU_TCP >= 0 && p.RTU_TCP < protocol_->count() ? p.RTU_TCP : 0);
    address_->setValue(p.AdressOfUstr);
    parity_->setCurrentText(U8(p.EON));
    dataBits_->setCurrentText(U8(p.KolBit));
    stopBits_->setCurrentText(U8(p.OneOrTwo));
    retries_->setValue(p.povtornZapros);
    clientMode_->setChecked(p.tcp_client_mode);
    ip_->setText(U8(p.IP_adress));
    tcpPort_->setValue(p.PortTCP);
    restore_->setValue(p.Timeout_Vosstan_Svyaz);
    type_->setCurrentIndex(p.Type_device >= 0 && p.Type_device < type_->count() ? p.Type_device : 0);
    password_->setText(U8(p.pwd_bzp));
    saveExchange_->setChecked(p.Save_Obmen_v_File);
    phone_ = p.Phone;
    downloadOscill_ = p.Download_oscill;
}

TDeviceParams TParamPC6806::Params() const {
    TDeviceParams p;
    p.Name = name_->text().toStdString();
    p.Port = port_->currentText().toStdString();
    p.Skorost = speed_->currentText().toStdString();
    p.MBtimout = timeout_->value();
    p.RTU_TCP = protocol_->currentIndex();
    p.AdressOfUstr = address_->value();
    p.EON = parity_->currentText().toStdString();
    p.KolBit = dataBits_->currentText().toStdString();
    p.OneOrTwo = stopBits_->currentText().toStdString();
    p.povtornZapros = retries_->value();
    p.tcp_client_mode = clientMode_->isChecked();
    p.IP_adress = ip_->text().toStdString();
    p.PortTCP = tcpPort_->value();
    p.Timeout_Vosstan_Svyaz = restore_->value();
    p.Type_device = type_->currentIndex();
    p.pwd_bzp = password_->text().toStdString();
    p.Save_Obmen_v_File = saveExchange_->isChecked();
    p.Phone = phone_;
    p.Download_oscill = downloadOscill_;
    return p;
}

modbus::TModBus_dev* TParamPC6806::Device() {
    if (TEK_NOMER_MB_DEV < 1 || TEK_NOMER_MB_DEV > modbus::kMaxDevices) return nullptr;
    return &t_.ModBus_dev[static_cast<std::size_t>(TEK_NOMER_MB_DEV)];
}

std::int32_t TParamPC6806::SelectedGroup() const {
    return groups_->currentRow() >= 0 && groups_->currentItem() && groups_->currentItem()->isSelected()
               ? groups_->currentRow() + 1
               : 0;
}

void TParamPC6806::RefreshListBox_GROUPS_MB() {
    groups_->clear();
    if (const modbus::TModBus_dev* d = Device()) groups_->addItems(Items(Group_list_lines(*d)));
    groups_->setCurrentRow(-1);
}

void TParamPC6806::ClearGroups() {
    groups_->clear();
}

void TParamPC6806::SelectGroup(std::int32_t g) {
    groups_->setCurrentRow(g - 1);
}

void TParamPC6806::AddGroup() {
    modbus::TModBus_dev* d = Device();
    if (d == nullptr) return;
    lastEdit_ = tags_->Edit();
    const std::string refused = Prepare_new_group(*d, lastEdit_);
    if (!refused.empty()) {
        dialogs_.Inform(refused);
        return;
    }
    tags_->TEK_NOMER_MB_DEV_t = TEK_NOMER_MB_DEV;
    tags_->TEK_NOMER_MB_GROUP_t = d->Kol_Groups_REG_MB + 1;
    tags_->SetEdit(lastEdit_);
    if (tags_->exec() != QDialog::Accepted) return;
    const std::string leftOut = Add_group(*d, tags_->Edit());
    RefreshListBox_GROUPS_MB();
    SelectGroup(d->Kol_Groups_REG_MB);
    if (!leftOut.empty()) dialogs_.Inform(leftOut);
}

void TParamPC6806::EditGroup() {
    modbus::TModBus_dev* d = Device();
    const std::int32_t g = SelectedGroup();
    if (d == nullptr || g == 0) return;
    tags_->TEK_NOMER_MB_DEV_t = TEK_NOMER_MB_DEV;
    tags_->TEK_NOMER_MB_GROUP_t = g;
    tags_->SetEdit(Group_edit_of(*d, g));
    if (tags_->exec() != QDialog::Accepted) return;
    const std::string leftOut = Edit_group(*d, g, tags_->Edit());
    RefreshListBox_GROUPS_MB();
    if (!leftOut.empty()) dialogs_.Inform(leftOut);
}

void TParamPC6806::DeleteGroup() {
    modbus::TModBus_dev* d = Device();
    const std::int32_t g = SelectedGroup();
    if (d == nullptr || g == 0) return;
    Delete_group(*d, g);
    RefreshListBox_GROUPS_MB();
}

void TParamPC6806::GroupTakt() {
    modbus::TModBus_dev* d = Device();
    const std::int32_t g = SelectedGroup();
    if (d == nullptr || g == 0) return;
    takt_->SE_Takt_oprosa->setValue(Group_takt(*d, g));
    if (takt_->exec() != QDialog::Accepted) return;
    Set_group_takt(*d, g, takt_->SE_Takt_oprosa->value());
    RefreshListBox_GROUPS_MB();
}

void TParamPC6806::accept() {
    RunCommand(dialogs_, [this] {
        const std::string warning = Device_dialog_ok(ConfState().home, Params(), t_);
        if (!warning.empty()) dialogs_.Inform(warning);
    });
    QDialog::accept();
}

}  // namespace tarvik::conf

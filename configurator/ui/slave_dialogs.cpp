#include "configurator/ui/slave_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/settings_rules.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

constexpr const char* kBullet = "\u2022\t";
const std::vector<std::string> kSpeeds = {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200", "300"};
const std::vector<std::string> kParities = {"None", "Even", "Odd", "Mark", "Space"};

QComboBox* Combo(QWidget* parent, const char* name, const std::vector<std::string>& items, bool editable) {
    auto* combo = Named(new QComboBox(parent), name);
    combo->setEditable(editable);
    combo->addItems(Items(items));
    return combo;
}

std::vector<std::string> Com_ports() {
    std::vector<std::string> ports;
    if (ConfState().Linux_target)
        for (int i = 0; i <= 40; ++i) ports.push_back("/dev/ttyS" + std::to_string(i));
    else
        for (int i = 1; i <= 35; ++i) ports.push_back("COM" + std::to_string(i));
    return ports;
}

std::string Text(const QComboBox* c) { return c->currentText().toStdString(); }
std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

Tmodbus_slave::Tmodbus_slave(TConfDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("Tmodbus_slave"));
    setWindowTitle(U8("Параметры ModBus-Slave, МЭК 60870-5-104 Slave"));
    auto* tabs = new QTabWidget(this);
    auto* main = new QWidget(tabs);
    auto* grid = new QGridLayout(main);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(U8("Адрес общий для всех Modbus и ASDU МЭК-104:"), main));
    address_ = Spin(main, "SpinEdit_MB_adr", 1, kSettingsSpinMax, 1);
    top->addWidget(address_);
    top->addStretch();
    grid->addLayout(top, 0, 0, 1, 2);

    const auto rtuGroup = [&](const char* caption, const char* check, const char* port, const char* speed,
                              const char* parity, QCheckBox*& use, QComboBox*& p, QComboBox*& s, QComboBox*& par) {
        auto* box = new QGroupBox(main);
        auto* form = new QFormLayout(box);
        use = Named(new QCheckBox(U8(caption), box), check);
        form->addRow(use);
        p = Combo(box, port, Com_ports(), true);
        p->setCurrentIndex(0);
        form->addRow(U8("COM-порт:"), p);
        s = Combo(box, speed, kSpeeds, true);
        s->setCurrentText(QStringLiteral("9600"));
        form->addRow(U8("Скорость:"), s);
        par = Combo(box, parity, kParities, false);
        form->addRow(U8("Четность:"), par);
        return box;
    };
    grid->addWidget(rtuGroup("Использовать ModBus-RTU 1", "CB_Active", "ComboBoxCOM_Port", "Skorost", "CB_Parity_Bits",
                             rtu1_, rtu1Port_, rtu1Speed_, rtu1Parity_),
                    1, 0);
    grid->addWidget(rtuGroup("Использовать ModBus-RTU 2", "CB_Active2", "ComboBoxCOM_Port2", "Skorost2",
                             "CB_Parity_Bits2", rtu2_, rtu2Port_, rtu2Speed_, rtu2Parity_),
                    2, 0);

    auto* tcp = new QGroupBox(U8("Параметры ModBus-TCP/IP"), main);
    auto* tForm = new QFormLayout(tcp);
    const QString reverseHint =
        U8(kBullet) + U8("Режим обратного соединения ModBus RTU поверх TCP. Инициатива TCP-соединения исходит от "
                         "ModBus-slave (Преобразователя). Запросы протокола ModBus посылает ModBus-master "
                         "ModBus-слэйву. Используется, когда у ModBus-master статический IP-адрес, а у ModBus-slave "
                         "динамический.");
    const auto tcpSlave = [&](int n, const char* use, const char* rtu, const char* port, int portMin, const char* client,
                              const char* host, const char* clientPort, int clientMin, QCheckBox*& u, QCheckBox*& r,
                              QSpinBox*& p, QCheckBox*& c, QLineEdit*& h, QSpinBox*& cp) {
        const std::string nr = std::to_string(n);
        u = Named(new QCheckBox(U8("Использовать ModBus-TCP N " + nr), tcp), use);
        tForm->addRow(u);
        r = Named(new QCheckBox(n == 1 ? U8("Режим ModBus-RTU поверх TCP") : U8("Режим ModBus-RTU поверх TCP 2 "), tcp),
                  rtu);
        tForm->addRow(r);
        p = Spin(tcp, port, portMin, kPortMax, 2405);
        tForm->addRow(U8("TCP-порт " + nr), p);
        c = Named(new QCheckBox(U8("Slave " + nr + " сам соединяется c IP на порт"), tcp), client);
        c->setToolTip(reverseHint);
        h = Named(new QLineEdit(tcp), host);
        h->setMinimumWidth(120);
        cp = Spin(tcp, clientPort, clientMin, kPortMax, 2405);
        auto* row = new QHBoxLayout;
        row->addWidget(h);
        row->addWidget(cp);
        tForm->addRow(c, row);
    };
    tcpSlave(1, "Use_MB_TCP", "CB_RTU_over_TCP", "MB_TCP_Port", 500, "CB_MBslave_client", "MBslave_client_IP",
             "SE_MBslave_client_port", 49, tcp1_, tcp1Rtu_, tcp1Port_, tcp1Client_, tcp1ClientHost_, tcp1ClientPort_);
    tcp1Rtu_->setToolTip(U8(kBullet) + U8("Передача данных по протоколу ModBus RTU поверх TCP нескольким клиентам  "));
    tcpSlave(2, "CB_Use_MB_TCP2", "CB_RTU_over_TCP2", "SE_MB_TCP_Port2", 50, "CB_MBslave_client2", "MBslave_client_IP2",
             "SE_MBslave_client_port2", 50, tcp2_, tcp2Rtu_, tcp2Port_, tcp2Client_, tcp2ClientHost_, tcp2ClientPort_);
    grid->addWidget(tcp, 3, 0);

    auto* iec = new QGroupBox(U8("Параметры МЭК 60870-5-104 "), main);
    auto* iForm = new QFormLayout(iec);
    iec104_ = Named(new QCheckBox(U8("Использовать МЭК-104"), iec), "Use_IEC_104");
    iForm->addRow(iec104_);
    iec104Port_ = Spin(iec, "IEC_104_Port", 500, kPortMax, 2404);
    iForm->addRow(U8("TCP-порт"), iec104Port_);
    k_ = Spin(iec, "IEC_104_K", 1, kSettingsSpinMax, 12);
    iForm->addRow(QStringLiteral("k"), k_);
    w_ = Spin(iec, "IEC_104_W", 1, kSettingsSpinMax, 8);
    iForm->addRow(QStringLiteral("w"), w_);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "SE_T" + std::to_string(i);
        t_[i] = Spin(iec, name.c_str(), 1, kSettingsSpinMax, 8);
        iForm->addRow(QStringLiteral("t%1").arg(i), t_[i]);
    }
    tsWithoutTime_ = Named(new QCheckBox(U8("Передавать телесигнализацию без меток времени"), iec), "cb_TS_without_time");
    iForm->addRow(tsWithoutTime_);
    tiWithoutTime_ = Named(new QCheckBox(U8("Передавать телеизмерения без меток времени"), iec), "cb_TI_without_time");
    iForm->addRow(tiWithoutTime_);
    logMin_ = Named(new QCheckBox(U8("Краткий лог работы"), iec), "CB_IEC_104_Slave_log_min");
    logMax_ = Named(new QCheckBox(U8("Полный лог работы"), iec), "CB_IEC_104_Slave_log_max");
    iForm->addRow(logMin_, logMax_);
    iec104Client_ = Named(new QCheckBox(U8("Slave МЭК 60870-5-104  сам соединяется c IP"), iec), "CB_iec104_client");
    iec104Client_->setToolTip(U8(kBullet) +
                              U8("Режим обратного соединения МЭК-60870-5-104. Инициатива TCP-соединения исходит от "
                                 "контролируемой станции (Преобразователя), передача данных происходит от "
                                 "контролируемой станции."));
    iec104ClientHost_ = Named(new QLineEdit(iec), "Ed_iec104_client_IP");
    iec104ClientHost_->setMinimumWidth(120);
    iec104ClientPort_ = Spin(iec, "SE_iec104_client_port", 50, kPortMax, 2405);
    auto* row3 = new QHBoxLayout;
    row3->addWidget(iec104ClientHost_);
    row3->addWidget(iec104ClientPort_);
    iForm->addRow(iec104Client_, row3);
    grid->addWidget(iec, 1, 1, 3, 1);
    if (ConfState().Linux_target)
        for (QWidget* w : {static_cast<QWidget*>(iec104Client_), static_cast<QWidget*>(iec104ClientHost_),
                           static_cast<QWidget*>(iec104ClientPort_), static_cast<QWidget*>(logMin_),
                           static_cast<QWidget*>(logMax_)})
            w->setVisible(false);
    tabs->addTab(main, U8("Параметры"));

    auto* ipPage = new QWidget(tabs);
    auto* ipLayout = new QVBoxLayout(ipPage);
    listedOnly_ = Named(new QCheckBox(U8("Разрешать соединения с ModBus и МЭК-104 Slave только с этих IP-адресов"), ipPage),
                        "CB_razresh_IP");
    ipLayout->addWidget(listedOnly_);
    ips_ = Named(new QTableWidget(2, 4, ipPage), "StringGrid_IP");
    ips_->verticalHeader()->setVisible(false);
    ips_->horizontalHeader()->setVisible(false);
    ipLayout->addWidget(ips_);
    auto* ipButtons = new QHBoxLayout;
    auto* add = Named(new QPushButton(U8("Добавить IP"), ipPage), "BitBtn1");
    auto* del = Named(new QPushButton(U8("Удалить IP"), ipPage), "BitBtn2");
    connect(add, &QPushButton::clicked, this, [this] { Add_IP_row(); });
    connect(del, &QPushButton::clicked, this, [this] { Delete_IP_row(); });
    ipButtons->addWidget(add);
    ipButtons->addWidget(del);
    ipButtons->addStretch();
    ipLayout->addLayout(ipButtons);
    tabs->addTab(ipPage, U8("Разрешенные IP-адреса"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(OkCancel(this));
}

void Tmodbus_slave::Load() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    const core::TStore& st = core::Store();
    address_->setValue(ps.Slave_address);
    rtu1_->setChecked(ps.MB_RTU1_enabled);
    rtu1Port_->setCurrentText(U8(ps.MB_RTU1_port));
    rtu1Speed_->setCurrentText(U8(ps.MB_RTU1_speed));
    rtu1Parity_->setCurrentText(U8(ps.MB_RTU1_parity));
    rtu2_->setChecked(ps.MB_RTU2_enabled);
    rtu2Port_->setCurrentText(U8(ps.MB_RTU2_port));
    rtu2Speed_->setCurrentText(QString::number(ps.MB_RTU2_speed));
    rtu2Parity_->setCurrentText(U8(ps.MB_RTU2_parity));
    tcp1_->setChecked(ps.MB_TCP1_enabled);
    tcp1Rtu_->setChecked(ps.MB_TCP1_rtu_framing);
    tcp1Port_->setValue(ps.MB_TCP1_port);
    tcp1Client_->setChecked(ps.MB_TCP1_client_mode);
    tcp1ClientHost_->setText(U8(ps.MB_TCP1_client_host));
    tcp1ClientPort_->setValue(ps.MB_TCP1_client_port);
    tcp2_->setChecked(ps.MB_TCP2_enabled);
    tcp2Rtu_->setChecked(ps.MB_TCP2_rtu_framing);
    tcp2Port_->setValue(ps.MB_TCP2_port);
    tcp2Client_->setChecked(ps.MB_TCP2_client_mode);
    tcp2ClientHost_->setText(U8(ps.MB_TCP2_client_host));
    tcp2ClientPort_->setValue(ps.MB_TCP2_client_port);
    iec104_->setChecked(ps.IEC104_enabled);
    iec104Port_->setValue(Shown_IEC104_port(ps.IEC104_port));
    k_->setValue(Shown_IEC104_k(ps.IEC104_k));
    w_->setValue(Shown_IEC104_w(ps.IEC104_w));
    const std::int32_t t[4] = {ps.IEC104_t0, ps.IEC104_t1, ps.IEC104_t2, ps.IEC104_t3};
    for (int i = 0; i < 4; ++i) t_[i]->setValue(t[i]);
    tsWithoutTime_->setChecked(ps.TS_without_time);
    tiWithoutTime_->setChecked(ps.TI_without_time);
    logMin_->setChecked(ps.IEC104_log_min);
    logMax_->setChecked(ps.IEC104_log_max);
    iec104Client_->setChecked(ps.IEC104_client_mode);
    iec104ClientHost_->setText(U8(ps.IEC104_client_host));
    iec104ClientPort_->setValue(ps.IEC104_client_port);
    listedOnly_->setChecked(ps.Allow_listed_IPs_only);

    const auto last = std::max<std::int32_t>(static_cast<std::int32_t>(st.Allowed_IPs.size()) - 1, 0);
    const std::int32_t n = std::clamp<std::int32_t>(st.Allowed_IP_count, 0, last);
    ips_->clearContents();
    ips_->setRowCount(std::max(n + 1, 2));
    ips_->setItem(0, 1, new QTableWidgetItem(U8("IP-адрес")));
    ips_->setItem(0, 2, new QTableWidgetItem(U8("Комментарий")));
    for (std::int32_t i = 1; i <= n; ++i) {
        ips_->setItem(i, 1, new QTableWidgetItem(U8(st.Allowed_IPs[static_cast<std::size_t>(i)].IP_)));
        ips_->setItem(i, 2, new QTableWidgetItem(U8(st.Allowed_IPs[static_cast<std::size_t>(i)].comment)));
    }
}

namespace {

std::string Cell(const QTableWidget* grid, int row, int col) {
    const QTableWidgetItem* item = grid->item(row, col);
    return item ? item->text().trimmed().toStdString() : std::string();
}

std::vector<TIpRow> IpRows(const QTableWidget* grid) {
    std::vector<TIpRow> rows;
    for (int r = 1; r < grid->rowCount(); ++r) rows.push_back({Cell(grid, r, 1), Cell(grid, r, 2)});
    return rows;
}

}  // namespace

void Tmodbus_slave::accept() {
    const std::string why = Check_allowed_ips(IpRows(ips_));
    if (!why.empty()) {
        dialogs_.Error(why);
        return;
    }
    QDialog::accept();
}

void Tmodbus_slave::Store() {
    core::TProjectSettings& ps = core::ProjectSettings();
    if (iec104Client_->isChecked()) iec104_->setChecked(true);
    Store_allowed_ips(IpRows(ips_), core::Store());
    ps.Slave_address = address_->value();
    ps.MB_RTU1_enabled = rtu1_->isChecked();
    ps.MB_RTU1_port = Text(rtu1Port_);
    ps.MB_RTU1_speed = Text(rtu1Speed_);
    ps.MB_RTU1_parity = Text(rtu1Parity_);
    ps.MB_RTU2_enabled = rtu2_->isChecked();
    ps.MB_RTU2_port = Text(rtu2Port_);
    ps.MB_RTU2_speed = Int_or(Text(rtu2Speed_), 9600);
    ps.MB_RTU2_parity = Text(rtu2Parity_);
    ps.MB_TCP1_enabled = tcp1_->isChecked();
    ps.MB_TCP1_rtu_framing = tcp1Rtu_->isChecked();
    ps.MB_TCP1_port = tcp1Port_->value();
    ps.MB_TCP1_client_mode = tcp1Client_->isChecked();
    ps.MB_TCP1_client_host = Text(tcp1ClientHost_);
    ps.MB_TCP1_client_port = tcp1ClientPort_->value();
    ps.MB_TCP2_enabled = tcp2_->isChecked();
    ps.MB_TCP2_rtu_framing = tcp2Rtu_->isChecked();
    ps.MB_TCP2_port = tcp2Port_->value();
    ps.MB_TCP2_client_mode = tcp2Client_->isChecked();
    ps.MB_TCP2_client_host = Text(tcp2ClientHost_);
    ps.MB_TCP2_client_port = tcp2ClientPort_->value();
    ps.IEC104_enabled = iec104_->isChecked();
    ps.IEC104_port = iec104Port_->value();
    ps.IEC104_k = k_->value();
    ps.IEC104_w = w_->value();
    ps.IEC104_t0 = t_[0]->value();
    ps.IEC104_t1 = t_[1]->value();
    ps.IEC104_t2 = t_[2]->value();
    ps.IEC104_t3 = t_[3]->value();
    ps.TS_without_time = tsWithoutTime_->isChecked();
    ps.TI_without_time = tiWithoutTime_->isChecked();
    ps.IEC104_log_min = logMin_->isChecked();
    ps.IEC104_log_max = logMax_->isChecked();
    ps.IEC104_client_mode = iec104Client_->isChecked();
    ps.IEC104_client_host = Text(iec104ClientHost_);
    ps.IEC104_client_port = iec104ClientPort_->value();
    ps.Allow_listed_IPs_only = listedOnly_->isChecked();
}

void Tmodbus_slave::Add_IP_row() { ips_->setRowCount(ips_->rowCount() + 1); }

void Tmodbus_slave::Delete_IP_row() {
    const int current = ips_->currentRow();
    if (current < 1) return;
    for (int r = current; r + 1 < ips_->rowCount(); ++r)
        for (int c : {1, 2}) {
            QTableWidgetItem* below = ips_->takeItem(r + 1, c);
            delete ips_->takeItem(r, c);
            ips_->setItem(r, c, below);
        }
    if (ips_->rowCount() > 2) ips_->setRowCount(ips_->rowCount() - 1);
}

Tdlg_iec_61850::Tdlg_iec_61850(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Tdlg_iec_61850"));
    setWindowTitle(U8("МЭК 61850 MMS"));
    auto* form = new QFormLayout;
    use_ = Named(new QCheckBox(U8("Использовать МЭК 61850 MMS"), this), "CB_USE_iec61850mms");
    form->addRow(use_);
    ied_ = Named(new QLineEdit(this), "Ed_ied_name");
    form->addRow(U8("Имя IED модели"), ied_);
    port_ = Spin(this, "SE_tcp_port", 102, kPortMax, 102);
    form->addRow(U8("TCP-порт"), port_);
    mag_ = Combo(this, "CB_instmag", {"instMag", "mag"}, false);
    form->addRow(U8("Представлять телеизмерения в виде"), mag_);
    clients_ = Spin(this, "SE_clients_report", 1, 4, 1);
    form->addRow(U8("количество клиентов, желающих получать отчеты"), clients_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

void Tdlg_iec_61850::Load() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    use_->setChecked(ps.Iec61850_enabled);
    ied_->setText(U8(ps.Iec61850_ied_name));
    port_->setValue(ps.Iec61850_port);
    mag_->setCurrentIndex(ps.Iec61850_mag == 1 ? 1 : 0);
    clients_->setValue(ps.Iec61850_report_clients);
}

void Tdlg_iec_61850::Store() {
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Iec61850_enabled = use_->isChecked();
    ps.Iec61850_ied_name = Text(ied_);
    ps.Iec61850_port = port_->value();
    ps.Iec61850_mag = mag_->currentIndex();
    ps.Iec61850_report_clients = clients_->value();
}

TOPC_UA_Dlg::TOPC_UA_Dlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TOPC_UA_Dlg"));
    setWindowTitle(U8("Настройки ОРС UA сервера (Отдача данных по OPC UA)"));
    auto* form = new QFormLayout;
    use_ = Named(new QCheckBox(U8("Использовать OPC UA сервер"), this), "CB_OPC_UA_use");
    form->addRow(use_);
    writable_ = Named(new QCheckBox(U8("Разрешать запись в тэги"), this), "CB_OPC_UA_writable");
    form->addRow(writable_);
    port_ = Spin(this, "SE_Port", 1, 65532, 1);
    form->addRow(U8("Порт"), port_);
    folder_ = Named(new QLineEdit(this), "Ed_OPC_UA_Folder");
    form->addRow(U8("Имя папки"), folder_);
    byGroup_ = Named(new QCheckBox(U8("По группам"), this), "CB_group");
    form->addRow(byGroup_);
    byPassword_ = Named(new QCheckBox(U8("Парольный доступ"), this), "CB_OPC_UA_by_pwd");
    form->addRow(byPassword_);
    login_ = Named(new QLineEdit(this), "Ed_OPC_UA_username");
    form->addRow(U8("Логин"), login_);
    password_ = Named(new QLineEdit(this), "MaskEdit_OPC_UA_password");
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(U8("Пароль"), password_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancel(this));
}

void TOPC_UA_Dlg::Load() {
    core::TProjectSettings& ps = core::ProjectSettings();
    if (ps.OpcUa_port == 0) ps.OpcUa_port = kDefaultOpcUaPort;
    use_->setChecked(ps.OpcUa_server_enabled);
    writable_->setChecked(ps.OpcUa_tag_flag);
    port_->setValue(ps.OpcUa_port);
    folder_->setText(U8(ps.OpcUa_folder));
    byGroup_->setChecked(ps.OpcUa_layout_flag);
    byPassword_->setChecked(ps.OpcUa_login_required);
    login_->setText(U8(ps.OpcUa_login));
    password_->setText(U8(ps.OpcUa_password));
}

bool TOPC_UA_Dlg::Store() {
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.OpcUa_layout_flag = byGroup_->isChecked();
    ps.OpcUa_server_enabled = use_->isChecked();
    ps.OpcUa_tag_flag = writable_->isChecked();
    ps.OpcUa_login_required = byPassword_->isChecked();
    ps.OpcUa_login = Text(login_);
    ps.OpcUa_password = Text(password_);
    ps.OpcUa_port = port_->value();
    if (folder_->text().isEmpty()) return false;
    ps.OpcUa_folder = Text(folder_);
    return true;
}

bool Edit_slave_protocol_settings(Tmodbus_slave& dlg) {
    Prepare_IEC104_timeouts(core::ProjectSettings());
    dlg.Load();
    if (dlg.exec() != QDialog::Accepted) return false;
    ConfState().MarkChanged();
    dlg.Store();
    return true;
}

bool Edit_IEC61850_settings(Tdlg_iec_61850& dlg) {
    dlg.Load();
    if (dlg.exec() != QDialog::Accepted) return false;
    dlg.Store();
    ConfState().MarkChanged();
    return true;
}

bool Edit_OPC_UA_server_settings(TOPC_UA_Dlg& dlg, TConfDialogs& dialogs) {
    dlg.Load();
    if (dlg.exec() != QDialog::Accepted) return false;
    if (!dlg.Store()) dialogs.Error("Имя папки не должно быть пустым");
    ConfState().MarkChanged();
    return true;
}

}  // namespace tarvik::conf

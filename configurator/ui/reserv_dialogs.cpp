#include "configurator/ui/reserv_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

QSpinBox* Spin(QWidget* parent, const char* name, int min, int max) {
    auto* s = Named(new QSpinBox(parent), name);
    s->setRange(min, max);
    return s;
}

QString TwoLines(const char* first, const char* second) { return U8(first) + QStringLiteral("\r\n") + U8(second); }

}  // namespace

TDlg_reserv::TDlg_reserv(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TDlg_reserv"));
    setWindowTitle(U8("Настройка резервирования серверов"));
    CB_Use_Reserv = Named(new QCheckBox(U8("Использовать резервирование"), this), "CB_Use_Reserv");
    CB_Role_reserv = Named(new QComboBox(this), "CB_Role_reserv");
    CB_Role_reserv->addItems({U8("Основной сервер"), U8("Резервный сервер")});
    Ed_IPaddr_reserv = Named(new QLineEdit(this), "Ed_IPaddr_reserv");
    Ed_IPaddr_reserv->setToolTip(TwoLines("IP-адрес основного сервера. ", "Используйте только IP-адреса, а не имена компьютеров."));
    Ed_IP_Addr_reserv_serv = Named(new QLineEdit(this), "Ed_IP_Addr_reserv_serv");
    Ed_IP_Addr_reserv_serv->setToolTip(
        TwoLines("IP-адрес резервного сервера. ", "Используйте только IP-адреса, а не имена компьютеров."));
    SE_IP_Port_Osn_komp = Spin(this, "SE_IP_Port_Osn_komp", 10, 65500);
    SE_IP_Port_Osn_komp->setToolTip(TwoLines("Должен быть равен IP-порту резервного сервера и не должен ",
                                             "использоваться установленными на компьютере приложениями."));
    SE_Timeout_razriv_svyazi = Spin(this, "SE_Timeout_razriv_svyazi", 12, 600);
    SE_Timeout_razriv_svyazi->setToolTip(
        TwoLines("Через сколько секунд разрывать соединение ", "и считать основной сервер неисправным. "));
    SE_Timeout_reaktivacii = Spin(this, "SE_Timeout_reaktivacii", 12, 600);
    CB_Sync_oscill = Named(
        new QCheckBox(U8("Синхронизировать осциллограммы sepam на основном и резервном сервере"), this), "CB_Sync_oscill");
    SE_MAX_SEND_BUFF = Spin(this, "SE_MAX_SEND_BUFF", 5000, 1000000);

    auto* form = new QFormLayout;
    form->addRow(CB_Use_Reserv);
    form->addRow(U8("Роль в резервировании"), CB_Role_reserv);
    form->addRow(U8("IP-адрес основного сервера"), Ed_IPaddr_reserv);
    form->addRow(new QLabel(TwoLines("(заполняется если роль", " резерного сервера)"), this));
    form->addRow(U8("IP-адрес резервного сервера"), Ed_IP_Addr_reserv_serv);
    form->addRow(new QLabel(TwoLines("(заполняется если нужно", "телеуправлять с резерного сервера)"), this));
    form->addRow(U8("IP-порт основного сервера"), SE_IP_Port_Osn_komp);
    form->addRow(U8("Таймаут разрыва связи (c)"), SE_Timeout_razriv_svyazi);
    form->addRow(U8("Таймаут реактивации (c)"), SE_Timeout_reaktivacii);
    form->addRow(CB_Sync_oscill);
    form->addRow(U8("Размер буфера (байт)"), SE_MAX_SEND_BUFF);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TDlg_reserv::Fill(const TReservSettings& s) {
    CB_Use_Reserv->setChecked(s.Use_Reserv);
    CB_Role_reserv->setCurrentIndex(s.Role_reserv == 1 ? 1 : 0);
    Ed_IPaddr_reserv->setText(U8(s.IP_adr_Osn_komp));
    Ed_IP_Addr_reserv_serv->setText(U8(s.IP_adr_Reserv_komp));
    SE_IP_Port_Osn_komp->setValue(s.IP_Port_Osn_komp);
    SE_Timeout_razriv_svyazi->setValue(s.Timeout_razriv_svyazi);
    SE_Timeout_reaktivacii->setValue(s.Timeout_reaktivacii);
    CB_Sync_oscill->setChecked(s.Sync_oscill_sepam);
    SE_MAX_SEND_BUFF->setValue(s.MAX_SEND_BUFF);
}

TReservSettings TDlg_reserv::Settings() const {
    TReservSettings s;
    s.Use_Reserv = CB_Use_Reserv->isChecked();
    s.Role_reserv = CB_Role_reserv->currentIndex();
    s.IP_adr_Osn_komp = Ed_IPaddr_reserv->text().trimmed().toStdString();
    s.IP_adr_Reserv_komp = Ed_IP_Addr_reserv_serv->text().trimmed().toStdString();
    s.IP_Port_Osn_komp = SE_IP_Port_Osn_komp->value();
    s.Timeout_razriv_svyazi = SE_Timeout_razriv_svyazi->value();
    s.Timeout_reaktivacii = SE_Timeout_reaktivacii->value();
    s.Sync_oscill_sepam = CB_Sync_oscill->isChecked();
    s.MAX_SEND_BUFF = SE_MAX_SEND_BUFF->value();
    return s;
}

TFrm_Show_reserv_sost::TFrm_Show_reserv_sost(const TReservState& state, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFrm_Show_reserv_sost"));
    setWindowTitle(U8("Состояние рерервирования"));
    L_role = Named(new QLabel(U8(state.role == 1 ? "резервный" : "Основной"), this), "L_role");
    L_other = Named(new QLabel(U8(state.otherWorks ? "Работает" : "Неисправен"), this), "L_other");
    L_last = Named(new QLabel(U8(state.lastReceipt), this), "L_last");
    LB_connections = Named(new QListWidget(this), "LB_connections");
    if (state.role != 1) LB_connections->addItems(Items(state.peers));
    auto* form = new QFormLayout(this);
    form->addRow(U8("Роль"), L_role);
    form->addRow(U8("Другой сервер"), L_other);
    form->addRow(U8("Последний приём"), L_last);
    form->addRow(U8("Активные соединения (для основного)"), LB_connections);
}

}  // namespace tarvik::conf

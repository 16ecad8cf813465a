#include "configurator/ui/gsm_modem_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "configurator/model/mb_devices.h"
#include "configurator/ui/ui_text.h"

namespace tarvik::conf {

namespace {

QSpinBox* Spin(QWidget* parent, const char* name, int min, int max) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(min, max);
    return spin;
}

}  // namespace

TParGSMmodem::TParGSMmodem(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TParGSMmodem"));
    setWindowTitle(U8("Параметры GSM-модема"));
    auto* form = new QFormLayout;
    name_ = Named(new QLineEdit(this), "Name_modem");
    form->addRow(U8("Название GSM-модема"), name_);
    port_ = Named(new QComboBox(this), "ComPort_");
    port_->setEditable(true);
    port_->addItems(Items(Device_port_list(false)));
    form->addRow(U8("Привязать к COM-порту"), port_);
    type_ = Named(new QComboBox(this), "TypeGSMmodem");
    type_->addItems({U8("GSM-шлюз Меркурий 228"), U8("Другой GSM-модем")});
    form->addRow(U8("Тип GSM-модема"), type_);
    phone_ = Named(new QLineEdit(this), "NomerTelefona");
    form->addRow(U8("Номер телефона"), phone_);
    several_ = Named(new QCheckBox(U8("Звонить на несколько модемов по"), this), "Zvonit_nesk_GSM");
    form->addRow(several_, new QLabel(U8("очереди. Номер задаётся в устройстве"), this));
    init_ = Named(new QLineEdit(this), "Stroka_inicializacii");
    form->addRow(U8("Строка иниализации"), init_);
    disconnect_ = Named(new QCheckBox(U8("После опроса разъединяться"), this), "Disconnect_after_opros");
    form->addRow(disconnect_);
    interval_ = Spin(this, "Interval_megdu_sborom_dannih", INT_MIN, INT_MAX);
    form->addRow(U8("Интервал между сбором данных. мин"), interval_);
    attempts_ = Spin(this, "count_povtor_nabor", INT_MIN, INT_MAX);
    form->addRow(U8("Число попыток набора номера телефона"), attempts_);
    attemptPause_ = Spin(this, "Interval_megdu_popitkami", INT_MIN, INT_MAX);
    form->addRow(U8("Интервал между попытками набора, сек"), attemptPause_);
    answerTimeout_ = Spin(this, "Timeout_Wait_otvet_from_GSMmodem", 100, 630000);
    form->addRow(U8("Таймаут ожидания ответа от GSM-модема на СОМ-порту"), answerTimeout_);

    auto* gateway = new QGroupBox(U8("Настройки GSM-шлюза Меркурий-228"), this);
    auto* gForm = new QFormLayout(gateway);
    gatewayPort_ = Spin(gateway, "NomerPortaMerc228", 1, 2);
    gForm->addRow(U8("Номер порта GSM-шлюза Меркурий-228"), gatewayPort_);
    speed_ = Named(new QComboBox(gateway), "Skorost_Porta_merc228");
    speed_->addItems(Items(kGsmPortSpeeds));
    gForm->addRow(U8("Скорость порта GSM-шлюза Меркурий-228"), speed_);
    packetTimeout_ = Spin(gateway, "Timeout_propuska_packeta_merc228", 0, 15000);
    gForm->addRow(U8("таймаут пропуска пакета, мс"), packetTimeout_);
    packetPause_ = Spin(gateway, "Pauza_zavershenija_packeta_merc228", 1, 255);
    gForm->addRow(U8("пауза завершения пакета (по умолчанию 4)\n(измеряется в длительности приема одного символа)"),
                  packetPause_);
    exchangeType_ = Named(new QCheckBox(U8("Тип обмена"), gateway), "Type_obmen");
    exchangeType_->setVisible(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(gateway);
    layout->addWidget(buttons);
    setFixedSize(sizeHint());
    Fill(New_GSM_modem());
}

void TParGSMmodem::Fill(const modbus::TGSMmodem& m) {
    name_->setText(QString::fromStdString(m.Name));
    port_->setCurrentText(QString::fromStdString(m.ComPort));
    type_->setCurrentIndex(m.TypeGSMmodem == 1 ? 1 : 0);
    phone_->setText(QString::fromStdString(m.NomerTelefona));
    several_->setChecked(m.Zvonit_na_neskolko_GSMmodemov);
    init_->setText(QString::fromStdString(m.Stroka_inicializacii));
    disconnect_->setChecked(m.Disconnect_after_opros);
    interval_->setValue(m.Interval_megdu_sborom_dannih);
    attempts_->setValue(m.count_povtor_nabor);
    attemptPause_->setValue(m.Interval_megdu_popitkami);
    answerTimeout_->setValue(m.Timeout_Wait_otvet_from_GSMmodem);
    gatewayPort_->setValue(m.NomerPortaMerc228);
    speed_->setCurrentIndex(m.Skorost_Porta_merc228 >= 0 && m.Skorost_Porta_merc228 < speed_->count()
                                ? m.Skorost_Porta_merc228
                                : 6);
    packetTimeout_->setValue(m.Timeout_propuska_packeta_merc228);
    packetPause_->setValue(m.Pauza_zavershenija_packeta_merc228);
    exchangeType_->setChecked(m.Type_obmen228);
}

modbus::TGSMmodem TParGSMmodem::Result(const modbus::TGSMmodem& base) const {
    modbus::TGSMmodem m = base;
    m.Name = name_->text().toStdString();
    m.ComPort = port_->currentText().toStdString();
    m.TypeGSMmodem = type_->currentIndex();
    m.NomerTelefona = phone_->text().toStdString();
    m.Zvonit_na_neskolko_GSMmodemov = several_->isChecked();
    m.Stroka_inicializacii = init_->text().toStdString();
    m.Disconnect_after_opros = disconnect_->isChecked();
    m.Interval_megdu_sborom_dannih = interval_->value();
    m.count_povtor_nabor = attempts_->value();
    m.Interval_megdu_popitkami = attemptPause_->value();
    m.Timeout_Wait_otvet_from_GSMmodem = answerTimeout_->value();
    m.NomerPortaMerc228 = gatewayPort_->value();
    m.Skorost_Porta_merc228 = speed_->currentIndex();
    m.Timeout_propuska_packeta_merc228 = packetTimeout_->value();
    m.Pauza_zavershenija_packeta_merc228 = packetPause_->value();
    m.Type_obmen228 = exchangeType_->isChecked();
    return m;
}

}  // namespace tarvik::conf

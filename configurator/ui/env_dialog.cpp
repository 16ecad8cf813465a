#include "configurator/ui/env_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "configurator/model/conf_state.h"
#include "configurator/model/settings_rules.h"
#include "configurator/ui/ui_text.h"
#include "core/project/project_settings.h"
#include "core/service/server_ini.h"
#include "core/store/store.h"
#include "platform/inifile.h"

namespace tarvik::conf {

TReshetka::TReshetka(TConfDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("TReshetka"));
    setWindowTitle(U8("Параметры окружения"));
    auto* opc = new QGroupBox(U8("Параметры OPC"), this);
    auto* oForm = new QFormLayout(opc);
    advice_ = Named(new QCheckBox(QStringLiteral("AdviceCallback"), opc), "AdviceCallback");
    data_ = Named(new QCheckBox(QStringLiteral("DataCallback"), opc), "DataCallback");
    readSync_ = Named(new QCheckBox(QStringLiteral("ReadSynchronously"), opc), "ReadSynchronously");
    oForm->addRow(advice_);
    oForm->addRow(data_);
    oForm->addRow(readSync_);
    updateRate_ = Spin(opc, "OPCUpdRt", 100, 600000, 500);
    auto* rate = new QHBoxLayout;
    rate->addWidget(updateRate_);
    rate->addWidget(new QLabel(U8("мс"), opc));
    oForm->addRow(U8("Интервал обновления"), rate);
    extendedLog_ = Named(new QCheckBox(U8("Вести расширенный лог по OPC"), opc), "LogLog");
    extendedLog_->setVisible(false);

    auto* web = new QGroupBox(this);
    auto* wForm = new QFormLayout(web);
    diagWeb_ = Named(new QCheckBox(U8("Использовать диагностический Web-сервер"), web), "CB_UseWebServer");
    wForm->addRow(diagWeb_);
    diagPort_ = Spin(web, "SE_Port_WebServ", 0, kPortMax, 80);
    wForm->addRow(U8("Порт диагностического Web-сервера"), diagPort_);
    web_ = Named(new QCheckBox(U8("Использовать Web-сервер"), web), "CB_UseWebServer_svg");
    wForm->addRow(web_);
    webPort_ = Spin(web, "SE_Port_WebServ_svg", 0, kPortMax, 80);
    wForm->addRow(U8("Порт Web-сервера"), webPort_);
    startPage_ = Named(new QComboBox(web), "CB_first_sheme");
    startPage_->setEditable(true);
    wForm->addRow(U8("Начальная страница"), startPage_);
    uploadLabel_ = new QLabel(U8("Пароль для удаленной загрузки конфигурации"), web);
    uploadPassword_ = Named(new QLineEdit(web), "MaskEdit_pwd_upload_c");
    uploadPassword_->setEchoMode(QLineEdit::Password);
    wForm->addRow(uploadLabel_, uploadPassword_);
    restart_ = Spin(web, "SE_povtor_restart", 0, 1000000, 0);
    restart_->setVisible(false);

    auto* arch = new QGroupBox(U8("Интервал архивирования в файл"), this);
    auto* aForm = new QFormLayout(arch);
    period_ = Named(new QComboBox(arch), "CB_Arch_Zn_period");
    period_->setEditable(true);
    period_->addItems({"1", "2", "3", "4", "5", "10", "15", "20", "30"});
    aForm->addRow(U8("Значение"), period_);
    unit_ = Named(new QComboBox(arch), "CB_Arch_Ed_Perid");
    unit_->addItems({U8("Секунды"), U8("Минуты"), U8("Часы")});
    aForm->addRow(U8("Каких единиц"), unit_);

    auto* buttons = OkCancel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(opc);
    layout->addWidget(web);
    layout->addWidget(arch);
    layout->addWidget(buttons);
}

void TReshetka::Load() {
    core::Read_load_ini_OPC();
    const core::TLoadIniOPC& opc = core::Load_ini_OPC();
    advice_->setChecked(opc.AdviceCallback);
    data_->setChecked(opc.DataCallback);
    readSync_->setChecked(opc.ReadSynchronously);
    updateRate_->setValue(opc.OPCUpdateRate);
    // Hidden, so what load.ini held goes back unchanged.
    extendedLog_->setChecked(opc.RashirenLog);

    const core::TProjectSettings& ps = core::ProjectSettings();
    diagWeb_->setChecked(ps.Diag_web_enabled);
    diagPort_->setValue(ps.Diag_web_port);
    web_->setChecked(ps.Main_web_enabled);
    webPort_->setValue(ps.Main_web_port);
    period_->setCurrentText(QString::number(ps.File_history_period));
    unit_->setCurrentIndex(ps.File_history_unit >= 0 && ps.File_history_unit <= 2 ? ps.File_history_unit : 0);
    uploadPassword_->setText(U8(ps.Config_upload_password));
    restart_->setValue(ps.Restart_interval_hours);
    startPage_->clear();
    startPage_->addItems(Items(Start_page_items(core::Store())));
    startPage_->setCurrentText(U8(ps.Web_start_page));
    uploadLabel_->setVisible(false);
    uploadPassword_->setVisible(false);
}

bool TReshetka::Store() {
    core::TLoadIniOPC opc;
    opc.AdviceCallback = advice_->isChecked();
    opc.DataCallback = data_->isChecked();
    opc.ReadSynchronously = readSync_->isChecked();
    opc.OPCUpdateRate = updateRate_->value();
    opc.RashirenLog = extendedLog_->isChecked();
    try {
        core::Write_load_ini_OPC(opc);
    } catch (const plat::EIniFileException& e) {
        dialogs_.Error(std::string("Ошибка записи load.ini: ") + e.what());
        return false;
    }
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Diag_web_enabled = diagWeb_->isChecked();
    ps.Diag_web_port = diagPort_->value();
    ps.Main_web_enabled = web_->isChecked();
    ps.Main_web_port = webPort_->value();
    ps.Web_start_page = startPage_->currentText().toStdString();
    ps.File_history_period = Int_or(period_->currentText().toStdString(), 10);
    ps.File_history_unit = unit_->currentIndex();
    ps.Config_upload_password = uploadPassword_->text().toStdString();
    ps.Restart_interval_hours = restart_->value();
    ConfState().MarkChanged();
    return true;
}

void TReshetka::accept() {
    Store();
    QDialog::accept();
}

void Edit_environment_settings(TReshetka& dlg) {
    dlg.Load();
    dlg.exec();
}

}  // namespace tarvik::conf

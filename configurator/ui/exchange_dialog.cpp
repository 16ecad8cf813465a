#include "configurator/ui/exchange_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <climits>

#include "configurator/model/conf_state.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/mb_window.h"
#include "configurator/ui/ui_text.h"
#include "configurator/ui/users_tab.h"
#include "modbus/modbus_cfg.h"
#include "modbus/model.h"

namespace tarvik::conf {

Tdlg_upload_conf::Tdlg_upload_conf(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg_upload_conf"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    address_ = Named(new QLineEdit(this), "Ed_IP_addr1");
    port_ = Spin(this, "SE_port", INT_MIN, INT_MAX, kDefaultExchangePort);
    password_ = Named(new QLineEdit(this), "MaskEdit_pwd_up");
    password_->setEchoMode(QLineEdit::Password);
    login_ = Named(new QLineEdit(this), "Ed_login_upl");
    login_->hide();
    form->addRow(U8("IP-адрес"), address_);
    form->addRow(U8("порт"), port_);
    form->addRow(U8("Пароль"), password_);
    layout->addLayout(form);
    layout->addWidget(login_);
    layout->addWidget(OkCancel(this));
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

void Tdlg_upload_conf::Show(const std::string& caption, const TExchangeSettings& settings,
                            const std::string& password) {
    setWindowTitle(U8(caption));
    address_->setText(U8(settings.address));
    port_->setValue(settings.port);
    login_->setText(U8(settings.login));
    password_->setText(U8(password));
}

void Tdlg_upload_conf::Take(TExchangeSettings& settings, std::string& password) const {
    settings.address = address_->text().trimmed().toStdString();
    settings.port = port_->value();
    settings.login = login_->text().toStdString();
    password = password_->text().toStdString();
}

TExchangeCommands::TExchangeCommands(TMainWindow& window, TOPCForm* modbus)
    : QObject(&window),
      window_(window),
      modbus_(modbus),
      dialog_(new Tdlg_upload_conf(&window)),
      exchange_(ConfState().home) {
    ExecDialog = [](Tdlg_upload_conf& dlg) { return dlg.exec() == QDialog::Accepted; };
    for (const char* name : {"ToolButton44", "N18"}) window_.SetCommand(QString::fromLatin1(name), [this] { Read(); });
    for (const char* name : {"ToolButton45", "N19"}) window_.SetCommand(QString::fromLatin1(name), [this] { Write(); });
}

namespace {

TExchangeDialog DialogOf(TExchangeCommands& commands) {
    return [&commands](const std::string& caption, TExchangeSettings& settings, std::string& password) {
        commands.Dialog().Show(caption, settings, password);
        if (!commands.ExecDialog(commands.Dialog())) return false;
        commands.Dialog().Take(settings, password);
        return true;
    };
}

}  // namespace

void TExchangeCommands::Read() {
    RunCommand(window_.Dialogs(),
               [this] { exchange_.ReadConfigurationFromDevice(DialogOf(*this), window_.Dialogs(), [this] { Reread(); }); });
}

void TExchangeCommands::Write() {
    if (!window_.SaveProject(true, false)) return;
    RunCommand(window_.Dialogs(), [this] { exchange_.WriteConfigurationToDevice(DialogOf(*this), window_.Dialogs()); });
}

void TExchangeCommands::Reread() {
    const std::string damage = ReloadProject();
    window_.FillTagGrid();
    window_.RefreshLists();
    if (auto* users = window_.findChild<TUsersTab*>()) users->Forget();
    if (modbus_) {
        const std::string partial = modbus_->Devices().Load();
        modbus_->Refresh_ListBox();
        if (!partial.empty()) window_.Dialogs().Error(partial);
    } else {
        modbus::MB().Reset();
        modbus::Load_Modbus_cfg(ConfState().home / "Modbus.cfg");
    }
    if (!damage.empty()) window_.Dialogs().Error(damage);
    ConfState().MarkSaved();
}

TExchangeCommands* InstallProjectExchange(TMainWindow& window, TOPCForm* modbus) {
    return new TExchangeCommands(window, modbus);
}

}  // namespace tarvik::conf

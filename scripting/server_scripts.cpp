#include "scripting/server_scripts.h"

#include "core/notify/email_sender.h"
#include "core/notify/sms_thread.h"
#include "core/project/project_settings.h"
#include "platform/platform_ini.h"
#include "scripting/library/serial_functions.h"
#include "scripting/library/socket_functions.h"

namespace tarvik::scripting {

TRunLimits ConfiguredRunLimits() {
    TRunLimits limits;
    limits.run = plat::ScriptRunLimitMs();
    return limits;
}

void TServerScripts::PreparePascalScripts() {
    ps_.Frame().SetLimits(ConfiguredRunLimits());
    ps_.PreparePascalScripts();
}

void TServerScripts::PrepareLuaScripts() {
    lua_.Frame().SetLimits(ConfiguredRunLimits());
    lua_.PrepareLuaScripts();
}

void TServerScripts::PrepareDwsScripts() {
    TRunLimits limits = ConfiguredRunLimits();
    dws_.Frame().SetLimits(limits);
    dws_.PrepareDwsScripts();
}

void TServerScripts::FreeDwsScripts() {
    dws_.FreeDwsScripts();
    library::CloseScriptSockets();
    library::CloseScriptComPorts();
}

core::TScriptDiag TServerScripts::Diagnostics() const {
    core::TScriptDiag diag;
    diag.script_thread_main_lifebit = dws_.Frame().Passes();
    diag.CurrentNumScript_thread_main = dws_.Frame().CurrentScript();
    return diag;
}

void TServerScripts::StartSmsThread() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    core::TSmsSettings sms;
    sms.enabled = ps.Sms_enabled;
    sms.port = ps.Sms_port;
    sms.speed = ps.Sms_speed;
    sms.timeout = ps.Sms_timeout;
    sms.change_mode = ps.Sms_change_mode;
    core::StartSmsThread(sms);
}

void TServerScripts::StopSmsThread() {
    core::StopSmsThread();
    core::WaitEmailSenders();
}

void TServerScripts::StartEmailSender(const TEmail& email) {
    core::TEmailMessage m;
    m.smtp_server_t = email.smtp_server;
    m.smtp_port_t = email.port;
    m.Real_From_AddressEmail_t = email.login;
    m.password_t = email.password;
    m.From_Address_t = email.from_address;
    m.From_Name_t = email.from_name;
    m.Recipient_EMailAddress_t = email.recipients;
    m.Message_Subject_t = email.subject;
    m.Body_Text_t = email.body;
    m.SSL_use_t = email.use_tls;
    core::StartEmailSender(m);
}

bool TServerScripts::QueueSmsMessage(const std::string& phone, const std::string& message) {
    return core::QueueSmsMessage(phone, message);
}

}  // namespace tarvik::scripting

#include "core/service/shell_calls.h"

#include <syslog.h>
#include <systemd/sd-daemon.h>

#include <string>

#include "core/project/project_file.h"
#include "core/service/service.h"
#include "core/service/services.h"
#include "platform/logfile.h"

namespace tarvik::core {

void TShellCalls::Read_project_file() {
    core::Read_project_file();
}

void TShellCalls::CreateOpcConnections() {
    Services().links->CreateOpcConnections();
}

// sd_notify does nothing when NOTIFY_SOCKET is not set, so these are harmless outside systemd.
void TShellCalls::ReportReady() {
    sd_notify(0, "READY=1\nSTATUS=Сервис запущен");
}

void TShellCalls::ReportStatus(std::string_view status) {
    std::string message = "STATUS=";
    message += status;
    sd_notify(0, message.c_str());
}

void TShellCalls::ReportStopping() {
    sd_notify(0, "STOPPING=1");
}

void TShellCalls::EventLogInfo(std::string_view text) {
    openlog(kServiceName, LOG_PID, LOG_DAEMON);
    plat::Journal(text);
}

}  // namespace tarvik::core

// Routines of the core that the shell calls and whose own work is not built yet. Each one keeps
// the shell's side of its contract; the code that builds a routine removes it from this file.
#include <string>

#include "core/service.h"
#include "core/shell_calls.h"
#include "platform/logfile.h"

namespace tarvik::core {

void Start_all_subsystems(Ttarvikscada& service) {
    (void)service;
    plat::LogToFile("Полный запуск ", "log_service.txt");
}

void Stop_all_subsystems(Ttarvikscada& service) {
    service.ReadOPC_WD.SetEnabled(false);
    service.Timer1.SetEnabled(false);
    service.TimerShow.SetEnabled(false);
    service.TimerCommand.SetEnabled(false);
    plat::LogToFile("Сервис остановлен", "log_service.txt");
}

void Create_client_threads() {}
void Start_svg_create_thread() {}
void Second_tick_OPC() {}
void DeleteOPC() {}
void Timer1_work() {}

}  // namespace tarvik::core

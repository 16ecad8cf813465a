// Routines of the core that the shell calls and whose own work is not built yet. Each one keeps
// the shell's side of its contract; the code that builds a routine removes it from this file.
#include <string>

#include "core/alarms.h"
#include "core/archive_writers.h"
#include "core/history_files.h"
#include "core/service.h"
#include "core/shell_calls.h"
#include "core/sql_threads.h"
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

// Alarms and history files.
void Update_Alarms() {}
void Write_history_periodic() {}

// Archive databases and SQL threads.
void Start_archive_threads() {}
void Stop_archive_threads() {}
void Start_SQL_threads() {}
void Stop_SQL_threads() {}

}  // namespace tarvik::core

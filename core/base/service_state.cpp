#include "core/base/service_state.h"

#include <string>

#include "platform/exception_log.h"
#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/logfile.h"

namespace tarvik::core {

void TShellState::Reset() {
    savelog = false;
    Main_life_counter = 0;
    Timer1_running = false;
    Last_watchdog_run = 0;
    OPC_restart_request = false;
}

TShellState& Shell() {
    static TShellState state;
    return state;
}

bool Read_load_ini_savelog() {
    try {
        plat::TIniFile ini(plat::HomePath("load.ini"));
        return ini.ReadBool("savelog", "savelog", false);
    } catch (...) {
        return false;
    }
}

void LogToFile3(std::string_view st, std::string_view fname) {
    plat::LogToFile(st, fname);
}

void ApplicationEvents1Exception(const char* where, const std::exception* e) {
    (void)where;
    if (e)
        plat::LogExceptionLine("error_s.log", e->what(), plat::ExceptionClassName(*e));
    else
        plat::LogExceptionLine("error_s.log", "", "unknown");
}

std::string CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace tarvik::core

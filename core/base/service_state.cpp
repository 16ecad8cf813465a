#include "core/base/service_state.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/logfile.h"

namespace tarvik::core {
namespace {

std::string ClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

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
    std::string line = rtl::DateTimeToStr(rtl::Now()) + ": ";
    if (e) {
        line += e->what();
        line += " . Class Name = " + ClassName(*e);
    } else {
        line += " . Class Name = unknown";
    }
    plat::AppendLogLine("error_s.log", line);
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

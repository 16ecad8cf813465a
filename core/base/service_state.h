// Process-wide values of the service shell, and its two log writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

struct TShellState {
    // Key "savelog" of load.ini: switches on the extra trace lines of the whole core.
    std::atomic<bool> savelog{false};
    // Passes of the service loop; shown by the diagnostic pages.
    std::atomic<std::int32_t> Main_life_counter{0};
    // Timer1's enabled state, refreshed every 40 passes; shown by the diagnostic pages.
    std::atomic<bool> Timer1_running{false};
    // When the service loop last ran the lock watchdog. Main thread only.
    rtl::TDateTime Last_watchdog_run = 0;
    // Set by the OPC DA glue when a lost server answers again; the loop rebuilds the OPC DA client.
    std::atomic<bool> OPC_restart_request{false};

    void Reset();
};

TShellState& Shell();

// Bit mask of the IEC library's log option word that savelog switches on.
constexpr std::uint32_t kIecLogAllOptions = 0xFFFFF;

// The Boolean key "savelog" of section "savelog" of load.ini in the home folder, default false.
bool Read_load_ini_savelog();

// "<date time> <st>" appended to fname in the home folder; failures are ignored.
void LogToFile3(std::string_view st, std::string_view fname);

// The last-resort exception hook: "<date time>: <message> . Class Name = <class>" to error_s.log.
// `e` is null for an exception that is no std::exception.
void ApplicationEvents1Exception(const char* where, const std::exception* e);

// The text of the exception being handled (call inside a catch block).
std::string CurrentExceptionMessage();

// One guarded step of the start and stop sequences: an exception is logged to log_service.txt as
// the step's text followed by its message, and the sequence goes on.
template <class Fn>
void Guarded(const char* text, Fn&& step) {
    try {
        step();
    } catch (...) {
        plat::LogToFile(text + CurrentExceptionMessage(), "log_service.txt");
    }
}

}  // namespace tarvik::core

// The once-a-second work of Timer1 on the main thread.
#include <cstdint>

#include "core/base/start_stop_flags.h"
#include "core/consumers/alarms.h"
#include "core/consumers/history_files.h"
#include "core/project/project_settings.h"
#include "core/service/shell_calls.h"
#include "core/service/tag_preparation.h"
#include "core/values/change_handler.h"
#include "core/values/lock_watchdog.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

// The period used when the project gives none.
constexpr std::int32_t kDefaultHistoryPeriod = 10;

bool Periodic_history_due(std::int32_t unit, std::int32_t period32, int hour, int min, int sec) {
    // A negative period counts as its size, so the file is still written.
    const std::int64_t period = period32 < 0 ? -static_cast<std::int64_t>(period32) : period32;
    if (period == 0) return false;
    switch (unit) {
        case 0: return sec % period == 0;
        case 1: return min % period == 0 && sec == 0;
        case 2: return hour % period == 0 && min == 0 && sec == 0;
        default: return false;
    }
}

void Timer1_work() {
    Timer1_stamp = rtl::Now();
    Timer1_step = 1;
    Update_Alarms();
    Timer1_step = 2;
    Release_debounced_values();
    Timer1_step = 3;
    Check_crit_sections();
    Timer1_step = 4;
    if (!File_history_any) return;
    TProjectSettings& ps = ProjectSettings();
    if (ps.File_history_period == 0) ps.File_history_period = kDefaultHistoryPeriod;
    int hour = 0, min = 0, sec = 0, msec = 0;
    rtl::DecodeTime(rtl::Now(), hour, min, sec, msec);
    const std::int32_t unit = ps.File_history_unit;
    if (unit == 0 && Periodic_history_due(0, ps.File_history_period, hour, min, sec)) Write_history_periodic();
    Timer1_step = 5;
    if (unit == 1 && Periodic_history_due(1, ps.File_history_period, hour, min, sec)) Write_history_periodic();
    Timer1_step = 6;
    if (unit == 2 && Periodic_history_due(2, ps.File_history_period, hour, min, sec)) Write_history_periodic();
}

}  // namespace tarvik::core

// The watchdog of the per-tag locks: at most once a minute it frees every lock held longer
// than 30 s and writes both events to "crit_sect.txt".
#pragma once

#include "platform/rtl/datetime.h"

namespace tarvik::core {

constexpr rtl::TDateTime kLockWatchdogAge = 30 * rtl::kOneSecond;

void Check_crit_sections();

// Replaces the clock of the per-tag locks (tests); nullptr restores the monotonic clock.
void SetTagLockClock(rtl::TDateTime (*clock)());
void Reset_lock_watchdog();  // forgets the last scan (start of the service, tests)

}  // namespace tarvik::core

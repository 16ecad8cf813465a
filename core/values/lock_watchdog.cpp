#include "core/values/lock_watchdog.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/store/store.h"
#include "platform/logfile.h"

namespace tarvik::core {
namespace {

// The service loop and Timer1 both run the watchdog; both are on the main thread, the mutex
// keeps a direct caller on another thread safe too.
std::mutex gWatchdogMutex;
rtl::TDateTime Last_lock_check = 0;

std::atomic<rtl::TDateTime (*)()> gTagLockClock{nullptr};

}  // namespace

rtl::TDateTime TagLockClock() {
    const auto clock = gTagLockClock.load(std::memory_order_relaxed);
    return clock ? clock() : plat::TLeaseLock::MonotonicDays();
}

void SetTagLockClock(rtl::TDateTime (*clock)()) {
    gTagLockClock.store(clock);
}

void Check_crit_sections() {
    std::lock_guard lock(gWatchdogMutex);
    const rtl::TDateTime now = rtl::Now();
    if (now <= Last_lock_check + rtl::kOneMinute) return;
    Last_lock_check = now;
    TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        Tx2& tag = store.Tags[n];
        // The age is measured on the lock's own clock, and the test and the release are one step,
        // so a lock taken again meanwhile is never freed.
        if (!tag.section_tx.ForceReleaseIfOlderThan(kLockWatchdogAge)) continue;
        const std::string name = tag.perem.Get();
        plat::LogToFileMsNoLock(" Обнаружена несброшенная критическая секция " + name, "crit_sect.txt");
        plat::LogToFileMsNoLock(" сброшена критическая секция " + name, "crit_sect.txt");
    }
}

void Reset_lock_watchdog() {
    std::lock_guard lock(gWatchdogMutex);
    Last_lock_check = 0;
}

}  // namespace tarvik::core

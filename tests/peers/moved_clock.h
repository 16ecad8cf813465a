// A clock that tests set (rtl::SetNowSource(&TMovedClock::Now)); it runs on from each setting at
// the real pace.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/rtl/datetime.h"

namespace tarvik::peers {

class TMovedClock {
  public:
    static void Set(rtl::TDateTime at) {
        std::lock_guard lock(mutex_);
        anchor_ = at;
        since_ = std::chrono::steady_clock::now();
    }
    static rtl::TDateTime Now() {
        std::lock_guard lock(mutex_);
        const std::chrono::duration<double> run = std::chrono::steady_clock::now() - since_;
        return anchor_ + run.count() / rtl::kSecsPerDay;
    }

  private:
    static inline std::mutex mutex_;
    static inline rtl::TDateTime anchor_ = 0;
    static inline std::chrono::steady_clock::time_point since_;
};

}  // namespace tarvik::peers

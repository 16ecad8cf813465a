#include "platform/lease_lock.h"

#include <chrono>

namespace tarvik::plat {

namespace {
// Waiters look at the clock this often, so a lease that ages while they wait is noticed.
constexpr std::chrono::milliseconds kPollSlice{5};
}  // namespace

TLeaseLock::TLeaseLock(TClock clock) : clock_(clock) {}

rtl::TDateTime TLeaseLock::ClockNow() const { return clock_ ? clock_() : rtl::Now(); }

TLeaseLock::TToken TLeaseLock::TakeLocked() {
  current_ = next_++;
  takenAt_ = ClockNow();
  return current_;
}

TLeaseLock::TToken TLeaseLock::Acquire(rtl::TDateTime takeOverAge) {
  std::unique_lock lock(mutex_);
  while (current_ != kNoLease) {
    if (takeOverAge > 0 && ClockNow() - takenAt_ > takeOverAge) break;  // stale lease
    freed_.wait_for(lock, kPollSlice);
  }
  return TakeLocked();
}

TLeaseLock::TToken TLeaseLock::TryAcquire() {
  std::lock_guard lock(mutex_);
  return current_ == kNoLease ? TakeLocked() : kNoLease;
}

bool TLeaseLock::Release(TToken token) {
  {
    std::lock_guard lock(mutex_);
    if (token == kNoLease || token != current_) return false;
    current_ = kNoLease;
  }
  freed_.notify_one();
  return true;
}

bool TLeaseLock::ForceReleaseIfOlderThan(rtl::TDateTime age) {
  {
    std::lock_guard lock(mutex_);
    if (current_ == kNoLease || !(ClockNow() - takenAt_ > age)) return false;
    current_ = kNoLease;
  }
  freed_.notify_one();
  return true;
}

bool TLeaseLock::IsHeld() const {
  std::lock_guard lock(mutex_);
  return current_ != kNoLease;
}

rtl::TDateTime TLeaseLock::TakenAt() const {
  std::lock_guard lock(mutex_);
  return takenAt_;
}

}  // namespace tarvik::plat

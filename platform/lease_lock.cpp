#include "platform/lease_lock.h"

#include <unistd.h>

#include <chrono>

namespace tarvik::plat {

namespace {
// Waiters look at the clock this often, so a lease that ages while they wait is noticed.
constexpr std::chrono::milliseconds kPollSlice{5};

// The system thread id of the caller, asked of the kernel once per thread.
std::int64_t ThisThreadId() {
  thread_local const std::int64_t id = gettid();
  return id;
}
}  // namespace

TLeaseLock::TLeaseLock(TClock clock) : clock_(clock) {}

rtl::TDateTime TLeaseLock::MonotonicDays() {
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceStart).count() / rtl::kSecsPerDay;
}

rtl::TDateTime TLeaseLock::ClockNow() const { return clock_ ? clock_() : MonotonicDays(); }

TLeaseLock::TToken TLeaseLock::TakeLocked() {
  current_ = next_++;
  leaseStart_ = ClockNow();
  takenAt_ = rtl::Now();
  owner_ = ThisThreadId();
  return current_;
}

TLeaseLock::TToken TLeaseLock::Acquire(rtl::TDateTime takeOverAge, bool* tookOver) {
  std::unique_lock lock(mutex_);
  if (tookOver) *tookOver = false;
  while (current_ != kNoLease) {
    if (takeOverAge > 0 && ClockNow() - leaseStart_ > takeOverAge) {  // stale lease
      if (tookOver) *tookOver = true;
      break;
    }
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
    owner_ = 0;
  }
  freed_.notify_one();
  return true;
}

bool TLeaseLock::ForceReleaseIfOlderThan(rtl::TDateTime age) {
  {
    std::lock_guard lock(mutex_);
    if (current_ == kNoLease || !(ClockNow() - leaseStart_ > age)) return false;
    current_ = kNoLease;
    owner_ = 0;
  }
  freed_.notify_one();
  return true;
}

bool TLeaseLock::IsHeld() const {
  std::lock_guard lock(mutex_);
  return current_ != kNoLease;
}

bool TLeaseLock::Holds(TToken token) const {
  std::lock_guard lock(mutex_);
  return token != kNoLease && token == current_;
}

rtl::TDateTime TLeaseLock::TakenAt() const {
  std::lock_guard lock(mutex_);
  return takenAt_;
}

std::int64_t TLeaseLock::Owner() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

}  // namespace tarvik::plat

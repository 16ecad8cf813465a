// A lock held as a lease: it records who took it and when, and a lock held too long may be taken
// over by a waiter or freed by a watchdog on another thread. A holder whose lease was taken over
// releases nothing: its Release leaves the new holder's lock intact.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/rtl/datetime.h"

namespace tarvik::plat {

class TLeaseLock {
 public:
  using TClock = rtl::TDateTime (*)();
  using TToken = std::uint64_t;  // identifies one lease; 0 is never a valid lease
  static constexpr TToken kNoLease = 0;

  // The clock measures the age of a lease, in days. nullptr uses a monotonic clock
  // (MonotonicDays), so wall-clock steps (daylight saving, NTP, rtl::SetNowSource) neither
  // freeze nor hasten take-over. Tests pass their own clock to drive ages.
  explicit TLeaseLock(TClock clock = nullptr);
  TLeaseLock(const TLeaseLock&) = delete;
  TLeaseLock& operator=(const TLeaseLock&) = delete;

  // Waits for the lock; a lease older than takeOverAge (days) is taken over. takeOverAge <= 0
  // waits without taking over. Waiting polls in short real-time slices so that the clock's
  // progress is noticed even when the clock is not real.
  // `tookOver` (when given) tells whether a stale lease was taken over.
  TToken Acquire(rtl::TDateTime takeOverAge, bool* tookOver = nullptr);
  // Takes the lock when it is free; kNoLease otherwise.
  TToken TryAcquire();
  // Ends the lease. False (and nothing changes) when the lease is no longer the current one.
  bool Release(TToken token);
  // Frees the lock when it is held and was taken more than `age` days ago; true when freed.
  bool ForceReleaseIfOlderThan(rtl::TDateTime age);

  bool IsHeld() const;
  // True while `token` is the lease that holds the lock (not released, not taken over).
  bool Holds(TToken token) const;
  // The local date-time (rtl::Now) at which the lock was last taken; 0 before the first time.
  // For logs; ages are measured on the lease clock, not with this.
  rtl::TDateTime TakenAt() const;
  // The system thread id (as `ps -L` and gdb show it) of the holder; 0 while the lock is free.
  // For diagnostics.
  std::int64_t Owner() const;

  // Steady time in days since an arbitrary start: the default lease clock.
  static rtl::TDateTime MonotonicDays();

 private:
  rtl::TDateTime ClockNow() const;
  TToken TakeLocked();  // mutex_ held

  TClock clock_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  TToken current_ = kNoLease;  // the lease that holds the lock, kNoLease when free
  TToken next_ = 1;
  rtl::TDateTime leaseStart_ = 0;  // on the lease clock
  rtl::TDateTime takenAt_ = 0;     // wall clock, for logs
  std::int64_t owner_ = 0;
};

}  // namespace tarvik::plat

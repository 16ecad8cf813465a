// A lock held as a lease: it records when it was taken, and a lock held too long may be taken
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

  // The clock gives the lease times (days); nullptr uses rtl::Now.
  explicit TLeaseLock(TClock clock = nullptr);
  TLeaseLock(const TLeaseLock&) = delete;
  TLeaseLock& operator=(const TLeaseLock&) = delete;

  // Waits for the lock; a lease older than takeOverAge (days) is taken over. takeOverAge <= 0
  // waits without taking over. Waiting polls in short real-time slices so that the clock's
  // progress is noticed even when the clock is not real.
  TToken Acquire(rtl::TDateTime takeOverAge);
  // Takes the lock when it is free; kNoLease otherwise.
  TToken TryAcquire();
  // Ends the lease. False (and nothing changes) when the lease is no longer the current one.
  bool Release(TToken token);
  // Frees the lock when it is held and was taken more than `age` days ago; true when freed.
  bool ForceReleaseIfOlderThan(rtl::TDateTime age);

  bool IsHeld() const;
  rtl::TDateTime TakenAt() const;  // when the lock was last taken; 0 before the first time

 private:
  rtl::TDateTime ClockNow() const;
  TToken TakeLocked();  // mutex_ held

  TClock clock_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  TToken current_ = kNoLease;  // the lease that holds the lock, kNoLease when free
  TToken next_ = 1;
  rtl::TDateTime takenAt_ = 0;
};

}  // namespace tarvik::plat

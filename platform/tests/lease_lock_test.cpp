#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/lease_lock.h"

namespace tarvik::plat {
namespace {

using namespace std::chrono_literals;

std::atomic<double> g_now{45000.0};
rtl::TDateTime FakeNow() { return g_now.load(); }
void Advance(double seconds) { g_now = g_now.load() + seconds * rtl::kOneSecond; }

constexpr rtl::TDateTime kTakeOver = 2 * rtl::kOneSecond;
constexpr rtl::TDateTime kWatchdog = 30 * rtl::kOneSecond;

// Waits (bounded) until the flag is set.
bool WaitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 400 && !flag; ++i) std::this_thread::sleep_for(5ms);
  return flag;
}

TEST(LeaseLockTest, OverstayingHolderLosesTheLockAndItsLateReleaseChangesNothing) {
  TLeaseLock lock(&FakeNow);
  const auto first = lock.Acquire(kTakeOver);
  const double takenFirst = lock.TakenAt();
  std::atomic<bool> got{false};
  TLeaseLock::TToken second = TLeaseLock::kNoLease;
  std::thread waiter([&] {
    second = lock.Acquire(kTakeOver);
    got = true;
  });

  std::this_thread::sleep_for(30ms);
  Advance(1.5);  // a fresh lease is not taken over early
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got);

  Advance(1.0);  // now held 2.5 s
  EXPECT_TRUE(WaitFor(got));
  waiter.join();
  EXPECT_NE(second, first);
  EXPECT_GT(lock.TakenAt(), takenFirst);

  EXPECT_FALSE(lock.Release(first));  // the old holder's release leaves the new lease intact
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(lock.TryAcquire(), TLeaseLock::kNoLease);
  EXPECT_TRUE(lock.Release(second));
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_FALSE(lock.Release(second));
}

TEST(LeaseLockTest, WaiterWithoutTakeOverWaitsForTheRelease) {
  TLeaseLock lock(&FakeNow);
  const auto first = lock.Acquire(kTakeOver);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    lock.Release(lock.Acquire(0));
    got = true;
  });
  Advance(100);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got);
  EXPECT_TRUE(lock.Release(first));
  EXPECT_TRUE(WaitFor(got));
  waiter.join();
}

TEST(LeaseLockTest, WatchdogFreesOnlyALockHeldOverItsAge) {
  TLeaseLock lock(&FakeNow);
  const auto holder = lock.Acquire(kTakeOver);
  const double taken = lock.TakenAt();
  EXPECT_EQ(taken, g_now.load());
  Advance(29);
  EXPECT_FALSE(lock.ForceReleaseIfOlderThan(kWatchdog));
  EXPECT_TRUE(lock.IsHeld());
  Advance(2);
  EXPECT_TRUE(lock.ForceReleaseIfOlderThan(kWatchdog));
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(lock.TakenAt(), taken);  // the time it was last taken stays
  EXPECT_FALSE(lock.ForceReleaseIfOlderThan(kWatchdog));
  EXPECT_FALSE(lock.Release(holder));

  const auto next = lock.TryAcquire();
  EXPECT_NE(next, TLeaseLock::kNoLease);
  EXPECT_TRUE(lock.Release(next));
}

}  // namespace
}  // namespace tarvik::plat

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "platform/lease_lock.h"
#include "tests/peers/wait.h"

namespace tarvik::plat {
namespace {

using namespace std::chrono_literals;

std::atomic<double> g_now{45000.0};
rtl::TDateTime FakeNow() { return g_now.load(); }
void Advance(double seconds) { g_now = g_now.load() + seconds * rtl::kOneSecond; }

constexpr rtl::TDateTime kTakeOver = 2 * rtl::kOneSecond;
constexpr rtl::TDateTime kWatchdog = 30 * rtl::kOneSecond;

// Waits (bounded, generous) until the flag is set.
bool WaitFor(const std::atomic<bool>& flag) {
  return peers::WaitUntil([&flag] { return flag.load(); });
}

TEST(LeaseLockTest, OverstayingHolderLosesTheLockAndItsLateReleaseChangesNothing) {
  TLeaseLock lock(&FakeNow);
  const auto first = lock.Acquire(kTakeOver);
  EXPECT_EQ(lock.Owner(), gettid());
  std::atomic<bool> got{false};
  TLeaseLock::TToken second = TLeaseLock::kNoLease;
  std::int64_t waiterId = 0;
  bool tookOver = false;
  std::thread waiter([&] {
    waiterId = gettid();
    second = lock.Acquire(kTakeOver, &tookOver);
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
  EXPECT_TRUE(tookOver);
  EXPECT_EQ(lock.Owner(), waiterId);  // the lease now names the thread that took it over
  EXPECT_FALSE(lock.Holds(first));     // the old holder can tell that its lease is gone
  EXPECT_TRUE(lock.Holds(second));

  EXPECT_FALSE(lock.Release(first));  // the old holder's release leaves the new lease intact
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(lock.TryAcquire(), TLeaseLock::kNoLease);
  EXPECT_TRUE(lock.Release(second));
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(lock.Owner(), 0);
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

// A fixed wall clock that a test moves by whole steps, as NTP or a daylight-saving change would.
std::atomic<double> g_wall{45000.5};
rtl::TDateTime FakeWall() { return g_wall.load(); }

struct WallClockGuard {
  WallClockGuard() { rtl::SetNowSource(&FakeWall); }
  ~WallClockGuard() { rtl::SetNowSource(nullptr); }
};

TEST(LeaseLockTest, DefaultClockIgnoresWallClockStepsAndTakenAtIsWallTime) {
  WallClockGuard wall;
  TLeaseLock lock;
  const auto holder = lock.Acquire(kTakeOver);
  EXPECT_EQ(lock.TakenAt(), g_wall.load());  // logs get the local date-time

  g_wall = g_wall.load() + rtl::kOneHour;  // a step forward does not age the lease
  EXPECT_FALSE(lock.ForceReleaseIfOlderThan(kWatchdog));
  EXPECT_EQ(lock.TryAcquire(), TLeaseLock::kNoLease);

  g_wall = g_wall.load() - 2 * rtl::kOneHour;  // nor does a frozen or stepped-back wall clock stop it
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(lock.ForceReleaseIfOlderThan(20.0 / rtl::kMSecsPerDay));
  EXPECT_FALSE(lock.Release(holder));
}

TEST(LeaseLockTest, WaiterTakesOverAfterTheAgeOnTheDefaultClockWhileTheWallClockStandsStill) {
  WallClockGuard wall;
  TLeaseLock lock;
  lock.Acquire(kTakeOver);
  const auto second = lock.Acquire(50.0 / rtl::kMSecsPerDay);  // returns once 50 ms have passed
  EXPECT_NE(second, TLeaseLock::kNoLease);
  EXPECT_TRUE(lock.Release(second));
}

}  // namespace
}  // namespace tarvik::plat

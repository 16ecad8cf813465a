#include "platform/mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/wait.h"

namespace tarvik::plat {
namespace {

using namespace std::chrono_literals;

// Runs the loop on the test's own thread; a watchdog stops it if a test hangs.
void RunFor(TMainLoop& loop, std::chrono::milliseconds limit) {
    TTimer watchdog(loop, static_cast<int>(limit.count()), [&] { loop.Stop(); });
    loop.Run();
}

struct Hooked {
    std::vector<std::string> reports;
    Hooked() {
        TMainLoop::SetExceptionHook([this](const char* where, const std::exception* e) {
            reports.push_back(std::string(where) + ": " + (e ? e->what() : "?"));
        });
    }
    ~Hooked() { TMainLoop::SetExceptionHook(nullptr); }
};

TEST(MainLoop, StopFromAnotherThreadEndsRunAndStopBeforeRunIsKept) {
    TMainLoop loop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        loop.Stop();
    });
    loop.Run();  // returns, although nothing was ever posted
    stopper.join();
    EXPECT_TRUE(loop.Stopped());
    EXPECT_FALSE(loop.Running());
    loop.Run();  // a stopped loop stays stopped
}

TEST(MainLoop, PostedWorkRunsOnTheLoopThreadAndExceptionsGoToTheHook) {
    Hooked hooked;
    TMainLoop loop;
    std::vector<int> order;
    loop.Post([&] { order.push_back(1); });
    loop.Post([] { throw std::runtime_error("bad step"); });
    loop.Post([&] {
        order.push_back(loop.IsLoopThread() ? 2 : -2);
        loop.Stop();
    });
    RunFor(loop, 20000ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(hooked.reports.size(), 1u);
    EXPECT_NE(hooked.reports[0].find("bad step"), std::string::npos);
    EXPECT_FALSE(loop.IsLoopThread());
}

TEST(MainLoop, CurrentIsSetDuringRun) {
    TMainLoop loop;
    EXPECT_EQ(TMainLoop::Current(), nullptr);
    TMainLoop* seen = nullptr;
    loop.Post([&] {
        seen = TMainLoop::Current();
        loop.Stop();
    });
    RunFor(loop, 20000ms);
    EXPECT_EQ(seen, &loop);
    EXPECT_EQ(TMainLoop::Current(), nullptr);
}

TEST(MainLoop, SynchronizeRunsOnTheLoopAndReturnsFalseOnceStopped) {
    TMainLoop loop;
    std::atomic<bool> onLoop{false};
    bool inside = false, afterStop = true, ran = false;
    std::thread worker([&] {
        peers::WaitUntil([&] { return loop.Running(); }, peers::kWaitBound, 1ms);
        inside = loop.Synchronize([&] { onLoop = loop.IsLoopThread(); });
        EXPECT_THROW(loop.Synchronize([] { throw std::runtime_error("back to caller"); }),
                     std::runtime_error);
        loop.Stop();
        afterStop = loop.Synchronize([&] { ran = true; });
    });
    RunFor(loop, 20000ms);
    worker.join();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(onLoop);
    EXPECT_FALSE(afterStop);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(loop.Synchronize([] {}));  // the loop is over
}

TEST(MainLoop, SynchronizeWaitingWhenTheLoopStopsIsReleased) {
    TMainLoop loop;
    std::atomic<bool> result{true};
    bool ran = false;
    std::thread worker;
    loop.Post([&] {
        // The loop thread is busy here, so the worker's call stays queued until Stop releases it.
        worker = std::thread([&] { result = loop.Synchronize([&] { ran = true; }); });
        std::this_thread::sleep_for(30ms);
        loop.Stop();
    });
    RunFor(loop, 20000ms);
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

// A call with a start limit is withdrawn while the loop is busy and never runs later; one that
// starts in time is waited for to its end, past the limit.
TEST(MainLoop, SynchronizeWithAStartLimitIsWithdrawnWhileTheLoopIsBusy) {
    TMainLoop loop;
    std::atomic<bool> inBusy{false}, busy{true};
    std::atomic<int> ran{0}, tries{0};
    std::atomic<bool> withdrawn{true}, finished{false};
    std::atomic<long long> waitedMs{0};
    loop.Post([&] {
        inBusy = true;
        peers::WaitUntil([&] { return !busy; }, peers::kWaitBound, 1ms);
    });
    std::thread worker([&] {
        peers::WaitUntil([&] { return inBusy.load(); }, peers::kWaitBound, 1ms);
        withdrawn = !loop.Synchronize([&] { ++ran; }, 50ms);
        busy = false;
        // However slowly the loop comes back, a call that started is waited for to its end.
        while (!finished && ++tries < 400) {
            const auto t0 = std::chrono::steady_clock::now();
            finished = loop.Synchronize([&] {
                std::this_thread::sleep_for(150ms);
                ++ran;
            }, 50ms);
            waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        }
        loop.Stop();
    });
    RunFor(loop, 20000ms);
    worker.join();
    EXPECT_TRUE(withdrawn);
    EXPECT_TRUE(finished);
    EXPECT_GE(waitedMs, 150);
    EXPECT_EQ(ran, 1);  // the withdrawn calls never ran
}

TEST(MainLoop, CloseSynchronizeReleasesAWaiterWhileTheLoopThreadIsBusy) {
    TMainLoop loop;
    std::atomic<bool> ran{false};
    std::atomic<bool> calling{false};
    bool released = false, result = true, lateResult = true, loopGoesOn = false;
    std::thread worker;
    loop.Post([&] {
        // The loop thread is busy here and then joins the worker, as stop-all joins its
        // threads: without CloseSynchronize this would wait for ever.
        std::promise<bool> done;
        auto finished = done.get_future();
        worker = std::thread([&, done = std::move(done)]() mutable {
            calling = true;
            done.set_value(loop.Synchronize([&] { ran = true; }));
        });
        peers::WaitUntil([&] { return calling.load(); }, peers::kWaitBound, 1ms);
        std::this_thread::sleep_for(20ms);  // let the call reach its wait
        loop.CloseSynchronize();
        released = finished.wait_for(10s) == std::future_status::ready;
        if (released) {
            result = finished.get();
            worker.join();
        }
        std::thread late([&] { lateResult = loop.Synchronize([&] { ran = true; }); });
        late.join();
    });
    loop.Post([&] {
        loopGoesOn = true;
        loop.Stop();
    });
    RunFor(loop, 20000ms);
    ASSERT_TRUE(released);
    EXPECT_FALSE(result);
    EXPECT_FALSE(lateResult);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(loopGoesOn);
    EXPECT_TRUE(loop.SynchronizeClosed());
    if (worker.joinable()) worker.detach();  // only after a failed assert
}

TEST(Timer, TicksRepeatedlyUntilDisabled) {
    TMainLoop loop;
    int ticks = 0;
    TTimer timer(loop, 10, [&] {
        if (++ticks == 5) loop.Stop();
    });
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 10);
    RunFor(loop, 20000ms);
    EXPECT_EQ(ticks, 5);
}

TEST(Timer, HandlerMayDisableAndReenableTimers) {
    TMainLoop loop;
    int a = 0, b = 0;
    TTimer other(
        loop, 10, [&] { ++b; }, false);
    TTimer self(loop, 10, [&] {});
    self.SetOnTimer([&] {
        ++a;
        if (a == 1) other.SetEnabled(true);
        if (a == 3) self.SetEnabled(false);  // stays off: no more ticks of its own
    });
    int afterOff = 0;
    other.SetOnTimer([&] {
        ++b;
        // Once `self` is off, `other` ticks five more times; `self` must stay silent meanwhile.
        if (!self.Enabled() && ++afterOff == 5) loop.Stop();
    });
    RunFor(loop, 20000ms);
    EXPECT_EQ(a, 3);
    EXPECT_FALSE(self.Enabled());
    EXPECT_EQ(afterOff, 5);
    EXPECT_GE(b, 5);
}

TEST(Timer, DisabledOrZeroIntervalNeverTicksAndOwnDestructionIsSafe) {
    TMainLoop loop;
    int disabled = 0, zero = 0, once = 0;
    TTimer off(
        loop, 5, [&] { ++disabled; }, false);
    TTimer none(loop, 0, [&] { ++zero; });
    auto* self = new TTimer(loop, 5, [] {});
    self->SetOnTimer([&] {
        ++once;
        delete self;
    });
    TTimer restarted(loop, 30000, [&] { loop.Stop(); });
    restarted.SetInterval(60);  // a new interval starts a fresh, shorter period
    const auto start = std::chrono::steady_clock::now();
    RunFor(loop, 60000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20000ms);
    EXPECT_EQ(disabled, 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(once, 1);
}

TEST(Timer, ThrowingHandlerIsReportedAndEveryTimerGoesOn) {
    Hooked hooked;
    TMainLoop loop;
    int bad = 0, good = 0;
    TTimer throwing(loop, 10, [&] {
        ++bad;
        throw std::runtime_error("tick failed");
    });
    TTimer counting(loop, 10, [&] {
        if (++good >= 3 && bad >= 3) loop.Stop();
    });
    RunFor(loop, 20000ms);
    EXPECT_GE(bad, 3);
    EXPECT_GE(good, 3);
    ASSERT_GE(hooked.reports.size(), 3u);
    EXPECT_EQ(hooked.reports[0], "TTimer: tick failed");
}

}  // namespace
}  // namespace tarvik::plat

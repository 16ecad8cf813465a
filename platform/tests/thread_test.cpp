#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/mainloop.h"
#include "tests/peers/wait.h"

namespace tarvik::plat {
namespace {

using namespace std::chrono_literals;

// A thread whose Execute is given by the test.
class TTestThread : public TThread {
  public:
    explicit TTestThread(std::function<void(TTestThread&)> body, std::atomic<bool>* destroyed = nullptr)
        : body_(std::move(body)), destroyed_(destroyed) {}
    ~TTestThread() override {
        Terminate();
        if (!FreeOnTerminate()) WaitFor();
        if (destroyed_) *destroyed_ = true;
    }
    using TThread::SetReturnValue;
    using TThread::Sleep;

  protected:
    void Execute() override { body_(*this); }

  private:
    std::function<void(TTestThread&)> body_;
    std::atomic<bool>* destroyed_;
};

using peers::WaitUntil;

TEST(Thread, RunsOnlyAfterStartAndTerminateEndsItsLoop) {
    std::atomic<int> rounds{0};
    TTestThread thread([&](TTestThread& self) {
        while (!self.Terminated()) {
            ++rounds;
            self.Sleep(5);
        }
        self.SetReturnValue(7);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rounds, 0);
    EXPECT_FALSE(thread.Started());
    thread.Start();
    thread.Start();  // once only
    WaitUntil([&] { return rounds > 0; });
    EXPECT_FALSE(thread.Finished());
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.FatalException(), "");
}

TEST(Thread, SleepReturnsEarlyOnTerminate) {
    std::atomic<bool> full{true};
    TTestThread thread([&](TTestThread& self) { full = self.Sleep(100000); });
    const auto start = std::chrono::steady_clock::now();
    thread.Start();
    std::this_thread::sleep_for(10ms);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_FALSE(full);
    // A tenth of the full sleep: ample for a machine ten times slower.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Thread, ExceptionInExecuteIsKeptAndOnTerminateStillRuns) {
    TMainLoop::SetExceptionHook([](const char*, const std::exception*) {});
    std::atomic<bool> terminated{false};
    TTestThread thread([](TTestThread&) { throw std::runtime_error("device lost"); });
    thread.SetOnTerminate([&](TThread& t) { terminated = &t == &thread; });
    thread.Start();
    thread.WaitFor();
    TMainLoop::SetExceptionHook(nullptr);
    EXPECT_EQ(thread.FatalException(), "device lost");
    EXPECT_TRUE(terminated);
}

TEST(Thread, FreeOnTerminateDeletesItself) {
    std::atomic<bool> destroyed{false};
    auto* thread = new TTestThread([](TTestThread&) {}, &destroyed);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    WaitUntil([&] { return destroyed.load(); });
    EXPECT_TRUE(destroyed);
}

// A thread without FreeOnTerminate whose Execute deletes its own object.
class TSelfDeletingThread : public TThread {
  public:
    explicit TSelfDeletingThread(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
    ~TSelfDeletingThread() override { destroyed_ = true; }

  protected:
    void Execute() override { delete this; }

  private:
    std::atomic<bool>& destroyed_;
};

TEST(Thread, DeletingItselfFromExecuteWithoutFreeOnTerminateIsSafe) {
    static std::atomic<int> handlerCalls{0};  // outlives the detached thread
    std::atomic<bool> destroyed{false};
    auto* thread = new TSelfDeletingThread(destroyed);
    thread->SetOnTerminate([](TThread&) { ++handlerCalls; });
    thread->Start();
    WaitUntil([&] { return destroyed.load(); });
    EXPECT_TRUE(destroyed);
    std::this_thread::sleep_for(20ms);  // lets the detached thread end; the process must go on
    EXPECT_EQ(handlerCalls, 0);  // the handler would get a deleted object
}

TEST(Thread, SynchronizeRunsOnTheLoopThreadAndFailsOnceTheLoopStopped) {
    EXPECT_FALSE(TThread::Synchronize([] {}));  // no loop
    TMainLoop loop;
    std::atomic<bool> onLoop{false}, first{false}, afterStop{true}, ranAfterStop{false};
    TTestThread thread([&](TTestThread& self) {
        while (!loop.Running()) self.Sleep(1);
        first = TThread::Synchronize([&] { onLoop = loop.IsLoopThread(); });
        // Keep handing work over until the loop stops; the last call must come back false.
        while (TThread::Synchronize([] {})) self.Sleep(1);
        afterStop = TThread::Synchronize([&] { ranAfterStop = true; });
    });
    thread.Start();
    // The loop stops once the first hand-over has come back, however slowly the thread starts;
    // the watchdog only ends a hung test.
    TTimer stop(loop, 5, [&] {
        if (first) loop.Stop();
    });
    TTimer watchdog(loop, 20000, [&] { loop.Stop(); });
    loop.Run();
    thread.WaitFor();
    EXPECT_TRUE(first);
    EXPECT_TRUE(onLoop);
    EXPECT_FALSE(afterStop);
    EXPECT_FALSE(ranAfterStop);
}

}  // namespace
}  // namespace tarvik::plat

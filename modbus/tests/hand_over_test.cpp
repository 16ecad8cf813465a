// The hand-over of poll results to the main loop: in order, without waiting while few are in
// flight, waiting at the limit (each worker at its own), given up when the worker is asked to
// end, and never run after it is closed or the loop stopped.
#include "modbus/hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace tarvik::modbus {
namespace {

class HandOverTest : public ::testing::Test {
  protected:
    HandOverTest() : loopThread_([this] { loop_.Run(); }) {}
    ~HandOverTest() override {
        Release();
        loop_.Stop();
        loopThread_.join();
    }
    // The loop waits in a job of its own until Release.
    void HoldTheLoop() {
        loop_.Post([busy = busy_] { busy.wait(); });
    }
    void Release() {
        if (!released_) release_.set_value();
        released_ = true;
    }
    std::vector<int> Ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    std::function<void()> Record(int k) {
        return [this, k] {
            std::lock_guard lock(mutex_);
            ran_.push_back(k);
        };
    }

    plat::TMainLoop loop_;
    std::thread loopThread_;
    std::promise<void> release_;
    std::shared_future<void> busy_ = release_.get_future().share();
    bool released_ = false;
    std::mutex mutex_;
    std::vector<int> ran_;
};

TEST_F(HandOverTest, WorkRunsOnTheLoopInOrderAndAWorkerWaitsOnlyAtItsLimit) {
    THandOverQueue queue(loop_, 4, std::chrono::milliseconds(5));
    HoldTheLoop();
    // Three items of four: handed over without waiting while the loop is busy; another worker
    // has a limit of its own.
    auto first = std::async(std::launch::async, [&] {
        return queue.Post(1, Record(1), 1, {}) && queue.Post(1, Record(2), 2, {}) &&
               queue.Post(2, Record(3), 4, {});
    });
    ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_EQ(queue.InFlight(), 7u);
    // Two more of worker 1 would pass its limit: it waits until the loop has run the earlier ones.
    auto second = std::async(std::launch::async, [&] { return queue.Post(1, Record(4), 2, {}); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    Release();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(second.get());
    std::thread::id ranOn;
    EXPECT_TRUE(queue.Post(1, [&] { ranOn = std::this_thread::get_id(); }, 1, {}));  // from this thread too
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue.InFlight() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Ran(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ranOn, loopThread_.get_id());
}

// A worker asked to end gives its wait up; work handed over and not started when the queue is
// closed never runs, and a closed queue takes nothing more.
TEST_F(HandOverTest, AWaitIsGivenUpAtStopAndClosingDropsWhatHasNotStarted) {
    THandOverQueue queue(loop_, 1, std::chrono::milliseconds(0));
    HoldTheLoop();
    ASSERT_TRUE(queue.Post(1, Record(1), 1, {}));
    std::atomic<bool> cancelled{false};
    auto waiting = std::async(std::launch::async,
                              [&] { return queue.Post(1, Record(2), 1, [&] { return cancelled.load(); }); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    cancelled = true;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    queue.Close();
    EXPECT_FALSE(queue.Post(1, Record(3), 1, {}));
    Release();
    std::promise<void> passed;
    loop_.Post([&] { passed.set_value(); });
    ASSERT_EQ(passed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(Ran().empty());
    EXPECT_EQ(queue.InFlight(), 0u);
}

TEST_F(HandOverTest, NothingIsHandedToALoopThatNoLongerTakesWork) {
    THandOverQueue queue(loop_, 4, std::chrono::milliseconds(5));
    loop_.CloseSynchronize();
    EXPECT_FALSE(queue.Post(1, Record(1), 1, {}));
    plat::TMainLoop stopped;
    stopped.Stop();
    THandOverQueue other(stopped, 4, std::chrono::milliseconds(5));
    EXPECT_FALSE(other.Post(1, Record(2), 1, {}));
    EXPECT_TRUE(Ran().empty());
}

}  // namespace
}  // namespace tarvik::modbus

// The hand-over of poll results to the main loop, and giving it up at stop while the main
// thread is busy (for example joining the poll thread that waits on it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "modbus/hand_over.h"
#include "platform/mainloop.h"

namespace tarvik::modbus {
namespace {

TEST(HandOver, RunsOnTheLoopOrIsGivenUpBeforeItStarts) {
    plat::TMainLoop loop;
    std::thread loopThread([&] { loop.Run(); });
    std::atomic<bool> cancelled{false};
    auto isCancelled = [&] { return cancelled.load(); };

    std::thread::id ranOn;
    EXPECT_TRUE(HandOver(&loop, [&] { ranOn = std::this_thread::get_id(); }, isCancelled));
    EXPECT_EQ(ranOn, loopThread.get_id());

    // The main thread is busy until the worker is asked to end: the worker gives up, the work
    // never runs, and the main thread can go on.
    std::promise<void> release;
    auto busy = release.get_future().share();
    loop.Post([busy] { busy.wait(); });
    std::atomic<bool> ran{false};
    auto worker = std::async(std::launch::async, [&] { return HandOver(&loop, [&] { ran = true; }, isCancelled); });
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    cancelled = true;
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    release.set_value();
    EXPECT_TRUE(HandOver(&loop, [] {}, {}));  // the loop has passed the given-up work
    EXPECT_FALSE(ran);

    loop.CloseSynchronize();
    EXPECT_FALSE(HandOver(&loop, [&] { ran = true; }, {}));
    loop.Stop();
    loopThread.join();
    EXPECT_FALSE(HandOver(&loop, [&] { ran = true; }, {}));
    EXPECT_FALSE(HandOver(nullptr, [&] { ran = true; }, {}));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarvik::modbus

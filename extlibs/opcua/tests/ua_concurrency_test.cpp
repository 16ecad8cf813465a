// The parts of the server that other threads reach: pushes into subscription queues while the
// server thread publishes, and writes of several sessions to one node through the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "extlibs/opcua/server/ua_subscriptions.h"
#include "extlibs/opcua/server/ua_writes.h"

namespace tarvik::opcua {
namespace {

TEST(UaConcurrency, PushesFromManyThreadsReachTheQueuesWhilePublishing) {
    TUaAddressSpace space;
    space.ResetOwn(100, 1);
    for (std::uint32_t i = 1; i <= 100; ++i) space.AddVariable(i, "V" + std::to_string(i), 10, 0, false);
    TUaSubscriptions subs(space);
    const TNodeId session(0, 5);
    TCreateSubscriptionRequest q;
    q.publishingInterval = 20;
    subs.Create(session, q, {}, {});
    TCreateMonitoredItemsRequest m;
    m.subscriptionId = 1;
    for (std::uint32_t i = 1; i <= 100; ++i) {
        TMonitoredItemCreateRequest c;
        c.itemToMonitor.nodeId = TNodeId(1, i);
        c.parameters.queueSize = 1000;
        m.items.push_back(c);
    }
    subs.CreateItems(session, m, {}, {});
    ASSERT_EQ(subs.MonitoredItemCount(), 100u);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&, t] {
            for (int v = 1; !stop && v < 2000; ++v)
                for (std::uint32_t i = 1 + t; i <= 100; i += 4) space.PushNumber(i, 0, v, 0, 0, 0);
        });
    std::size_t answers = 0;
    for (int round = 0; round < 50; ++round) {
        std::vector<TUaDeferredResponse> out;
        subs.Publish(session, 1, static_cast<std::uint32_t>(round + 1), TPublishRequest{}, {}, out);
        subs.Tick(TUaSubscriptions::TClock::now() + std::chrono::milliseconds(25 * (round + 1)), out);
        answers += out.size();
    }
    stop = true;
    for (auto& p : pushers) p.join();
    EXPECT_GT(answers, 0u);
}

std::atomic<int> gInside{0};
std::atomic<int> gOverlap{0};
TUaWrittenValues* gValues = nullptr;
std::atomic<int> gMismatch{0};

void SlowCallback(std::int32_t node) {
    if (++gInside > 1) ++gOverlap;
    const double seen = UaWrittenDouble(gValues->Current(static_cast<std::uint32_t>(node)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (UaWrittenDouble(gValues->Current(static_cast<std::uint32_t>(node))) != seen) ++gMismatch;
    --gInside;
}

TEST(UaConcurrency, WritesToOneNodeFromSeveralSessionsTakeTurns) {
    TUaWrittenValues values;
    gValues = &values;
    std::atomic<int> done{0};
    {
        TUaSessionWorkers workers;
        for (int s = 0; s < 4; ++s)
            for (int w = 0; w < 10; ++w)
                workers.Post(TNodeId(0, static_cast<std::uint32_t>(100 + s)), [&values, &done, s, w] {
                    values.Deliver(7, TVariant::Scalar(TUaType::Double, double(s * 100 + w)), &SlowCallback);
                    ++done;
                });
        workers.End(TNodeId(0, 100));
        workers.Reap();
    }
    EXPECT_EQ(done.load(), 40);
    EXPECT_EQ(gOverlap.load(), 0);
    EXPECT_EQ(gMismatch.load(), 0);
    gValues = nullptr;
}

}  // namespace
}  // namespace tarvik::opcua

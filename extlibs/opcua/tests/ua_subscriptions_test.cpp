// Subscriptions without a network: queues with their size and discard policy, the lifetime of a
// subscription whose client stops publishing, acknowledgements and Republish.
#include <gtest/gtest.h>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/server/ua_subscriptions.h"

namespace tarvik::opcua {
namespace {

using TClock = TUaSubscriptions::TClock;

struct Subscriptions : ::testing::Test {
    Subscriptions() {
        space.ResetOwn(10, 1);
        space.AddFolder(80000, "F");
        space.AddVariable(1, "A", 10, 80000, true);
    }
    void Monitor(std::uint32_t sub, std::uint32_t queueSize, bool discardOldest) {
        TCreateMonitoredItemsRequest q;
        q.subscriptionId = sub;
        q.timestampsToReturn = 2;
        TMonitoredItemCreateRequest c;
        c.itemToMonitor.nodeId = TNodeId(1, 1);
        c.parameters.clientHandle = 7;
        c.parameters.queueSize = queueSize;
        c.parameters.discardOldest = discardOldest;
        q.items.push_back(c);
        subs.CreateItems(session, q, {}, {});
    }
    // Publishes once and returns the values of the message that answers it.
    std::vector<double> Publish(std::vector<TStatusCode>* statuses = nullptr) {
        std::vector<TUaDeferredResponse> out;
        subs.Publish(session, 1, ++requestId, TPublishRequest{}, {}, out);
        for (int i = 0; i < 50 && out.empty(); ++i) subs.Tick(TClock::now() + std::chrono::milliseconds(100 * i), out);
        std::vector<double> values;
        if (out.empty()) return values;
        TUaReader r(out.front().body);
        EXPECT_EQ(r.NodeId().numeric, enc::PublishResponse);
        r.I64(), r.U32(), r.U32();  // header: time, handle, result
        r.SkipDiagnosticInfo();
        r.StringArray();
        r.ExtensionObject();
        r.U32();       // subscription
        for (std::size_t n = r.ArrayLength(4); n > 0; --n) r.U32();
        r.Bool();
        r.U32();       // sequence
        r.I64();
        for (std::size_t n = r.ArrayLength(1); n > 0; --n) {
            const TExtensionObject e = r.ExtensionObject();
            TUaReader b(e.body);
            for (std::size_t k = b.ArrayLength(4); k > 0; --k) {
                b.U32();
                const TDataValue v = b.DataValue();
                values.push_back(std::get<double>(v.value.values.front()));
                if (statuses) statuses->push_back(v.status);
            }
        }
        return values;
    }

    TUaAddressSpace space;
    TUaSubscriptions subs{space};
    TNodeId session = TNodeId(0, 99);
    std::uint32_t requestId = 0;
};

TEST_F(Subscriptions, QueuesKeepTheirSizeAndDiscardAsAsked) {
    struct TCase {
        bool discardOldest;
        std::vector<double> expected;
        std::vector<bool> overflow;
    } const cases[] = {
        {true, {3, 4, 5}, {true, false, false}},
        {false, {0, 1, 5}, {false, false, true}},
    };
    for (const auto& c : cases) {
        TUaAddressSpace s;
        s.ResetOwn(10, 1);
        s.AddVariable(1, "A", 10, 0, true);
        s.PushNumber(1, 0, 0.0, 0, 0, 0);
        TUaSubscriptions x(s);
        TCreateSubscriptionRequest q;
        q.publishingInterval = 20;
        x.Create(session, q, {}, {});
        TCreateMonitoredItemsRequest m;
        m.subscriptionId = 1;
        TMonitoredItemCreateRequest item;
        item.itemToMonitor.nodeId = TNodeId(1, 1);
        item.parameters.queueSize = 3;
        item.parameters.discardOldest = c.discardOldest;
        m.items.push_back(item);
        x.CreateItems(session, m, {}, {});
        for (int v = 1; v <= 5; ++v) s.PushNumber(1, 0, v, 0, 0, 0);
        std::vector<TUaDeferredResponse> out;
        x.Publish(session, 1, 1, TPublishRequest{}, {}, out);
        for (int i = 0; i < 10 && out.empty(); ++i) x.Tick(TClock::now() + std::chrono::milliseconds(50 * (i + 1)), out);
        ASSERT_EQ(out.size(), 1u);
        // The three values and their overflow bits, in the order sent.
        TUaReader r(out.front().body);
        r.NodeId();
        r.I64(), r.U32(), r.U32();
        r.SkipDiagnosticInfo();
        r.StringArray();
        r.ExtensionObject();
        r.U32();
        for (std::size_t n = r.ArrayLength(4); n > 0; --n) r.U32();
        r.Bool(), r.U32(), r.I64();
        ASSERT_EQ(r.ArrayLength(1), 1u);
        const TExtensionObject e = r.ExtensionObject();
        TUaReader b(e.body);
        ASSERT_EQ(b.ArrayLength(4), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            b.U32();
            const TDataValue v = b.DataValue();
            EXPECT_EQ(std::get<double>(v.value.values.front()), c.expected[k]) << k;
            EXPECT_EQ((v.status & 0x80) != 0, c.overflow[k]) << k;
        }
    }
}

TEST_F(Subscriptions, AClientThatStopsPublishingLosesItsSubscriptionAfterItsLifetime) {
    TCreateSubscriptionRequest q;
    q.publishingInterval = 20;
    q.maxKeepAliveCount = 1;
    q.lifetimeCount = 3;
    subs.Create(session, q, {}, {});
    ASSERT_EQ(subs.SubscriptionCount(), 1u);
    std::vector<TUaDeferredResponse> out;
    auto t = TClock::now();
    for (int i = 0; i < 2; ++i) subs.Tick(t += std::chrono::milliseconds(25), out);
    EXPECT_EQ(subs.SubscriptionCount(), 1u);
    for (int i = 0; i < 3; ++i) subs.Tick(t += std::chrono::milliseconds(25), out);
    EXPECT_EQ(subs.SubscriptionCount(), 0u);
    EXPECT_TRUE(out.empty());
    // Publishing without a subscription is a fault.
    const auto fault = subs.Publish(session, 1, 1, TPublishRequest{}, {}, out);
    ASSERT_TRUE(fault.has_value());
}

TEST_F(Subscriptions, SentMessagesStayForRepublishUntilAcknowledged) {
    TCreateSubscriptionRequest q;
    q.publishingInterval = 20;
    subs.Create(session, q, {}, {});
    Monitor(1, 1, true);
    space.PushNumber(1, 0, 5.5, 0, 0, 0);
    EXPECT_EQ(Publish(), std::vector<double>{5.5});
    TRepublishRequest rq;
    rq.subscriptionId = 1;
    rq.retransmitSequenceNumber = 1;
    const TBytes again = subs.Republish(session, rq, {}, {});
    TUaReader r(again);
    EXPECT_EQ(r.NodeId().numeric, enc::RepublishResponse);
    TPublishRequest ack;
    ack.acknowledgements.push_back({1, 1});
    ack.acknowledgements.push_back({1, 77});
    std::vector<TUaDeferredResponse> out;
    subs.Publish(session, 1, 50, ack, {}, out);
    const TBytes fault = subs.Republish(session, rq, {}, {});
    TUaReader gone(fault);
    EXPECT_EQ(gone.NodeId().numeric, enc::ServiceFault);
    // A push for a node that does not exist changes nothing.
    space.PushNumber(4242, 0, 1.0, 0, 0, 0);
}

}  // namespace
}  // namespace tarvik::opcua

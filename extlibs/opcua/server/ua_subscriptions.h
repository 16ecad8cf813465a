// Subscriptions and their monitored items for every session of a server: the publishing timer of
// each subscription with its keep-alive and lifetime counters, the queues of the monitored items
// (size and discard policy as the client asks), the Publish requests a session leaves waiting,
// acknowledgements and the messages kept for Republish.
//
// Value pushes reach the queues from any thread through the address space's change watcher,
// which runs under the address space's lock and then takes ours: our lock is never held while
// the address space is called. Everything else runs on the server thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "extlibs/opcua/server/ua_address_space.h"
#include "extlibs/opcua/services/ua_subscription_services.h"

namespace tarvik::opcua {

// A response sent after its request was taken: on channel `channelId` for request `requestId`.
struct TUaDeferredResponse {
    std::uint32_t channelId = 0;
    std::uint32_t requestId = 0;
    TBytes body;
};

class TUaSubscriptions {
  public:
    using TClock = std::chrono::steady_clock;

    explicit TUaSubscriptions(TUaAddressSpace& space);
    ~TUaSubscriptions();
    TUaSubscriptions(const TUaSubscriptions&) = delete;
    TUaSubscriptions& operator=(const TUaSubscriptions&) = delete;

    // The services of session `session` (its authentication token). `body` is the request for
    // faults; `h` the response header to answer with.
    TBytes Create(const TNodeId& session, const TCreateSubscriptionRequest& q, const TResponseHeader& h,
                  const TBytes& body);
    TBytes Modify(const TNodeId& session, const TModifySubscriptionRequest& q, const TResponseHeader& h,
                  const TBytes& body);
    TBytes SetPublishingMode(const TNodeId& session, const TSetPublishingModeRequest& q,
                             const TResponseHeader& h, const TBytes& body);
    TBytes Delete(const TNodeId& session, const TDeleteSubscriptionsRequest& q, const TResponseHeader& h,
                  const TBytes& body);
    TBytes CreateItems(const TNodeId& session, const TCreateMonitoredItemsRequest& q, const TResponseHeader& h,
                       const TBytes& body);
    TBytes ModifyItems(const TNodeId& session, const TModifyMonitoredItemsRequest& q, const TResponseHeader& h,
                       const TBytes& body);
    TBytes SetMonitoringMode(const TNodeId& session, const TSetMonitoringModeRequest& q,
                             const TResponseHeader& h, const TBytes& body);
    TBytes DeleteItems(const TNodeId& session, const TDeleteMonitoredItemsRequest& q, const TResponseHeader& h,
                       const TBytes& body);
    // Publish: the answer now, or none when the request waits (its answer then comes in `out`).
    std::optional<TBytes> Publish(const TNodeId& session, std::uint32_t channelId, std::uint32_t requestId,
                                  const TPublishRequest& q, const TBytes& body,
                                  std::vector<TUaDeferredResponse>& out);
    TBytes Republish(const TNodeId& session, const TRepublishRequest& q, const TResponseHeader& h,
                     const TBytes& body);

    // The publishing timers, lifetimes and waiting requests past their time-out hint.
    void Tick(TClock::time_point now, std::vector<TUaDeferredResponse>& out);
    // The time left until the next publishing timer is due (at most `cap`).
    TClock::duration UntilNextDue(TClock::time_point now, TClock::duration cap) const;
    // The session went: its subscriptions go; its waiting Publish requests get `reason`.
    void EndSession(const TNodeId& session, TStatusCode reason, std::vector<TUaDeferredResponse>& out);
    // The requests that wait on a closed channel can no longer be answered.
    void ChannelClosed(std::uint32_t channelId);

    std::size_t SubscriptionCount() const;
    std::size_t MonitoredItemCount() const;

  private:
    struct TSubscription;
    struct TItem {
        std::uint32_t id = 0;
        TSubscription* owner = nullptr;
        TReadValueId what;
        std::uint32_t watchedId = 0;  // a variable of namespace 1 whose pushes it takes; 0: none
        std::uint32_t mode = 2;
        std::uint32_t timestamps = 0;
        TMonitoringParameters parameters;
        std::deque<TDataValue> queue;
        bool hasLast = false;
        TDataValue last;
    };
    struct TSubscription {
        std::uint32_t id = 0;
        TNodeId session;
        double interval = 0;
        std::uint32_t lifetimeCount = 0;
        std::uint32_t keepAliveCount = 0;
        std::uint32_t maxNotifications = 0;
        bool enabled = true;
        std::uint8_t priority = 0;
        TClock::time_point next;
        std::uint32_t keepAliveCounter = 0;
        std::uint32_t lifetimeCounter = 0;
        std::uint32_t nextSequence = 1;
        bool messageSent = false;
        bool late = false;
        std::map<std::uint32_t, TNotificationMessage> sent;  // kept for Republish
        std::map<std::uint32_t, std::unique_ptr<TItem>> items;
        std::uint32_t nextItemId = 1;
    };
    struct TWaiting {
        std::uint32_t channelId = 0;
        std::uint32_t requestId = 0;
        std::uint32_t requestHandle = 0;
        std::uint32_t timeoutHint = 0;
        TClock::time_point arrived;
        std::vector<TStatusCode> ackResults;
        TBytes body;
    };
    struct TSession {
        std::deque<TWaiting> waiting;
    };

    void OnChange(std::uint32_t id, const TDataValue& value);
    static void Enqueue(TItem& item, const TDataValue& value);
    TSubscription* Find(const TNodeId& session, std::uint32_t id);
    void Revise(TSubscription& s, const TCreateSubscriptionRequest& q);
    static TSubscriptionRevision Revision(const TSubscription& s);
    TStatusCode CheckParameters(const TReadValueId& what, const TMonitoringParameters& p) const;
    static void Apply(TItem& item, const TMonitoringParameters& p, double interval);
    // Adds an item with its first value (under the address space's lock: no push is lost).
    TMonitoredItemResult AddItem(TSubscription& s, const TMonitoredItemCreateRequest& c, std::uint32_t timestamps);
    void RemoveItem(TSubscription& s, std::uint32_t itemId);
    void RemoveSubscription(std::uint32_t id);
    bool HasNotifications(const TSubscription& s) const;
    // One publishing cycle of `s`, or a Publish request meeting a late subscription.
    void Cycle(TSubscription& s, TClock::time_point now, bool timerFired, std::vector<TUaDeferredResponse>& out);
    std::optional<TWaiting> TakeWaiting(const TNodeId& session);
    void Send(TSubscription& s, TWaiting w, TNotificationMessage m, bool more, std::vector<TUaDeferredResponse>& out);
    TNotificationMessage Collect(TSubscription& s, bool& more);
    static TDataValue Stamped(const TItem& item, const TDataValue& v);

    TUaAddressSpace& space_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::unique_ptr<TSubscription>> subscriptions_;
    std::map<TNodeId, TSession> sessions_;
    std::unordered_map<std::uint32_t, std::vector<TItem*>> watchers_;
    std::size_t itemCount_ = 0;
    std::uint32_t nextSubscriptionId_ = 1;
};

}  // namespace tarvik::opcua

#include "extlibs/opcua/server/ua_subscriptions.h"

#include <algorithm>
#include <cmath>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/transport/ua_connection.h"

namespace tarvik::opcua {

namespace {

template <class F>
TBytes Encoded(F&& encode) {
    TBytes body;
    TUaWriter w(body);
    encode(w);
    return body;
}

// Overflow and the DataValue info type, set on a value next to those a full queue dropped.
constexpr TStatusCode kOverflowBits = 0x480;

bool SameScalar(const TVariant& a, const TVariant& b) {
    if (a.type != b.type || a.isArray != b.isArray || a.values.size() != b.values.size()) return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const TUaScalar& x = a.values[i];
        const TUaScalar& y = b.values[i];
        if (x.index() != y.index()) return false;
        if (const auto* d = std::get_if<bool>(&x)) {
            if (*d != std::get<bool>(y)) return false;
        } else if (const auto* i64 = std::get_if<std::int64_t>(&x)) {
            if (*i64 != std::get<std::int64_t>(y)) return false;
        } else if (const auto* u64 = std::get_if<std::uint64_t>(&x)) {
            if (*u64 != std::get<std::uint64_t>(y)) return false;
        } else if (const auto* f = std::get_if<double>(&x)) {
            if (!(*f == std::get<double>(y)) && !(std::isnan(*f) && std::isnan(std::get<double>(y)))) return false;
        } else if (const auto* s = std::get_if<std::string>(&x)) {
            if (*s != std::get<std::string>(y)) return false;
        } else {
            return false;  // other types: every push counts as a change
        }
    }
    return true;
}

std::optional<double> NumberOf(const TVariant& v) {
    if (v.isArray || v.values.size() != 1) return std::nullopt;
    const TUaScalar& x = v.values.front();
    if (const auto* b = std::get_if<bool>(&x)) return *b ? 1.0 : 0.0;
    if (const auto* i = std::get_if<std::int64_t>(&x)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&x)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&x)) return *d;
    return std::nullopt;
}

// Whether `v` is a change from `last` under the item's filter.
bool Changed(const TDataChangeFilter& f, const TDataValue& last, const TDataValue& v) {
    const TStatusCode s1 = last.hasStatus ? last.status : 0;
    const TStatusCode s2 = v.hasStatus ? v.status : 0;
    if (s1 != s2) return true;
    if (f.trigger == 0) return false;
    bool valueChanged = last.hasValue != v.hasValue || !SameScalar(last.value, v.value);
    if (valueChanged && f.deadbandType == 1) {
        const auto a = NumberOf(last.value);
        const auto b = NumberOf(v.value);
        if (a && b && std::fabs(*a - *b) <= f.deadbandValue) valueChanged = false;
    }
    if (valueChanged) return true;
    if (f.trigger < 2) return false;
    return last.sourceTime != v.sourceTime || last.hasSourceTime != v.hasSourceTime;
}

}  // namespace

TUaSubscriptions::TUaSubscriptions(TUaAddressSpace& space) : space_(space) {
    space_.SetChangeWatcher([this](std::uint32_t id, const TDataValue& v) { OnChange(id, v); });
}

TUaSubscriptions::~TUaSubscriptions() {
    space_.SetChangeWatcher(nullptr);
}

std::size_t TUaSubscriptions::SubscriptionCount() const {
    std::lock_guard lock(mutex_);
    return subscriptions_.size();
}

std::size_t TUaSubscriptions::MonitoredItemCount() const {
    std::lock_guard lock(mutex_);
    return itemCount_;
}

void TUaSubscriptions::OnChange(std::uint32_t id, const TDataValue& value) {
    std::lock_guard lock(mutex_);
    const auto it = watchers_.find(id);
    if (it == watchers_.end()) return;
    for (TItem* item : it->second) {
        if (item->mode == 0) continue;
        if (item->hasLast && !Changed(item->parameters.filter, item->last, value)) continue;
        item->last = value;
        item->hasLast = true;
        Enqueue(*item, value);
    }
}

void TUaSubscriptions::Enqueue(TItem& item, const TDataValue& value) {
    auto& q = item.queue;
    const std::uint32_t size = std::max<std::uint32_t>(item.parameters.queueSize, 1);
    if (q.size() < size) {
        q.push_back(value);
        return;
    }
    if (size == 1) {
        q.back() = value;
        return;
    }
    // A full queue: the oldest value goes (the next oldest carries the overflow bit), or the
    // newest queued one is replaced by the new value (which carries it).
    if (item.parameters.discardOldest) {
        q.pop_front();
        q.push_back(value);
        q.front().hasStatus = true;
        q.front().status |= kOverflowBits;
    } else {
        q.back() = value;
        q.back().hasStatus = true;
        q.back().status |= kOverflowBits;
    }
}

TUaSubscriptions::TSubscription* TUaSubscriptions::Find(const TNodeId& session, std::uint32_t id) {
    const auto it = subscriptions_.find(id);
    if (it == subscriptions_.end() || !(it->second->session == session)) return nullptr;
    return it->second.get();
}

void TUaSubscriptions::Revise(TSubscription& s, const TCreateSubscriptionRequest& q) {
    const double interval = std::isnan(q.publishingInterval) ? 0 : q.publishingInterval;
    s.interval = std::clamp(interval, kMinPublishingIntervalMs, kMaxPublishingIntervalMs);
    std::uint32_t keepAlive = q.maxKeepAliveCount == 0 ? kDefaultKeepAliveCount : q.maxKeepAliveCount;
    keepAlive = std::min(keepAlive, kMaxKeepAliveCount);
    const auto maxLifetime = static_cast<std::uint32_t>(std::max(kMaxSubscriptionLifetimeMs / s.interval, 3.0));
    keepAlive = std::min(keepAlive, std::max<std::uint32_t>(maxLifetime / 3, 1));
    // The lifetime is at least three keep-alive periods.
    s.keepAliveCount = keepAlive;
    s.lifetimeCount = std::clamp(q.lifetimeCount, 3 * keepAlive, std::max(maxLifetime, 3 * keepAlive));
    s.maxNotifications = q.maxNotificationsPerPublish == 0
                             ? kMaxNotificationsPerPublish
                             : std::min(q.maxNotificationsPerPublish, kMaxNotificationsPerPublish);
    s.priority = q.priority;
}

TSubscriptionRevision TUaSubscriptions::Revision(const TSubscription& s) {
    return {s.interval, s.lifetimeCount, s.keepAliveCount};
}

TBytes TUaSubscriptions::Create(const TNodeId& session, const TCreateSubscriptionRequest& q,
                                const TResponseHeader& h, const TBytes& body) {
    std::lock_guard lock(mutex_);
    std::size_t own = 0;
    for (const auto& [id, s] : subscriptions_)
        if (s->session == session) ++own;
    if (own >= kMaxSubscriptionsPerSession) return UaServiceFault(body, status::BadTooManySubscriptions);
    auto s = std::make_unique<TSubscription>();
    while (subscriptions_.count(nextSubscriptionId_) || nextSubscriptionId_ == 0) ++nextSubscriptionId_;
    s->id = nextSubscriptionId_++;
    s->session = session;
    Revise(*s, q);
    s->enabled = q.publishingEnabled;
    s->next = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                  std::chrono::duration<double, std::milli>(s->interval));
    const std::uint32_t id = s->id;
    const TSubscriptionRevision revised = Revision(*s);
    subscriptions_.emplace(id, std::move(s));
    sessions_[session];
    return Encoded([&](TUaWriter& w) { EncodeCreateSubscriptionResponse(w, h, id, revised); });
}

TBytes TUaSubscriptions::Modify(const TNodeId& session, const TModifySubscriptionRequest& q,
                                const TResponseHeader& h, const TBytes& body) {
    std::lock_guard lock(mutex_);
    TSubscription* s = Find(session, q.subscriptionId);
    if (!s) return UaServiceFault(body, status::BadSubscriptionIdInvalid);
    const double before = s->interval;
    Revise(*s, q.values);
    if (s->interval != before)
        s->next = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                      std::chrono::duration<double, std::milli>(s->interval));
    const TSubscriptionRevision revised = Revision(*s);
    return Encoded([&](TUaWriter& w) { EncodeModifySubscriptionResponse(w, h, revised); });
}

TBytes TUaSubscriptions::SetPublishingMode(const TNodeId& session, const TSetPublishingModeRequest& q,
                                           const TResponseHeader& h, const TBytes& body) {
    if (q.subscriptionIds.empty()) return UaServiceFault(body, status::BadNothingToDo);
    std::lock_guard lock(mutex_);
    std::vector<TStatusCode> results;
    for (const auto id : q.subscriptionIds) {
        TSubscription* s = Find(session, id);
        if (s) s->enabled = q.publishingEnabled;
        results.push_back(s ? status::Good : status::BadSubscriptionIdInvalid);
    }
    return Encoded([&](TUaWriter& w) { EncodeStatusResults(w, enc::SetPublishingModeResponse, h, results); });
}

void TUaSubscriptions::RemoveItem(TSubscription& s, std::uint32_t itemId) {
    const auto it = s.items.find(itemId);
    if (it == s.items.end()) return;
    if (it->second->watchedId != 0) {
        auto& list = watchers_[it->second->watchedId];
        std::erase(list, it->second.get());
        if (list.empty()) watchers_.erase(it->second->watchedId);
    }
    s.items.erase(it);
    --itemCount_;
}

void TUaSubscriptions::RemoveSubscription(std::uint32_t id) {
    const auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return;
    TSubscription& s = *it->second;
    while (!s.items.empty()) RemoveItem(s, s.items.begin()->first);
    subscriptions_.erase(it);
}

TBytes TUaSubscriptions::Delete(const TNodeId& session, const TDeleteSubscriptionsRequest& q,
                                const TResponseHeader& h, const TBytes& body) {
    if (q.subscriptionIds.empty()) return UaServiceFault(body, status::BadNothingToDo);
    std::lock_guard lock(mutex_);
    std::vector<TStatusCode> results;
    for (const auto id : q.subscriptionIds) {
        const bool found = Find(session, id) != nullptr;
        if (found) RemoveSubscription(id);
        results.push_back(found ? status::Good : status::BadSubscriptionIdInvalid);
    }
    return Encoded([&](TUaWriter& w) { EncodeStatusResults(w, enc::DeleteSubscriptionsResponse, h, results); });
}

TStatusCode TUaSubscriptions::CheckParameters(const TReadValueId& what, const TMonitoringParameters& p) const {
    if (!p.filter.present) return status::Good;
    if (what.attributeId != attr::Value) return status::BadFilterNotAllowed;
    if (!p.filter.supported || p.filter.trigger > 2 || p.filter.deadbandType > 1 ||
        (p.filter.deadbandType == 1 && !(p.filter.deadbandValue >= 0)))
        return status::BadMonitoredItemFilterUnsupported;
    return status::Good;
}

void TUaSubscriptions::Apply(TItem& item, const TMonitoringParameters& p, double interval) {
    item.parameters = p;
    item.parameters.queueSize = std::clamp<std::uint32_t>(p.queueSize, 1, kMaxQueueSize);
    // Values arrive as they are pushed: no sampling of our own. A negative interval means the
    // publishing interval.
    item.parameters.samplingInterval = std::isnan(p.samplingInterval) || p.samplingInterval < 0 ? interval
                                                                                               : p.samplingInterval;
    while (item.queue.size() > item.parameters.queueSize) item.queue.pop_front();
}

TMonitoredItemResult TUaSubscriptions::AddItem(TSubscription& s, const TMonitoredItemCreateRequest& c,
                                               std::uint32_t timestamps) {
    TMonitoredItemResult res;
    if (c.monitoringMode > 2) {
        res.status = status::BadMonitoringModeInvalid;
        return res;
    }
    res.status = CheckParameters(c.itemToMonitor, c.parameters);
    if (res.status != status::Good) return res;
    const TNodeId& n = c.itemToMonitor.nodeId;
    const bool watched = n.ns == TUaAddressSpace::kOwnNamespace && n.kind == TNodeId::TKind::Numeric &&
                         c.itemToMonitor.attributeId == attr::Value;
    space_.ReadThen(c.itemToMonitor, TTimestampsToReturn::Both, [&](const TDataValue& first) {
        const TStatusCode st = first.hasStatus ? first.status : 0;
        if (st == status::BadNodeIdUnknown || st == status::BadAttributeIdInvalid ||
            st == status::BadIndexRangeInvalid || st == status::BadDataEncodingInvalid ||
            st == status::BadDataEncodingUnsupported) {
            res.status = st;
            return;
        }
        std::lock_guard lock(mutex_);
        if (itemCount_ >= kMaxMonitoredItems) {
            res.status = status::BadTooManyMonitoredItems;
            return;
        }
        auto item = std::make_unique<TItem>();
        while (s.items.count(s.nextItemId) || s.nextItemId == 0) ++s.nextItemId;
        item->id = s.nextItemId++;
        item->owner = &s;
        item->what = c.itemToMonitor;
        item->mode = c.monitoringMode;
        item->timestamps = timestamps;
        Apply(*item, c.parameters, s.interval);
        if (item->mode != 0) {
            item->last = first;
            item->hasLast = true;
            item->queue.push_back(first);
        }
        if (watched) {
            item->watchedId = n.numeric;
            watchers_[n.numeric].push_back(item.get());
        }
        res.monitoredItemId = item->id;
        res.revisedSamplingInterval = item->parameters.samplingInterval;
        res.revisedQueueSize = item->parameters.queueSize;
        s.items.emplace(item->id, std::move(item));
        ++itemCount_;
    });
    return res;
}

TBytes TUaSubscriptions::CreateItems(const TNodeId& session, const TCreateMonitoredItemsRequest& q,
                                     const TResponseHeader& h, const TBytes& body) {
    if (q.timestampsToReturn > 3) return UaServiceFault(body, status::BadTimestampsToReturnInvalid);
    if (q.items.empty()) return UaServiceFault(body, status::BadNothingToDo);
    TSubscription* s = nullptr;
    {
        std::lock_guard lock(mutex_);
        s = Find(session, q.subscriptionId);
    }
    if (!s) return UaServiceFault(body, status::BadSubscriptionIdInvalid);
    // Only this thread removes subscriptions: `s` stays while the items are added.
    std::vector<TMonitoredItemResult> results;
    results.reserve(q.items.size());
    for (const auto& c : q.items) results.push_back(AddItem(*s, c, q.timestampsToReturn));
    return Encoded(
        [&](TUaWriter& w) { EncodeMonitoredItemResults(w, enc::CreateMonitoredItemsResponse, h, results); });
}

TBytes TUaSubscriptions::ModifyItems(const TNodeId& session, const TModifyMonitoredItemsRequest& q,
                                     const TResponseHeader& h, const TBytes& body) {
    if (q.timestampsToReturn > 3) return UaServiceFault(body, status::BadTimestampsToReturnInvalid);
    if (q.items.empty()) return UaServiceFault(body, status::BadNothingToDo);
    std::lock_guard lock(mutex_);
    TSubscription* s = Find(session, q.subscriptionId);
    if (!s) return UaServiceFault(body, status::BadSubscriptionIdInvalid);
    std::vector<TMonitoredItemResult> results;
    for (const auto& m : q.items) {
        TMonitoredItemResult res;
        const auto it = s->items.find(m.monitoredItemId);
        if (it == s->items.end()) {
            res.status = status::BadMonitoredItemIdInvalid;
        } else {
            TItem& item = *it->second;
            res.status = CheckParameters(item.what, m.parameters);
            if (res.status == status::Good) {
                Apply(item, m.parameters, s->interval);
                item.timestamps = q.timestampsToReturn;
                res.revisedSamplingInterval = item.parameters.samplingInterval;
                res.revisedQueueSize = item.parameters.queueSize;
            }
        }
        results.push_back(res);
    }
    return Encoded(
        [&](TUaWriter& w) { EncodeMonitoredItemResults(w, enc::ModifyMonitoredItemsResponse, h, results); });
}

TBytes TUaSubscriptions::SetMonitoringMode(const TNodeId& session, const TSetMonitoringModeRequest& q,
                                           const TResponseHeader& h, const TBytes& body) {
    if (q.monitoredItemIds.empty()) return UaServiceFault(body, status::BadNothingToDo);
    if (q.monitoringMode > 2) return UaServiceFault(body, status::BadMonitoringModeInvalid);
    std::vector<TStatusCode> results;
    std::vector<TItem*> enabled;
    {
        std::lock_guard lock(mutex_);
        TSubscription* s = Find(session, q.subscriptionId);
        if (!s) return UaServiceFault(body, status::BadSubscriptionIdInvalid);
        for (const auto id : q.monitoredItemIds) {
            const auto it = s->items.find(id);
            if (it == s->items.end()) {
                results.push_back(status::BadMonitoredItemIdInvalid);
                continue;
            }
            TItem& item = *it->second;
            if (q.monitoringMode == 0) {
                item.queue.clear();
                item.hasLast = false;
            } else if (item.mode == 0) {
                enabled.push_back(&item);
            }
            item.mode = q.monitoringMode;
            results.push_back(status::Good);
        }
    }
    // An item switched on again starts with the current value, as a new one does.
    for (TItem* item : enabled) {
        space_.ReadThen(item->what, TTimestampsToReturn::Both, [&](const TDataValue& v) {
            std::lock_guard lock(mutex_);
            item->last = v;
            item->hasLast = true;
            Enqueue(*item, v);
        });
    }
    return Encoded([&](TUaWriter& w) { EncodeStatusResults(w, enc::SetMonitoringModeResponse, h, results); });
}

TBytes TUaSubscriptions::DeleteItems(const TNodeId& session, const TDeleteMonitoredItemsRequest& q,
                                     const TResponseHeader& h, const TBytes& body) {
    if (q.monitoredItemIds.empty()) return UaServiceFault(body, status::BadNothingToDo);
    std::lock_guard lock(mutex_);
    TSubscription* s = Find(session, q.subscriptionId);
    if (!s) return UaServiceFault(body, status::BadSubscriptionIdInvalid);
    std::vector<TStatusCode> results;
    for (const auto id : q.monitoredItemIds) {
        const bool found = s->items.count(id) != 0;
        if (found) RemoveItem(*s, id);
        results.push_back(found ? status::Good : status::BadMonitoredItemIdInvalid);
    }
    return Encoded([&](TUaWriter& w) { EncodeStatusResults(w, enc::DeleteMonitoredItemsResponse, h, results); });
}

bool TUaSubscriptions::HasNotifications(const TSubscription& s) const {
    if (!s.enabled) return false;
    for (const auto& [id, item] : s.items)
        if (item->mode == 2 && !item->queue.empty()) return true;
    return false;
}

TDataValue TUaSubscriptions::Stamped(const TItem& item, const TDataValue& v) {
    TDataValue d = v;
    if (item.timestamps == 1 || item.timestamps == 3) d.hasSourceTime = false;
    if (item.timestamps == 0 || item.timestamps == 3) d.hasServerTime = false;
    return d;
}

TNotificationMessage TUaSubscriptions::Collect(TSubscription& s, bool& more) {
    TNotificationMessage m;
    more = false;
    for (auto& [id, item] : s.items) {
        if (item->mode != 2) continue;
        while (!item->queue.empty()) {
            if (m.dataChanges.size() >= s.maxNotifications) {
                more = true;
                return m;
            }
            m.dataChanges.push_back({item->parameters.clientHandle, Stamped(*item, item->queue.front())});
            item->queue.pop_front();
        }
    }
    return m;
}

std::optional<TUaSubscriptions::TWaiting> TUaSubscriptions::TakeWaiting(const TNodeId& session) {
    const auto it = sessions_.find(session);
    if (it == sessions_.end() || it->second.waiting.empty()) return std::nullopt;
    TWaiting w = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    return w;
}

void TUaSubscriptions::Send(TSubscription& s, TWaiting w, TNotificationMessage m, bool more,
                            std::vector<TUaDeferredResponse>& out) {
    TPublishResponse r;
    r.header.timestamp = UaNow();
    r.header.requestHandle = w.requestHandle;
    r.subscriptionId = s.id;
    r.moreNotifications = more;
    m.publishTime = r.header.timestamp;
    const bool keepAlive = m.dataChanges.empty() && !m.hasStatusChange;
    if (keepAlive) {
        m.sequenceNumber = s.nextSequence;  // announced, not used up
    } else {
        m.sequenceNumber = s.nextSequence++;
        if (s.nextSequence == 0) s.nextSequence = 1;
        s.sent[m.sequenceNumber] = m;
        while (s.sent.size() > kMaxRetransmissionQueue) s.sent.erase(s.sent.begin());
    }
    for (const auto& [seq, kept] : s.sent) r.availableSequenceNumbers.push_back(seq);
    r.results = std::move(w.ackResults);
    r.message = std::move(m);
    s.keepAliveCounter = 0;
    s.lifetimeCounter = 0;
    s.messageSent = true;
    s.late = false;
    out.push_back({w.channelId, w.requestId, Encoded([&](TUaWriter& wr) { EncodePublishResponse(wr, r); })});
}

void TUaSubscriptions::Cycle(TSubscription& s, TClock::time_point now, bool timerFired,
                             std::vector<TUaDeferredResponse>& out) {
    (void)now;
    if (HasNotifications(s)) {
        bool more = true;
        while (more) {
            std::optional<TWaiting> w = TakeWaiting(s.session);
            if (!w) {
                s.late = true;
                if (timerFired) ++s.lifetimeCounter;
                return;
            }
            TNotificationMessage m = Collect(s, more);
            Send(s, std::move(*w), std::move(m), more, out);
        }
        return;
    }
    if (timerFired) ++s.keepAliveCounter;
    if (s.late || !s.messageSent || s.keepAliveCounter >= s.keepAliveCount) {
        std::optional<TWaiting> w = TakeWaiting(s.session);
        if (w) {
            Send(s, std::move(*w), {}, false, out);
        } else {
            s.late = true;
            if (timerFired) ++s.lifetimeCounter;
        }
    }
}

std::optional<TBytes> TUaSubscriptions::Publish(const TNodeId& session, std::uint32_t channelId,
                                                std::uint32_t requestId, const TPublishRequest& q,
                                                const TBytes& body, std::vector<TUaDeferredResponse>& out) {
    std::lock_guard lock(mutex_);
    TWaiting w;
    w.channelId = channelId;
    w.requestId = requestId;
    w.requestHandle = q.header.requestHandle;
    w.timeoutHint = q.header.timeoutHint;
    w.arrived = TClock::now();
    for (const auto& a : q.acknowledgements) {
        TSubscription* s = Find(session, a.subscriptionId);
        if (!s) {
            w.ackResults.push_back(status::BadSubscriptionIdInvalid);
        } else {
            w.ackResults.push_back(s->sent.erase(a.sequenceNumber) ? status::Good : status::BadSequenceNumberUnknown);
        }
    }
    std::vector<TSubscription*> own;
    for (auto& [id, s] : subscriptions_)
        if (s->session == session) own.push_back(s.get());
    if (own.empty()) return UaServiceFault(body, status::BadNoSubscription);
    TSession& ses = sessions_[session];
    if (ses.waiting.size() >= kMaxPublishRequests) {
        TWaiting oldest = std::move(ses.waiting.front());
        ses.waiting.pop_front();
        out.push_back({oldest.channelId, oldest.requestId, UaServiceFault(oldest.body, status::BadTooManyPublishRequests)});
    }
    w.body = body;
    ses.waiting.push_back(std::move(w));
    // A request resets the lifetimes; a late subscription answers it at once.
    std::sort(own.begin(), own.end(), [](const TSubscription* a, const TSubscription* b) {
        return a->priority > b->priority;
    });
    for (TSubscription* s : own) {
        s->lifetimeCounter = 0;
        if (s->late && !ses.waiting.empty()) Cycle(*s, TClock::now(), false, out);
    }
    return std::nullopt;
}

TBytes TUaSubscriptions::Republish(const TNodeId& session, const TRepublishRequest& q, const TResponseHeader& h,
                                   const TBytes& body) {
    std::lock_guard lock(mutex_);
    TSubscription* s = Find(session, q.subscriptionId);
    if (!s) return UaServiceFault(body, status::BadSubscriptionIdInvalid);
    const auto it = s->sent.find(q.retransmitSequenceNumber);
    if (it == s->sent.end()) return UaServiceFault(body, status::BadMessageNotAvailable);
    return Encoded([&](TUaWriter& w) { EncodeRepublishResponse(w, h, it->second); });
}

void TUaSubscriptions::Tick(TClock::time_point now, std::vector<TUaDeferredResponse>& out) {
    std::lock_guard lock(mutex_);
    // Requests that waited past their time-out hint get BadTimeout.
    for (auto& [token, ses] : sessions_) {
        std::erase_if(ses.waiting, [&](TWaiting& w) {
            if (w.timeoutHint == 0 || now - w.arrived < std::chrono::milliseconds(w.timeoutHint)) return false;
            out.push_back({w.channelId, w.requestId, UaServiceFault(w.body, status::BadTimeout)});
            return true;
        });
    }
    std::vector<std::uint32_t> expired;
    for (auto& [id, sp] : subscriptions_) {
        TSubscription& s = *sp;
        if (now < s.next) continue;
        const auto period = std::chrono::duration_cast<TClock::duration>(
            std::chrono::duration<double, std::milli>(s.interval));
        s.next += period;
        if (s.next < now) s.next = now + period;  // a stalled loop does not fire a burst
        Cycle(s, now, true, out);
        if (s.lifetimeCounter >= s.lifetimeCount) expired.push_back(id);
    }
    for (const auto id : expired) {
        TSubscription& s = *subscriptions_.at(id);
        // The client hears of it when it publishes again in time.
        if (std::optional<TWaiting> w = TakeWaiting(s.session)) {
            TNotificationMessage m;
            m.hasStatusChange = true;
            m.statusChange = status::BadTimeout;
            Send(s, std::move(*w), std::move(m), false, out);
        }
        RemoveSubscription(id);
    }
}

TUaSubscriptions::TClock::duration TUaSubscriptions::UntilNextDue(TClock::time_point now,
                                                                  TClock::duration cap) const {
    std::lock_guard lock(mutex_);
    TClock::duration left = cap;
    for (const auto& [id, s] : subscriptions_) left = std::min(left, std::max(s->next - now, TClock::duration::zero()));
    return left;
}

void TUaSubscriptions::EndSession(const TNodeId& session, TStatusCode reason, std::vector<TUaDeferredResponse>& out) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> own;
    for (const auto& [id, s] : subscriptions_)
        if (s->session == session) own.push_back(id);
    for (const auto id : own) RemoveSubscription(id);
    const auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    for (auto& w : it->second.waiting) out.push_back({w.channelId, w.requestId, UaServiceFault(w.body, reason)});
    sessions_.erase(it);
}

void TUaSubscriptions::ChannelClosed(std::uint32_t channelId) {
    std::lock_guard lock(mutex_);
    for (auto& [token, ses] : sessions_)
        std::erase_if(ses.waiting, [&](const TWaiting& w) { return w.channelId == channelId; });
}

}  // namespace tarvik::opcua

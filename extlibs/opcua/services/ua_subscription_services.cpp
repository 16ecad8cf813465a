#include "extlibs/opcua/services/ua_subscription_services.h"

#include "extlibs/opcua/encoding/ua_ids.h"

namespace tarvik::opcua {

namespace {

std::vector<std::uint32_t> U32Array(TUaReader& r) {
    const std::size_t n = r.ArrayLength(4);
    std::vector<std::uint32_t> a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i) a.push_back(r.U32());
    return a;
}

void EncodeU32Array(TUaWriter& w, const std::vector<std::uint32_t>& a) {
    w.I32(static_cast<std::int32_t>(a.size()));
    for (const auto v : a) w.U32(v);
}

TDataChangeFilter DecodeFilter(TUaReader& r) {
    const TExtensionObject e = r.ExtensionObject();
    TDataChangeFilter f;
    if (e.typeId.IsNull() && e.encoding == 0) return f;
    f.present = true;
    if (!(e.typeId == TNodeId(0, enc::DataChangeFilter)) || e.encoding != 1) {
        f.supported = false;
        return f;
    }
    try {
        TUaReader b(e.body);
        f.trigger = b.U32();
        f.deadbandType = b.U32();
        f.deadbandValue = b.F64();
    } catch (const TUaDecodeError&) {
        f.supported = false;
    }
    return f;
}

TMonitoringParameters DecodeParameters(TUaReader& r) {
    TMonitoringParameters p;
    p.clientHandle = r.U32();
    p.samplingInterval = r.F64();
    p.filter = DecodeFilter(r);
    p.queueSize = r.U32();
    p.discardOldest = r.Bool();
    return p;
}

TReadValueId DecodeReadValueId(TUaReader& r) {
    TReadValueId v;
    v.nodeId = r.NodeId();
    v.attributeId = r.U32();
    v.indexRange = r.String();
    v.dataEncoding = r.QualifiedName();
    return v;
}

TCreateSubscriptionRequest DecodeSubscriptionValues(TUaReader& r, bool withEnabled) {
    TCreateSubscriptionRequest q;
    q.publishingInterval = r.F64();
    q.lifetimeCount = r.U32();
    q.maxKeepAliveCount = r.U32();
    q.maxNotificationsPerPublish = r.U32();
    if (withEnabled) q.publishingEnabled = r.Bool();
    q.priority = r.U8();
    return q;
}

void EncodeRevision(TUaWriter& w, const TSubscriptionRevision& revised) {
    w.F64(revised.publishingInterval);
    w.U32(revised.lifetimeCount);
    w.U32(revised.maxKeepAliveCount);
}

}  // namespace

TCreateSubscriptionRequest DecodeCreateSubscriptionRequest(TUaReader& r) {
    const TRequestHeader h = r.RequestHeader();
    TCreateSubscriptionRequest q = DecodeSubscriptionValues(r, true);
    q.header = h;
    return q;
}

TModifySubscriptionRequest DecodeModifySubscriptionRequest(TUaReader& r) {
    TModifySubscriptionRequest q;
    q.header = r.RequestHeader();
    q.subscriptionId = r.U32();
    q.values = DecodeSubscriptionValues(r, false);
    return q;
}

TSetPublishingModeRequest DecodeSetPublishingModeRequest(TUaReader& r) {
    TSetPublishingModeRequest q;
    q.header = r.RequestHeader();
    q.publishingEnabled = r.Bool();
    q.subscriptionIds = U32Array(r);
    return q;
}

TDeleteSubscriptionsRequest DecodeDeleteSubscriptionsRequest(TUaReader& r) {
    TDeleteSubscriptionsRequest q;
    q.header = r.RequestHeader();
    q.subscriptionIds = U32Array(r);
    return q;
}

TCreateMonitoredItemsRequest DecodeCreateMonitoredItemsRequest(TUaReader& r) {
    TCreateMonitoredItemsRequest q;
    q.header = r.RequestHeader();
    q.subscriptionId = r.U32();
    q.timestampsToReturn = r.U32();
    // ReadValueId, mode, handle, interval, filter, queue size, discard: at least 30 bytes.
    const std::size_t n = r.ArrayLength(30);
    q.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TMonitoredItemCreateRequest c;
        c.itemToMonitor = DecodeReadValueId(r);
        c.monitoringMode = r.U32();
        c.parameters = DecodeParameters(r);
        q.items.push_back(std::move(c));
    }
    return q;
}

TModifyMonitoredItemsRequest DecodeModifyMonitoredItemsRequest(TUaReader& r) {
    TModifyMonitoredItemsRequest q;
    q.header = r.RequestHeader();
    q.subscriptionId = r.U32();
    q.timestampsToReturn = r.U32();
    const std::size_t n = r.ArrayLength(24);
    q.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TMonitoredItemModifyRequest m;
        m.monitoredItemId = r.U32();
        m.parameters = DecodeParameters(r);
        q.items.push_back(std::move(m));
    }
    return q;
}

TSetMonitoringModeRequest DecodeSetMonitoringModeRequest(TUaReader& r) {
    TSetMonitoringModeRequest q;
    q.header = r.RequestHeader();
    q.subscriptionId = r.U32();
    q.monitoringMode = r.U32();
    q.monitoredItemIds = U32Array(r);
    return q;
}

TDeleteMonitoredItemsRequest DecodeDeleteMonitoredItemsRequest(TUaReader& r) {
    TDeleteMonitoredItemsRequest q;
    q.header = r.RequestHeader();
    q.subscriptionId = r.U32();
    q.monitoredItemIds = U32Array(r);
    return q;
}

TPublishRequest DecodePublishRequest(TUaReader& r) {
    TPublishRequest q;
    q.header = r.RequestHeader();
    const std::size_t n = r.ArrayLength(8);
    q.acknowledgements.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TSubscriptionAcknowledgement a;
        a.subscriptionId = r.U32();
        a.sequenceNumber = r.U32();
        q.acknowledgements.push_back(a);
    }
    return q;
}

TRepublishRequest DecodeRepublishRequest(TUaReader& r) {
    TRepublishRequest q;
    q.header = r.RequestHeader();
    q.subscriptionId = r.U32();
    q.retransmitSequenceNumber = r.U32();
    return q;
}

TWriteRequest DecodeWriteRequest(TUaReader& r) {
    TWriteRequest q;
    q.header = r.RequestHeader();
    const std::size_t n = r.ArrayLength(2 + 4 + 4 + 1);
    q.nodesToWrite.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TWriteValue v;
        v.nodeId = r.NodeId();
        v.attributeId = r.U32();
        v.indexRange = r.String();
        v.value = r.DataValue();
        q.nodesToWrite.push_back(std::move(v));
    }
    return q;
}

void EncodeCreateSubscriptionResponse(TUaWriter& w, const TResponseHeader& h, std::uint32_t subscriptionId,
                                      const TSubscriptionRevision& revised) {
    w.NodeId(TNodeId(0, enc::CreateSubscriptionResponse));
    w.ResponseHeader(h);
    w.U32(subscriptionId);
    EncodeRevision(w, revised);
}

void EncodeModifySubscriptionResponse(TUaWriter& w, const TResponseHeader& h, const TSubscriptionRevision& revised) {
    w.NodeId(TNodeId(0, enc::ModifySubscriptionResponse));
    w.ResponseHeader(h);
    EncodeRevision(w, revised);
}

void EncodeStatusResults(TUaWriter& w, std::uint32_t encodingId, const TResponseHeader& h,
                         const std::vector<TStatusCode>& results) {
    w.NodeId(TNodeId(0, encodingId));
    w.ResponseHeader(h);
    EncodeU32Array(w, results);
    w.I32(0);  // diagnostic infos
}

void EncodeMonitoredItemResults(TUaWriter& w, std::uint32_t encodingId, const TResponseHeader& h,
                                const std::vector<TMonitoredItemResult>& results) {
    const bool created = encodingId == enc::CreateMonitoredItemsResponse;
    w.NodeId(TNodeId(0, encodingId));
    w.ResponseHeader(h);
    w.I32(static_cast<std::int32_t>(results.size()));
    for (const auto& res : results) {
        w.U32(res.status);
        if (created) w.U32(res.monitoredItemId);
        w.F64(res.revisedSamplingInterval);
        w.U32(res.revisedQueueSize);
        w.ExtensionObject({});  // filter result
    }
    w.I32(0);  // diagnostic infos
}

void EncodeNotificationMessage(TUaWriter& w, const TNotificationMessage& m) {
    w.U32(m.sequenceNumber);
    w.I64(m.publishTime);
    const int count = (m.dataChanges.empty() ? 0 : 1) + (m.hasStatusChange ? 1 : 0);
    w.I32(count);
    if (!m.dataChanges.empty()) {
        TExtensionObject e;
        e.typeId = TNodeId(0, enc::DataChangeNotification);
        e.encoding = 1;
        TUaWriter b(e.body);
        b.I32(static_cast<std::int32_t>(m.dataChanges.size()));
        for (const auto& n : m.dataChanges) {
            b.U32(n.clientHandle);
            b.DataValue(n.value);
        }
        b.I32(0);  // diagnostic infos
        w.ExtensionObject(e);
    }
    if (m.hasStatusChange) {
        TExtensionObject e;
        e.typeId = TNodeId(0, enc::StatusChangeNotification);
        e.encoding = 1;
        TUaWriter b(e.body);
        b.U32(m.statusChange);
        b.EmptyDiagnosticInfo();
        w.ExtensionObject(e);
    }
}

void EncodePublishResponse(TUaWriter& w, const TPublishResponse& r) {
    w.NodeId(TNodeId(0, enc::PublishResponse));
    w.ResponseHeader(r.header);
    w.U32(r.subscriptionId);
    EncodeU32Array(w, r.availableSequenceNumbers);
    w.Bool(r.moreNotifications);
    EncodeNotificationMessage(w, r.message);
    EncodeU32Array(w, r.results);
    w.I32(0);  // diagnostic infos
}

void EncodeRepublishResponse(TUaWriter& w, const TResponseHeader& h, const TNotificationMessage& m) {
    w.NodeId(TNodeId(0, enc::RepublishResponse));
    w.ResponseHeader(h);
    EncodeNotificationMessage(w, m);
}

}  // namespace tarvik::opcua

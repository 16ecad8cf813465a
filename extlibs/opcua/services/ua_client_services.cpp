#include "extlibs/opcua/services/ua_client_services.h"

#include "extlibs/opcua/encoding/ua_ids.h"

namespace tarvik::opcua {

namespace {

void Id(TUaWriter& w, std::uint32_t encodingId) {
    w.NodeId(TNodeId(0, encodingId));
}

void NullSignature(TUaWriter& w) {
    w.NullString();
    w.I32(-1);
}

// An optional text: empty goes as the null String (an empty index range would name a range).
void OptionalString(TUaWriter& w, const std::string& s) {
    if (s.empty()) w.NullString();
    else w.String(s);
}

void ReadValueId(TUaWriter& w, const TReadValueId& v) {
    w.NodeId(v.nodeId);
    w.U32(v.attributeId);
    OptionalString(w, v.indexRange);
    w.U16(v.dataEncoding.ns);
    OptionalString(w, v.dataEncoding.name);
}

TEndpointDescription DecodeEndpointDescription(TUaReader& r) {
    TEndpointDescription e;
    e.endpointUrl = r.String();
    e.server = DecodeApplicationDescription(r);
    e.serverCertificate = r.ByteString();
    e.securityMode = r.U32();
    e.securityPolicyUri = r.String();
    const std::size_t n = r.ArrayLength(4 * 5);
    for (std::size_t i = 0; i < n; ++i) {
        TUserTokenPolicy t;
        t.policyId = r.String();
        t.tokenType = static_cast<TUserTokenType>(r.U32());
        t.issuedTokenType = r.String();
        t.issuerEndpointUrl = r.String();
        t.securityPolicyUri = r.String();
        e.userIdentityTokens.push_back(std::move(t));
    }
    e.transportProfileUri = r.String();
    e.securityLevel = r.U8();
    return e;
}

std::vector<TStatusCode> StatusArray(TUaReader& r) {
    const std::size_t n = r.ArrayLength(4);
    std::vector<TStatusCode> a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i) a.push_back(r.U32());
    return a;
}

void SkipDiagnosticInfos(TUaReader& r) {
    const std::size_t n = r.ArrayLength(1);
    for (std::size_t i = 0; i < n; ++i) r.SkipDiagnosticInfo();
}

void DecodeDataChanges(const TBytes& body, std::vector<TMonitoredItemNotification>& out) {
    TUaReader b(body);
    const std::size_t n = b.ArrayLength(5);
    for (std::size_t i = 0; i < n; ++i) {
        TMonitoredItemNotification m;
        m.clientHandle = b.U32();
        m.value = b.DataValue();
        out.push_back(std::move(m));
    }
}

}  // namespace

void EncodeGetEndpointsRequest(TUaWriter& w, const TGetEndpointsRequest& q) {
    Id(w, enc::GetEndpointsRequest);
    w.RequestHeader(q.header);
    w.String(q.endpointUrl);
    w.StringArray(q.localeIds);
    w.StringArray(q.profileUris);
}

void EncodeCreateSessionRequest(TUaWriter& w, const TCreateSessionRequest& q) {
    Id(w, enc::CreateSessionRequest);
    w.RequestHeader(q.header);
    EncodeApplicationDescription(w, q.clientDescription);
    w.String(q.serverUri);
    w.String(q.endpointUrl);
    w.String(q.sessionName);
    w.ByteString(q.clientNonce);
    w.ByteString(q.clientCertificate);
    w.F64(q.requestedSessionTimeout);
    w.U32(q.maxResponseMessageSize);
}

void EncodeActivateSessionRequest(TUaWriter& w, const TActivateSessionRequest& q) {
    Id(w, enc::ActivateSessionRequest);
    w.RequestHeader(q.header);
    NullSignature(w);  // client signature: none on a None channel
    w.I32(0);          // software certificates
    w.StringArray(q.localeIds);
    w.ExtensionObject(q.userIdentityToken);
    NullSignature(w);  // user token signature
}

void EncodeCloseSessionRequest(TUaWriter& w, const TCloseSessionRequest& q) {
    Id(w, enc::CloseSessionRequest);
    w.RequestHeader(q.header);
    w.Bool(q.deleteSubscriptions);
}

void EncodeBrowseRequest(TUaWriter& w, const TBrowseRequest& q) {
    Id(w, enc::BrowseRequest);
    w.RequestHeader(q.header);
    w.NodeId(q.viewId);
    w.I64(0);  // view timestamp
    w.U32(0);  // view version
    w.U32(q.requestedMaxReferencesPerNode);
    w.I32(static_cast<std::int32_t>(q.nodesToBrowse.size()));
    for (const auto& d : q.nodesToBrowse) {
        w.NodeId(d.nodeId);
        w.U32(d.browseDirection);
        w.NodeId(d.referenceTypeId);
        w.Bool(d.includeSubtypes);
        w.U32(d.nodeClassMask);
        w.U32(d.resultMask);
    }
}

void EncodeReadRequest(TUaWriter& w, const TReadRequest& q) {
    Id(w, enc::ReadRequest);
    w.RequestHeader(q.header);
    w.F64(q.maxAge);
    w.U32(q.timestampsToReturn);
    w.I32(static_cast<std::int32_t>(q.nodesToRead.size()));
    for (const auto& v : q.nodesToRead) ReadValueId(w, v);
}

void EncodeWriteRequest(TUaWriter& w, const TWriteRequest& q) {
    Id(w, enc::WriteRequest);
    w.RequestHeader(q.header);
    w.I32(static_cast<std::int32_t>(q.nodesToWrite.size()));
    for (const auto& v : q.nodesToWrite) {
        w.NodeId(v.nodeId);
        w.U32(v.attributeId);
        OptionalString(w, v.indexRange);
        w.DataValue(v.value);
    }
}

void EncodeCreateSubscriptionRequest(TUaWriter& w, const TCreateSubscriptionRequest& q) {
    Id(w, enc::CreateSubscriptionRequest);
    w.RequestHeader(q.header);
    w.F64(q.publishingInterval);
    w.U32(q.lifetimeCount);
    w.U32(q.maxKeepAliveCount);
    w.U32(q.maxNotificationsPerPublish);
    w.Bool(q.publishingEnabled);
    w.U8(q.priority);
}

void EncodeCreateMonitoredItemsRequest(TUaWriter& w, const TCreateMonitoredItemsRequest& q) {
    Id(w, enc::CreateMonitoredItemsRequest);
    w.RequestHeader(q.header);
    w.U32(q.subscriptionId);
    w.U32(q.timestampsToReturn);
    w.I32(static_cast<std::int32_t>(q.items.size()));
    for (const auto& c : q.items) {
        ReadValueId(w, c.itemToMonitor);
        w.U32(c.monitoringMode);
        w.U32(c.parameters.clientHandle);
        w.F64(c.parameters.samplingInterval);
        w.ExtensionObject({});  // no filter: the default data change filter
        w.U32(c.parameters.queueSize);
        w.Bool(c.parameters.discardOldest);
    }
}

void EncodePublishRequest(TUaWriter& w, const TPublishRequest& q) {
    Id(w, enc::PublishRequest);
    w.RequestHeader(q.header);
    w.I32(static_cast<std::int32_t>(q.acknowledgements.size()));
    for (const auto& a : q.acknowledgements) {
        w.U32(a.subscriptionId);
        w.U32(a.sequenceNumber);
    }
}

TBytes EncodeUserNameIdentityToken(const TUserNameIdentityToken& t) {
    TBytes body;
    TUaWriter w(body);
    w.String(t.policyId);
    w.String(t.userName);
    w.ByteString(t.password);
    OptionalString(w, t.encryptionAlgorithm);
    return body;
}

TBytes EncodeAnonymousIdentityToken(const std::string& policyId) {
    TBytes body;
    TUaWriter w(body);
    w.String(policyId);
    return body;
}

std::vector<TEndpointDescription> DecodeGetEndpointsResponse(TUaReader& r, TResponseHeader& h) {
    h = r.ResponseHeader();
    const std::size_t n = r.ArrayLength(16);
    std::vector<TEndpointDescription> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back(DecodeEndpointDescription(r));
    return e;
}

TCreateSessionResponse DecodeCreateSessionResponse(TUaReader& r) {
    TCreateSessionResponse s;
    s.header = r.ResponseHeader();
    s.sessionId = r.NodeId();
    s.authenticationToken = r.NodeId();
    s.revisedSessionTimeout = r.F64();
    s.serverNonce = r.ByteString();
    s.serverCertificate = r.ByteString();
    const std::size_t n = r.ArrayLength(16);
    for (std::size_t i = 0; i < n; ++i) s.serverEndpoints.push_back(DecodeEndpointDescription(r));
    const std::size_t certs = r.ArrayLength(8);
    for (std::size_t i = 0; i < certs; ++i) {
        r.ByteString();
        r.ByteString();
    }
    r.String();      // server signature: algorithm
    r.ByteString();  // and signature
    s.maxRequestMessageSize = r.U32();
    return s;
}

TActivateSessionResponse DecodeActivateSessionResponse(TUaReader& r) {
    TActivateSessionResponse s;
    s.header = r.ResponseHeader();
    s.serverNonce = r.ByteString();
    return s;
}

TBrowseResponse DecodeBrowseResponse(TUaReader& r) {
    TBrowseResponse b;
    b.header = r.ResponseHeader();
    const std::size_t n = r.ArrayLength(12);
    for (std::size_t i = 0; i < n; ++i) {
        TBrowseResult res;
        res.status = r.U32();
        res.continuationPoint = r.ByteString();
        const std::size_t refs = r.ArrayLength(16);
        for (std::size_t k = 0; k < refs; ++k) {
            TReferenceDescription ref;
            ref.referenceTypeId = r.NodeId();
            ref.isForward = r.Bool();
            ref.nodeId = r.ExpandedNodeId();
            ref.browseName = r.QualifiedName();
            ref.displayName = r.LocalizedText();
            ref.nodeClass = r.I32();
            ref.typeDefinition = r.ExpandedNodeId();
            res.references.push_back(std::move(ref));
        }
        b.results.push_back(std::move(res));
    }
    return b;
}

TReadResponse DecodeReadResponse(TUaReader& r) {
    TReadResponse q;
    q.header = r.ResponseHeader();
    const std::size_t n = r.ArrayLength(1);
    for (std::size_t i = 0; i < n; ++i) q.results.push_back(r.DataValue());
    return q;
}

TCreateSubscriptionResponse DecodeCreateSubscriptionResponse(TUaReader& r) {
    TCreateSubscriptionResponse s;
    s.header = r.ResponseHeader();
    s.subscriptionId = r.U32();
    s.revised.publishingInterval = r.F64();
    s.revised.lifetimeCount = r.U32();
    s.revised.maxKeepAliveCount = r.U32();
    return s;
}

TMonitoredItemsResponse DecodeCreateMonitoredItemsResponse(TUaReader& r) {
    TMonitoredItemsResponse m;
    m.header = r.ResponseHeader();
    const std::size_t n = r.ArrayLength(4 + 4 + 8 + 4 + 3);
    for (std::size_t i = 0; i < n; ++i) {
        TMonitoredItemResult res;
        res.status = r.U32();
        res.monitoredItemId = r.U32();
        res.revisedSamplingInterval = r.F64();
        res.revisedQueueSize = r.U32();
        r.ExtensionObject();  // filter result
        m.results.push_back(res);
    }
    return m;
}

TStatusResultsResponse DecodeStatusResultsResponse(TUaReader& r) {
    TStatusResultsResponse s;
    s.header = r.ResponseHeader();
    s.results = StatusArray(r);
    return s;
}

TPublishResponse DecodePublishResponse(TUaReader& r) {
    TPublishResponse p;
    p.header = r.ResponseHeader();
    p.subscriptionId = r.U32();
    p.availableSequenceNumbers = StatusArray(r);
    p.moreNotifications = r.Bool();
    p.message.sequenceNumber = r.U32();
    p.message.publishTime = r.I64();
    const std::size_t n = r.ArrayLength(3);
    for (std::size_t i = 0; i < n; ++i) {
        const TExtensionObject e = r.ExtensionObject();
        if (e.encoding != 1) continue;
        if (e.typeId == TNodeId(0, enc::DataChangeNotification)) {
            DecodeDataChanges(e.body, p.message.dataChanges);
        } else if (e.typeId == TNodeId(0, enc::StatusChangeNotification)) {
            TUaReader b(e.body);
            p.message.hasStatusChange = true;
            p.message.statusChange = b.U32();
        }
    }
    p.results = StatusArray(r);
    SkipDiagnosticInfos(r);
    return p;
}

}  // namespace tarvik::opcua

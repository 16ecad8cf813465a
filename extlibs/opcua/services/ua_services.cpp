#include "extlibs/opcua/services/ua_services.h"

#include "extlibs/opcua/encoding/ua_ids.h"

namespace tarvik::opcua {

namespace {

void SkipSignatureData(TUaReader& r) {
    r.String();      // algorithm
    r.ByteString();  // signature
}

}  // namespace

TApplicationDescription DecodeApplicationDescription(TUaReader& r) {
    TApplicationDescription a;
    a.applicationUri = r.String();
    a.productUri = r.String();
    a.applicationName = r.LocalizedText();
    a.applicationType = r.U32();
    a.gatewayServerUri = r.String();
    a.discoveryProfileUri = r.String();
    a.discoveryUrls = r.StringArray();
    return a;
}

TGetEndpointsRequest DecodeGetEndpointsRequest(TUaReader& r) {
    TGetEndpointsRequest q;
    q.header = r.RequestHeader();
    q.endpointUrl = r.String();
    q.localeIds = r.StringArray();
    q.profileUris = r.StringArray();
    return q;
}

TFindServersRequest DecodeFindServersRequest(TUaReader& r) {
    TFindServersRequest q;
    q.header = r.RequestHeader();
    q.endpointUrl = r.String();
    q.localeIds = r.StringArray();
    q.serverUris = r.StringArray();
    return q;
}

TCreateSessionRequest DecodeCreateSessionRequest(TUaReader& r) {
    TCreateSessionRequest q;
    q.header = r.RequestHeader();
    q.clientDescription = DecodeApplicationDescription(r);
    q.serverUri = r.String();
    q.endpointUrl = r.String();
    q.sessionName = r.String();
    q.clientNonce = r.ByteString();
    q.clientCertificate = r.ByteString();
    q.requestedSessionTimeout = r.F64();
    q.maxResponseMessageSize = r.U32();
    return q;
}

TActivateSessionRequest DecodeActivateSessionRequest(TUaReader& r) {
    TActivateSessionRequest q;
    q.header = r.RequestHeader();
    SkipSignatureData(r);  // client signature: none under policy None
    const std::size_t certs = r.ArrayLength(4);
    for (std::size_t i = 0; i < certs; ++i) {  // SignedSoftwareCertificate
        r.ByteString();
        r.ByteString();
    }
    q.localeIds = r.StringArray();
    q.userIdentityToken = r.ExtensionObject();
    SkipSignatureData(r);  // user token signature
    return q;
}

TUserNameIdentityToken DecodeUserNameIdentityToken(const TBytes& body) {
    TUaReader r(body);
    TUserNameIdentityToken t;
    t.policyId = r.String();
    t.userName = r.String();
    t.password = r.ByteString();
    t.encryptionAlgorithm = r.String();
    return t;
}

std::string DecodeAnonymousIdentityToken(const TBytes& body) {
    TUaReader r(body);
    return r.String();
}

TCloseSessionRequest DecodeCloseSessionRequest(TUaReader& r) {
    TCloseSessionRequest q;
    q.header = r.RequestHeader();
    q.deleteSubscriptions = r.Bool();
    return q;
}

TBrowseRequest DecodeBrowseRequest(TUaReader& r) {
    TBrowseRequest q;
    q.header = r.RequestHeader();
    q.viewId = r.NodeId();
    r.I64();  // view timestamp
    r.U32();  // view version
    q.requestedMaxReferencesPerNode = r.U32();
    const std::size_t n = r.ArrayLength(2 + 4 + 2 + 1 + 4 + 4);
    q.nodesToBrowse.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TBrowseDescription d;
        d.nodeId = r.NodeId();
        d.browseDirection = r.U32();
        d.referenceTypeId = r.NodeId();
        d.includeSubtypes = r.Bool();
        d.nodeClassMask = r.U32();
        d.resultMask = r.U32();
        q.nodesToBrowse.push_back(std::move(d));
    }
    return q;
}

TBrowseNextRequest DecodeBrowseNextRequest(TUaReader& r) {
    TBrowseNextRequest q;
    q.header = r.RequestHeader();
    q.releaseContinuationPoints = r.Bool();
    const std::size_t n = r.ArrayLength(4);
    for (std::size_t i = 0; i < n; ++i) q.continuationPoints.push_back(r.ByteString());
    return q;
}

TReadRequest DecodeReadRequest(TUaReader& r) {
    TReadRequest q;
    q.header = r.RequestHeader();
    q.maxAge = r.F64();
    q.timestampsToReturn = r.U32();
    const std::size_t n = r.ArrayLength(2 + 4 + 4 + 2 + 4);
    q.nodesToRead.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TReadValueId v;
        v.nodeId = r.NodeId();
        v.attributeId = r.U32();
        v.indexRange = r.String();
        v.dataEncoding = r.QualifiedName();
        q.nodesToRead.push_back(std::move(v));
    }
    return q;
}

void EncodeApplicationDescription(TUaWriter& w, const TApplicationDescription& a) {
    w.String(a.applicationUri);
    w.String(a.productUri);
    w.LocalizedText(a.applicationName);
    w.U32(a.applicationType);
    w.String(a.gatewayServerUri);
    w.String(a.discoveryProfileUri);
    w.StringArray(a.discoveryUrls);
}

void EncodeEndpointDescription(TUaWriter& w, const TEndpointDescription& e) {
    w.String(e.endpointUrl);
    EncodeApplicationDescription(w, e.server);
    w.ByteString(e.serverCertificate);
    w.U32(e.securityMode);
    w.String(e.securityPolicyUri);
    w.I32(static_cast<std::int32_t>(e.userIdentityTokens.size()));
    for (const auto& t : e.userIdentityTokens) {
        w.String(t.policyId);
        w.U32(static_cast<std::uint32_t>(t.tokenType));
        w.String(t.issuedTokenType);
        w.String(t.issuerEndpointUrl);
        w.String(t.securityPolicyUri);
    }
    w.String(e.transportProfileUri);
    w.U8(e.securityLevel);
}

void EncodeGetEndpointsResponse(TUaWriter& w, const TResponseHeader& h,
                                const std::vector<TEndpointDescription>& e) {
    w.NodeId(TNodeId(0, enc::GetEndpointsResponse));
    w.ResponseHeader(h);
    w.I32(static_cast<std::int32_t>(e.size()));
    for (const auto& d : e) EncodeEndpointDescription(w, d);
}

void EncodeFindServersResponse(TUaWriter& w, const TResponseHeader& h,
                               const std::vector<TApplicationDescription>& s) {
    w.NodeId(TNodeId(0, enc::FindServersResponse));
    w.ResponseHeader(h);
    w.I32(static_cast<std::int32_t>(s.size()));
    for (const auto& a : s) EncodeApplicationDescription(w, a);
}

void EncodeCreateSessionResponse(TUaWriter& w, const TCreateSessionResponse& r) {
    w.NodeId(TNodeId(0, enc::CreateSessionResponse));
    w.ResponseHeader(r.header);
    w.NodeId(r.sessionId);
    w.NodeId(r.authenticationToken);
    w.F64(r.revisedSessionTimeout);
    w.ByteString(r.serverNonce);
    w.ByteString(r.serverCertificate);
    w.I32(static_cast<std::int32_t>(r.serverEndpoints.size()));
    for (const auto& e : r.serverEndpoints) EncodeEndpointDescription(w, e);
    w.I32(0);          // server software certificates
    w.NullString();    // server signature: algorithm
    w.ByteString({});  // and signature, none under policy None
    w.U32(r.maxRequestMessageSize);
}

void EncodeActivateSessionResponse(TUaWriter& w, const TActivateSessionResponse& r) {
    w.NodeId(TNodeId(0, enc::ActivateSessionResponse));
    w.ResponseHeader(r.header);
    w.ByteString(r.serverNonce);
    w.I32(0);  // results
    w.I32(0);  // diagnostic infos
}

void EncodeCloseSessionResponse(TUaWriter& w, const TResponseHeader& h) {
    w.NodeId(TNodeId(0, enc::CloseSessionResponse));
    w.ResponseHeader(h);
}

void EncodeBrowseResults(TUaWriter& w, std::uint32_t encodingId, const TResponseHeader& h,
                         const std::vector<TBrowseResult>& results) {
    w.NodeId(TNodeId(0, encodingId));
    w.ResponseHeader(h);
    w.I32(static_cast<std::int32_t>(results.size()));
    for (const auto& res : results) {
        w.U32(res.status);
        w.ByteString(res.continuationPoint);
        w.I32(static_cast<std::int32_t>(res.references.size()));
        for (const auto& ref : res.references) {
            w.NodeId(ref.referenceTypeId);
            w.Bool(ref.isForward);
            w.ExpandedNodeId(ref.nodeId);
            w.QualifiedName(ref.browseName);
            w.LocalizedText(ref.displayName);
            w.I32(ref.nodeClass);
            w.ExpandedNodeId(ref.typeDefinition);
        }
    }
    w.I32(0);  // diagnostic infos
}

void EncodeReadResponse(TUaWriter& w, const TResponseHeader& h, const std::vector<TDataValue>& results) {
    w.NodeId(TNodeId(0, enc::ReadResponse));
    w.ResponseHeader(h);
    w.I32(static_cast<std::int32_t>(results.size()));
    for (const auto& v : results) w.DataValue(v);
    w.I32(0);  // diagnostic infos
}

}  // namespace tarvik::opcua

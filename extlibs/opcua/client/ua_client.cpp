#include "extlibs/opcua/client/ua_client.h"

#include <cstdio>
#include <cstring>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/server/ua_crypto.h"

namespace tarvik::opcua {

namespace {

constexpr std::uint32_t kBadTooManyPublishRequests = 0x80780000u;
constexpr std::uint32_t kAttributeDataType = 14;
// Publish requests the client keeps waiting at the server.
constexpr std::size_t kPublishRequestsWaiting = 3;
constexpr double kSessionTimeoutMs = 60000;

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The encoding id at the start of a response body.
std::uint32_t ResponseId(TUaReader& r) {
    const TNodeId id = r.NodeId();
    return id.ns == 0 && id.kind == TNodeId::TKind::Numeric ? id.numeric : 0;
}

double Number(const TUaScalar& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return 0;
}

}  // namespace

std::int32_t UaTypeCode(TUaType t) {
    switch (t) {
        case TUaType::Boolean: return kUaTypeBool;
        case TUaType::SByte:
        case TUaType::Byte:
        case TUaType::Int16:
        case TUaType::UInt16:
        case TUaType::Int32: return kUaTypeInt32;
        case TUaType::UInt32:
        case TUaType::Int64:
        case TUaType::UInt64:
        case TUaType::Float:
        case TUaType::Double: return kUaTypeDouble;
        default: return kUaTypeUnknown;
    }
}

std::int32_t UaStatusClass(TStatusCode s) {
    switch (s >> 30) {
        case 0: return kUaGood;
        case 1: return kUaUncertain;
        default: return kUaBad;
    }
}

void ApplyDataValue(TUaClientTag& tag, const TDataValue& v) {
    tag.changed = true;
    tag.status = UaStatusClass(v.hasStatus ? v.status : 0);
    tag.sourceTime = v.hasSourceTime ? v.sourceTime : 0;
    tag.serverTime = v.hasServerTime ? v.serverTime : 0;
    if (!v.hasValue || v.value.isArray || v.value.values.empty()) {
        if (tag.status == kUaGood) tag.status = kUaBad;  // a good status without a value is no value
        return;
    }
    const std::int32_t code = UaTypeCode(v.value.type);
    if (code == kUaTypeUnknown) {
        tag.status = kUaBad;  // not a number: nothing the tag can hold
        return;
    }
    if (tag.builtIn == TUaType::Null) tag.builtIn = v.value.type;
    tag.type = code;
    const double d = Number(v.value.values.front());
    tag.doubleValue = d;
    tag.boolValue = d != 0;
    tag.intValue = code == kUaTypeDouble ? 0 : static_cast<std::int32_t>(d);
}

TRequestHeader TUaClient::Header() {
    TRequestHeader h;
    h.authenticationToken = sessionToken_;
    h.timestamp = UaNow();
    h.requestHandle = ++requestHandle_;
    h.timeoutHint = static_cast<std::uint32_t>(timeoutMs_);
    return h;
}

void TUaClient::Open(const std::string& url) {
    std::string host;
    int port = 0;
    if (!ParseOpcTcpUrl(url, host, port)) throw TUaClientError(TUaConnectFailure::BadAddress, "not an opc.tcp:// address");
    try {
        channel_.Open(url, timeoutMs_);
    } catch (const TUaChannelError& e) {
        channel_.Close();
        throw TUaClientError(TUaConnectFailure::NoConnection, e.what());
    }
    url_ = url;
}

TBytes TUaClient::Call(const TBytes& request, std::uint32_t responseId) {
    const std::uint32_t id = channel_.Send(request);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw TUaChannelError("no answer within the time-out");
        auto m = channel_.Receive(static_cast<int>(left.count()));
        if (!m) continue;
        if (publishRequests_.count(m->requestId)) {
            publishRequests_.erase(m->requestId);
            publishAnswers_.push_back(std::move(m->body));
            continue;
        }
        if (m->requestId != id) continue;  // a late answer to a request given up
        TUaReader r(m->body);
        try {
            const std::uint32_t got = ResponseId(r);
            if (got == enc::ServiceFault) throw TUaChannelError("service fault " + Hex(r.ResponseHeader().serviceResult));
            if (got != responseId) throw TUaChannelError("unexpected response " + std::to_string(got));
            const TStatusCode result = r.ResponseHeader().serviceResult;
            if (result >= 0x80000000u) throw TUaChannelError("refused " + Hex(result));
        } catch (const TUaDecodeError& e) {
            throw TUaChannelError(std::string("malformed response: ") + e.what());
        }
        return std::move(m->body);
    }
}

std::vector<TEndpointDescription> TUaClient::GetEndpoints(const std::string& url) {
    Disconnect();
    Open(url);
    try {
        TGetEndpointsRequest q;
        q.header = Header();
        q.endpointUrl = url;
        TBytes body;
        TUaWriter w(body);
        EncodeGetEndpointsRequest(w, q);
        const TBytes answer = Call(body, enc::GetEndpointsResponse);
        TUaReader r(answer);
        r.NodeId();
        TResponseHeader h;
        auto endpoints = DecodeGetEndpointsResponse(r, h);
        channel_.Close();
        return endpoints;
    } catch (const TUaDecodeError& e) {
        channel_.Close();
        throw TUaClientError(TUaConnectFailure::NoConnection, std::string("malformed GetEndpoints answer: ") + e.what());
    } catch (const TUaChannelError& e) {
        channel_.Close();
        throw TUaClientError(TUaConnectFailure::NoConnection, e.what());
    }
}

void TUaClient::Connect(const std::string& url, const TUaLogin& login) {
    const std::vector<TEndpointDescription> endpoints = GetEndpoints(url);
    const TEndpointDescription* endpoint = nullptr;
    for (const auto& e : endpoints)
        if (e.securityMode == 1 && (e.securityPolicyUri == kSecurityPolicyNone || e.securityPolicyUri.empty())) {
            endpoint = &e;
            break;
        }
    if (!endpoint) throw TUaClientError(TUaConnectFailure::NoEndpoint, "the server offers no endpoint without security");
    const TUserTokenType wanted = login.usePassword ? TUserTokenType::UserName : TUserTokenType::Anonymous;
    const TUserTokenPolicy* policy = nullptr;
    for (const auto& t : endpoint->userIdentityTokens)
        if (t.tokenType == wanted) {
            policy = &t;
            break;
        }
    if (!policy)
        throw TUaClientError(TUaConnectFailure::NoEndpoint, login.usePassword ? "the server offers no user-name log-in"
                                                                             : "the server offers no anonymous log-in");
    Open(url);
    try {
        TCreateSessionRequest cs;
        cs.header = Header();
        cs.clientDescription.applicationUri = "urn:tarvik:opcua:client";
        cs.clientDescription.productUri = "urn:tarvik";
        cs.clientDescription.applicationName.text = "Tarvik VEZUR OPC UA client";
        cs.clientDescription.applicationType = 1;
        cs.endpointUrl = url;
        cs.sessionName = "tarvik";
        cs.clientNonce = UaRandomBytes(32);
        cs.requestedSessionTimeout = kSessionTimeoutMs;
        cs.maxResponseMessageSize = 0;
        TBytes body;
        TUaWriter w(body);
        EncodeCreateSessionRequest(w, cs);
        TCreateSessionResponse created;
        try {
            const TBytes answer = Call(body, enc::CreateSessionResponse);
            TUaReader r(answer);
            r.NodeId();
            created = DecodeCreateSessionResponse(r);
        } catch (const TUaChannelError& e) {
            throw TUaClientError(TUaConnectFailure::Session, e.what());
        }
        sessionToken_ = created.authenticationToken;

        TActivateSessionRequest as;
        as.header = Header();
        as.userIdentityToken.encoding = 1;
        if (login.usePassword) {
            TUserNameIdentityToken token;
            token.policyId = policy->policyId;
            token.userName = login.user;
            const std::string policyUri =
                policy->securityPolicyUri.empty() ? endpoint->securityPolicyUri : policy->securityPolicyUri;
            const std::string algorithm = UaTokenEncryptionUri(policyUri);
            if (algorithm.empty()) {
                token.password.assign(login.password.begin(), login.password.end());
            } else {
                // Length (of password and nonce), password, server nonce.
                TBytes secret;
                TUaWriter s(secret);
                s.U32(static_cast<std::uint32_t>(login.password.size() + created.serverNonce.size()));
                s.Raw(reinterpret_cast<const std::uint8_t*>(login.password.data()), login.password.size());
                s.Raw(created.serverNonce.data(), created.serverNonce.size());
                const TBytes& cert = created.serverCertificate.empty() ? endpoint->serverCertificate : created.serverCertificate;
                const auto cipher = UaEncryptForCertificate(cert, secret, algorithm);
                if (!cipher) throw TUaClientError(TUaConnectFailure::Login, "the password cannot be encrypted for the server's certificate");
                token.password = *cipher;
                token.encryptionAlgorithm = algorithm;
            }
            as.userIdentityToken.typeId = TNodeId(0, enc::UserNameIdentityToken);
            as.userIdentityToken.body = EncodeUserNameIdentityToken(token);
        } else {
            as.userIdentityToken.typeId = TNodeId(0, enc::AnonymousIdentityToken);
            as.userIdentityToken.body = EncodeAnonymousIdentityToken(policy->policyId);
        }
        body.clear();
        EncodeActivateSessionRequest(w, as);
        try {
            Call(body, enc::ActivateSessionResponse);
        } catch (const TUaChannelError& e) {
            throw TUaClientError(TUaConnectFailure::Login, std::string("log-in refused: ") + e.what());
        }
    } catch (const TUaDecodeError& e) {
        Disconnect();
        throw TUaClientError(TUaConnectFailure::Session, std::string("malformed answer: ") + e.what());
    } catch (...) {
        Disconnect();
        throw;
    }
}

void TUaClient::Disconnect() {
    if (channel_.IsOpen() && !sessionToken_.IsNull()) {
        try {
            TCloseSessionRequest q;
            q.header = Header();
            TBytes body;
            TUaWriter w(body);
            EncodeCloseSessionRequest(w, q);
            channel_.Send(body);
        } catch (...) {
        }
    }
    channel_.Close();
    sessionToken_ = TNodeId();
    subscriptionId_ = 0;
    publishRequests_.clear();
    publishAnswers_.clear();
    acks_.clear();
}

void TUaClient::Subscribe(std::vector<TUaClientTag>& tags, double publishingIntervalMs) {
    try {
        TCreateSubscriptionRequest cs;
        cs.header = Header();
        cs.publishingInterval = publishingIntervalMs;
        cs.lifetimeCount = 300;
        cs.maxKeepAliveCount = 10;
        cs.maxNotificationsPerPublish = 0;
        cs.publishingEnabled = true;
        TBytes body;
        TUaWriter w(body);
        EncodeCreateSubscriptionRequest(w, cs);
        const TBytes answer = Call(body, enc::CreateSubscriptionResponse);
        TUaReader r(answer);
        r.NodeId();
        const TCreateSubscriptionResponse created = DecodeCreateSubscriptionResponse(r);
        subscriptionId_ = created.subscriptionId;
        const double keepAliveMs = created.revised.publishingInterval * created.revised.maxKeepAliveCount;
        silenceLimit_ = std::chrono::milliseconds(static_cast<std::int64_t>(3 * keepAliveMs) + timeoutMs_);

        if (!tags.empty()) {
            TCreateMonitoredItemsRequest mi;
            mi.header = Header();
            mi.subscriptionId = subscriptionId_;
            mi.timestampsToReturn = static_cast<std::uint32_t>(TTimestampsToReturn::Both);
            TReadRequest types;
            types.header = Header();
            for (std::size_t i = 0; i < tags.size(); ++i) {
                TMonitoredItemCreateRequest c;
                c.itemToMonitor.nodeId = tags[i].node;
                c.parameters.clientHandle = static_cast<std::uint32_t>(i);
                c.parameters.samplingInterval = 0;  // as fast as the server samples
                c.parameters.queueSize = 1;
                mi.items.push_back(std::move(c));
                TReadValueId v;
                v.nodeId = tags[i].node;
                v.attributeId = kAttributeDataType;
                types.nodesToRead.push_back(std::move(v));
            }
            body.clear();
            EncodeReadRequest(w, types);
            const TBytes typeAnswer = Call(body, enc::ReadResponse);
            TUaReader tr(typeAnswer);
            tr.NodeId();
            const TReadResponse read = DecodeReadResponse(tr);
            for (std::size_t i = 0; i < tags.size() && i < read.results.size(); ++i) {
                const TDataValue& dv = read.results[i];
                if (!dv.hasValue || dv.value.values.empty()) continue;
                const auto* id = std::get_if<TNodeId>(&dv.value.values.front());
                if (id && id->ns == 0 && id->kind == TNodeId::TKind::Numeric && id->numeric >= 1 && id->numeric <= 11) {
                    tags[i].builtIn = static_cast<TUaType>(id->numeric);
                    tags[i].type = UaTypeCode(tags[i].builtIn);
                }
            }

            body.clear();
            EncodeCreateMonitoredItemsRequest(w, mi);
            const TBytes itemsAnswer = Call(body, enc::CreateMonitoredItemsResponse);
            TUaReader ir(itemsAnswer);
            ir.NodeId();
            const TMonitoredItemsResponse items = DecodeCreateMonitoredItemsResponse(ir);
            for (std::size_t i = 0; i < tags.size(); ++i) {
                const bool ok = i < items.results.size() && items.results[i].status < 0x80000000u;
                tags[i].monitoredItemId = ok ? items.results[i].monitoredItemId : 0;
                if (!ok) {
                    tags[i].changed = true;
                    tags[i].status = kUaBad;
                }
            }
        }
        lastPublishAnswer_ = std::chrono::steady_clock::now();
    } catch (const TUaDecodeError& e) {
        throw TUaClientError(TUaConnectFailure::Subscription, std::string("malformed answer: ") + e.what());
    } catch (const TUaChannelError& e) {
        throw TUaClientError(TUaConnectFailure::Subscription, e.what());
    }
}

void TUaClient::SendPublish() {
    TPublishRequest q;
    q.header = Header();
    q.header.timeoutHint = 0;  // a Publish waits as long as the keep-alive asks
    q.acknowledgements.swap(acks_);
    TBytes body;
    TUaWriter w(body);
    EncodePublishRequest(w, q);
    publishRequests_.insert(channel_.Send(body));
}

void TUaClient::TakePublish(const TBytes& body, std::vector<TUaClientTag>& tags, bool& data) {
    TUaReader r(body);
    try {
        const std::uint32_t id = ResponseId(r);
        if (id == enc::ServiceFault) {
            const TStatusCode s = r.ResponseHeader().serviceResult;
            if (s == kBadTooManyPublishRequests) return;
            throw TUaChannelError("Publish refused " + Hex(s));
        }
        if (id != enc::PublishResponse) throw TUaChannelError("unexpected answer to Publish");
        const TPublishResponse p = DecodePublishResponse(r);
        lastPublishAnswer_ = std::chrono::steady_clock::now();
        if (p.header.serviceResult >= 0x80000000u) throw TUaChannelError("Publish refused " + Hex(p.header.serviceResult));
        if (p.message.hasStatusChange) throw TUaChannelError("subscription ended " + Hex(p.message.statusChange));
        for (const auto& n : p.message.dataChanges) {
            if (n.clientHandle >= tags.size()) continue;
            ApplyDataValue(tags[n.clientHandle], n.value);
            data = true;
        }
        if (!p.message.dataChanges.empty()) acks_.push_back({p.subscriptionId, p.message.sequenceNumber});
    } catch (const TUaDecodeError& e) {
        throw TUaChannelError(std::string("malformed Publish answer: ") + e.what());
    }
}

std::int32_t TUaClient::Publish(std::vector<TUaClientTag>& tags, int waitMs) {
    if (!Connected()) throw TUaChannelError("not connected");
    bool data = false;
    channel_.RenewIfDue();
    while (!publishAnswers_.empty()) {
        TakePublish(publishAnswers_.front(), tags, data);
        publishAnswers_.pop_front();
    }
    while (publishRequests_.size() < kPublishRequestsWaiting) SendPublish();
    int wait = waitMs;
    for (;;) {
        auto m = channel_.Receive(wait);
        if (!m) break;
        wait = 0;  // take what is there, then return
        if (!publishRequests_.count(m->requestId)) continue;
        publishRequests_.erase(m->requestId);
        TakePublish(m->body, tags, data);
        if (publishRequests_.size() < kPublishRequestsWaiting) SendPublish();
    }
    if (std::chrono::steady_clock::now() - lastPublishAnswer_ > silenceLimit_)
        throw TUaChannelError("the server stays silent");
    return data ? 0 : 1;
}

TStatusCode TUaClient::Write(const TNodeId& node, const TVariant& value) {
    TWriteRequest q;
    q.header = Header();
    TWriteValue v;
    v.nodeId = node;
    v.value.hasValue = true;
    v.value.value = value;
    q.nodesToWrite.push_back(std::move(v));
    TBytes body;
    TUaWriter w(body);
    EncodeWriteRequest(w, q);
    const TBytes answer = Call(body, enc::WriteResponse);
    try {
        TUaReader r(answer);
        r.NodeId();
        const TStatusResultsResponse res = DecodeStatusResultsResponse(r);
        return res.results.empty() ? res.header.serviceResult : res.results.front();
    } catch (const TUaDecodeError& e) {
        throw TUaChannelError(std::string("malformed Write answer: ") + e.what());
    }
}

TBrowseResult TUaClient::Browse(const TNodeId& node) {
    TBrowseRequest q;
    q.header = Header();
    TBrowseDescription d;
    d.nodeId = node;
    d.referenceTypeId = TNodeId(0, 33);  // HierarchicalReferences
    d.includeSubtypes = true;
    d.resultMask = 0x3F;
    q.nodesToBrowse.push_back(std::move(d));
    TBytes body;
    TUaWriter w(body);
    EncodeBrowseRequest(w, q);
    const TBytes answer = Call(body, enc::BrowseResponse);
    try {
        TUaReader r(answer);
        r.NodeId();
        TBrowseResponse res = DecodeBrowseResponse(r);
        if (res.results.empty()) throw TUaChannelError("empty Browse answer");
        return std::move(res.results.front());
    } catch (const TUaDecodeError& e) {
        throw TUaChannelError(std::string("malformed Browse answer: ") + e.what());
    }
}

std::vector<TDataValue> TUaClient::Read(const std::vector<TReadValueId>& nodes) {
    TReadRequest q;
    q.header = Header();
    q.nodesToRead = nodes;
    TBytes body;
    TUaWriter w(body);
    EncodeReadRequest(w, q);
    const TBytes answer = Call(body, enc::ReadResponse);
    try {
        TUaReader r(answer);
        r.NodeId();
        return DecodeReadResponse(r).results;
    } catch (const TUaDecodeError& e) {
        throw TUaChannelError(std::string("malformed Read answer: ") + e.what());
    }
}

}  // namespace tarvik::opcua

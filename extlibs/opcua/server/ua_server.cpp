#include "extlibs/opcua/server/ua_server.h"

#include <algorithm>
#include <cstring>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/services/ua_subscription_services.h"

namespace tarvik::opcua {

namespace {

constexpr const char* kAnonymousPolicyId = "anonymous";
constexpr const char* kUserNamePolicyId = "username_basic256sha256";

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool SameBytes(const std::string& a, const std::string& b) {
    // Compares in time that does not depend on where the texts differ.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

TBytes Encoded(const auto& encode) {
    TBytes body;
    TUaWriter w(body);
    encode(w);
    return body;
}

}  // namespace

TUaServer::TUaServer(TUaAddressSpace& space, TUaServerConfig config, const TUaCertificate* certificate)
    : space_(space), config_(std::move(config)), certificate_(certificate), subscriptions_(space) {}

TResponseHeader TUaServer::Header(const TRequestHeader& h) const {
    TResponseHeader r;
    r.timestamp = UaNow();
    r.requestHandle = h.requestHandle;
    return r;
}

TApplicationDescription TUaServer::Application() const {
    TApplicationDescription a;
    a.applicationUri = config_.applicationUri;
    a.productUri = config_.productUri;
    a.applicationName = {"en", config_.applicationName};
    a.applicationType = 0;
    return a;
}

std::vector<TEndpointDescription> TUaServer::Endpoints(const std::string& requestedUrl) const {
    TEndpointDescription e;
    e.endpointUrl = StartsWith(requestedUrl, "opc.tcp://") && requestedUrl.size() <= kMaxEndpointUrlLength
                        ? requestedUrl
                        : "opc.tcp://localhost:" + std::to_string(config_.port);
    e.server = Application();
    e.server.discoveryUrls = {e.endpointUrl};
    if (certificate_) e.serverCertificate = certificate_->Der();
    e.securityMode = 1;
    e.securityPolicyUri = kSecurityPolicyNone;
    TUserTokenPolicy p;
    if (config_.passwordAccess) {
        p.policyId = kUserNamePolicyId;
        p.tokenType = TUserTokenType::UserName;
        p.securityPolicyUri = kSecurityPolicyBasic256Sha256;
    } else {
        p.policyId = kAnonymousPolicyId;
        p.tokenType = TUserTokenType::Anonymous;
    }
    e.userIdentityTokens = {p};
    e.transportProfileUri = kTransportProfileBinary;
    e.securityLevel = 0;
    return {e};
}

std::optional<TBytes> TUaServer::OnRequest(std::uint32_t channelId, std::uint32_t requestId,
                                           const TBytes& body) {
    TUaReader r(body);
    const TNodeId type = r.NodeId();
    if (type.ns != 0 || type.kind != TNodeId::TKind::Numeric)
        return UaServiceFault(body, status::BadServiceUnsupported);
    switch (type.numeric) {
        case enc::GetEndpointsRequest:
            return GetEndpoints(r);
        case enc::FindServersRequest:
            return FindServers(r);
        case enc::CreateSessionRequest:
            return CreateSession(channelId, r, body);
        case enc::ActivateSessionRequest:
            return ActivateSession(channelId, r, body);
        case enc::CloseSessionRequest:
            return CloseSession(channelId, r, body);
        case enc::BrowseRequest:
            return Browse(channelId, r, body);
        case enc::BrowseNextRequest:
            return BrowseNext(channelId, r, body);
        case enc::ReadRequest:
            return Read(channelId, r, body);
        case enc::WriteRequest:
            return Write(channelId, requestId, r, body);
        case enc::CreateSubscriptionRequest:
        case enc::ModifySubscriptionRequest:
        case enc::SetPublishingModeRequest:
        case enc::DeleteSubscriptionsRequest:
        case enc::CreateMonitoredItemsRequest:
        case enc::ModifyMonitoredItemsRequest:
        case enc::SetMonitoringModeRequest:
        case enc::DeleteMonitoredItemsRequest:
        case enc::PublishRequest:
        case enc::RepublishRequest:
            return SubscriptionService(type.numeric, channelId, requestId, r, body);
        default:
            return UaServiceFault(body, status::BadServiceUnsupported);
    }
}

void TUaServer::OnChannelClosed(std::uint32_t channelId) {
    // Sessions outlive their channel until their timeout: a client may activate them again on
    // a new channel. Their continuation points go, and Publish requests that wait on it.
    for (auto& [token, s] : sessions_)
        if (s.channelId == channelId) s.continuations.clear();
    subscriptions_.ChannelClosed(channelId);
}

void TUaServer::EndSession(const TNodeId& token, TStatusCode reason) {
    std::vector<TUaDeferredResponse> out;
    subscriptions_.EndSession(token, reason, out);
    workers_.End(token);
    sessions_.erase(token);
    Deliver(std::move(out));
}

void TUaServer::ExpireSessions() {
    const auto now = TClock::now();
    std::vector<TNodeId> expired;
    for (const auto& [token, s] : sessions_)
        if (now - s.lastUse > std::chrono::duration<double, std::milli>(s.timeoutMs)) expired.push_back(token);
    for (const auto& token : expired) EndSession(token, status::BadSessionClosed);
}

void TUaServer::CloseAllSessions() {
    std::vector<TNodeId> all;
    for (const auto& [token, s] : sessions_) all.push_back(token);
    for (const auto& token : all) EndSession(token, status::BadShutdown);
}

void TUaServer::Tick(std::chrono::steady_clock::time_point now) {
    std::vector<TUaDeferredResponse> out;
    subscriptions_.Tick(now, out);
    Deliver(std::move(out));
    workers_.Reap();
}

std::chrono::steady_clock::duration TUaServer::UntilNextDue(std::chrono::steady_clock::time_point now,
                                                         std::chrono::steady_clock::duration cap) const {
    return subscriptions_.UntilNextDue(now, cap);
}

void TUaServer::Deliver(std::vector<TUaDeferredResponse> responses) {
    if (responses.empty()) return;
    std::lock_guard lock(outMutex_);
    for (auto& r : responses) out_.push_back(std::move(r));
    if (wake_) wake_();
}

std::vector<TUaDeferredResponse> TUaServer::TakeResponses() {
    std::lock_guard lock(outMutex_);
    std::vector<TUaDeferredResponse> out;
    out.swap(out_);
    return out;
}

void TUaServer::SetWake(std::function<void()> wake) {
    std::lock_guard lock(outMutex_);
    wake_ = std::move(wake);
}

TUaServer::TSession* TUaServer::SessionOf(std::uint32_t channelId, const TRequestHeader& h,
                                          TStatusCode& status) {
    const auto it = sessions_.find(h.authenticationToken);
    if (it == sessions_.end()) {
        status = status::BadSessionIdInvalid;
        return nullptr;
    }
    TSession& s = it->second;
    if (s.channelId != channelId) {
        status = status::BadSecureChannelIdInvalid;
        return nullptr;
    }
    s.lastUse = TClock::now();
    status = status::Good;
    return &s;
}

TBytes TUaServer::GetEndpoints(TUaReader& r) {
    const TGetEndpointsRequest q = DecodeGetEndpointsRequest(r);
    std::vector<TEndpointDescription> endpoints;
    const bool binary = q.profileUris.empty() || std::find(q.profileUris.begin(), q.profileUris.end(),
                                                           kTransportProfileBinary) != q.profileUris.end();
    if (binary) endpoints = Endpoints(q.endpointUrl);
    return Encoded([&](TUaWriter& w) { EncodeGetEndpointsResponse(w, Header(q.header), endpoints); });
}

TBytes TUaServer::FindServers(TUaReader& r) {
    const TFindServersRequest q = DecodeFindServersRequest(r);
    std::vector<TApplicationDescription> servers;
    if (q.serverUris.empty() ||
        std::find(q.serverUris.begin(), q.serverUris.end(), config_.applicationUri) != q.serverUris.end()) {
        TApplicationDescription a = Application();
        a.discoveryUrls = {Endpoints(q.endpointUrl).front().endpointUrl};
        servers.push_back(std::move(a));
    }
    return Encoded([&](TUaWriter& w) { EncodeFindServersResponse(w, Header(q.header), servers); });
}

TBytes TUaServer::CreateSession(std::uint32_t channelId, TUaReader& r, const TBytes& body) {
    const TCreateSessionRequest q = DecodeCreateSessionRequest(r);
    ExpireSessions();
    if (sessions_.size() >= kMaxSessions) {
        // A full table gives way first to the oldest session that was never activated, so that
        // clients that create sessions and never log in cannot lock the others out.
        auto oldest = sessions_.end();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (!it->second.activated &&
                (oldest == sessions_.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == sessions_.end()) return UaServiceFault(body, status::BadTooManySessions);
        sessions_.erase(oldest);
    }
    TSession s;
    s.id = TNodeId(TUaAddressSpace::kOwnNamespace, 0);
    s.id.kind = TNodeId::TKind::Guid;
    const TBytes g = UaRandomBytes(16);
    std::copy(g.begin(), g.end(), s.id.guid.begin());
    const TBytes token = UaRandomBytes(32);
    s.token = TNodeId::Opaque(0, std::string(token.begin(), token.end()));
    s.channelId = channelId;
    s.timeoutMs = std::clamp(q.requestedSessionTimeout, kMinSessionTimeoutMs, kMaxSessionTimeoutMs);
    s.maxResponseSize = q.maxResponseMessageSize;
    s.lastUse = TClock::now();
    s.nonce = UaRandomBytes(kNonceLength);
    TCreateSessionResponse resp;
    resp.header = Header(q.header);
    resp.sessionId = s.id;
    resp.authenticationToken = s.token;
    resp.revisedSessionTimeout = s.timeoutMs;
    resp.serverNonce = s.nonce;
    if (certificate_) resp.serverCertificate = certificate_->Der();
    resp.serverEndpoints = Endpoints(q.endpointUrl);
    resp.maxRequestMessageSize = kMaxRequestMessageSize;
    ++nextSessionNumber_;
    sessions_.emplace(s.token, std::move(s));
    return Encoded([&](TUaWriter& w) { EncodeCreateSessionResponse(w, resp); });
}

TStatusCode TUaServer::CheckIdentity(TSession& s, const TExtensionObject& token) const {
    const bool anonymous = token.typeId.IsNull() || token.typeId == TNodeId(0, enc::AnonymousIdentityToken);
    if (!config_.passwordAccess) return anonymous ? status::Good : status::BadIdentityTokenInvalid;
    if (!(token.typeId == TNodeId(0, enc::UserNameIdentityToken)) || token.encoding != 1)
        return status::BadIdentityTokenInvalid;
    const TUserNameIdentityToken t = DecodeUserNameIdentityToken(token.body);
    // The password travels only encrypted for our certificate, never in clear.
    if (t.policyId != kUserNamePolicyId || t.encryptionAlgorithm != kRsaOaepUri || !certificate_)
        return status::BadIdentityTokenInvalid;
    const std::optional<TBytes> plain = certificate_->DecryptOaep(t.password);
    if (!plain || plain->size() < 4) return status::BadIdentityTokenRejected;
    TUaReader pr(*plain);
    const std::uint32_t length = pr.U32();
    if (length > pr.Left() || length < s.nonce.size()) return status::BadIdentityTokenRejected;
    const std::uint8_t* secret = pr.Here();
    const std::size_t passwordLength = length - s.nonce.size();
    if (std::memcmp(secret + passwordLength, s.nonce.data(), s.nonce.size()) != 0)
        return status::BadIdentityTokenRejected;
    const std::string password(reinterpret_cast<const char*>(secret), passwordLength);
    const bool userOk = SameBytes(t.userName, config_.userName);
    const bool passwordOk = SameBytes(password, config_.password);
    return userOk && passwordOk ? status::Good : status::BadUserAccessDenied;
}

TBytes TUaServer::ActivateSession(std::uint32_t channelId, TUaReader& r, const TBytes& body) {
    const TActivateSessionRequest q = DecodeActivateSessionRequest(r);
    const auto it = sessions_.find(q.header.authenticationToken);
    if (it == sessions_.end()) return UaServiceFault(body, status::BadSessionIdInvalid);
    TSession& s = it->second;
    const TStatusCode identity = CheckIdentity(s, q.userIdentityToken);
    // Every attempt uses up the nonce: a refused secret cannot be tried again with it.
    s.nonce = UaRandomBytes(kNonceLength);
    if (identity != status::Good) return UaServiceFault(body, identity);
    s.channelId = channelId;
    s.activated = true;
    s.lastUse = TClock::now();
    TActivateSessionResponse resp;
    resp.header = Header(q.header);
    resp.serverNonce = s.nonce;
    return Encoded([&](TUaWriter& w) { EncodeActivateSessionResponse(w, resp); });
}

TBytes TUaServer::CloseSession(std::uint32_t channelId, TUaReader& r, const TBytes& body) {
    const TCloseSessionRequest q = DecodeCloseSessionRequest(r);
    TStatusCode st;
    TSession* s = SessionOf(channelId, q.header, st);
    if (!s) return UaServiceFault(body, st);
    EndSession(q.header.authenticationToken, status::BadSessionClosed);
    return Encoded([&](TUaWriter& w) { EncodeCloseSessionResponse(w, Header(q.header)); });
}

TBytes TUaServer::Limited(TSession& s, const TBytes& request, TBytes response,
                          const std::vector<TBrowseResult>* results) {
    if (s.maxResponseSize == 0 || response.size() <= s.maxResponseSize) return response;
    if (results)
        for (const auto& br : *results)
            if (!br.continuationPoint.empty()) s.continuations.erase(br.continuationPoint);
    return UaServiceFault(request, status::BadResponseTooLarge);
}

TBrowseResult TUaServer::Continue(TSession& s, std::vector<TReferenceDescription> refs, std::uint32_t max) {
    TBrowseResult res;
    if (max == 0 || max > kMaxReferencesPerNode) max = kMaxReferencesPerNode;
    if (refs.size() <= max) {
        res.references = std::move(refs);
        return res;
    }
    if (s.continuations.size() >= kMaxBrowseContinuationPoints) {
        res.status = status::BadNoContinuationPoints;
        return res;
    }
    res.references.assign(std::make_move_iterator(refs.begin()), std::make_move_iterator(refs.begin() + max));
    refs.erase(refs.begin(), refs.begin() + max);
    TBytes cp(8);
    const std::uint64_t n = s.nextContinuation++;
    for (int i = 0; i < 8; ++i) cp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    res.continuationPoint = cp;
    s.continuations[cp] = {std::move(refs), max};
    return res;
}

TBytes TUaServer::Browse(std::uint32_t channelId, TUaReader& r, const TBytes& body) {
    const TBrowseRequest q = DecodeBrowseRequest(r);
    TStatusCode st;
    TSession* s = SessionOf(channelId, q.header, st);
    if (!s) return UaServiceFault(body, st);
    if (!s->activated) return UaServiceFault(body, status::BadSessionNotActivated);
    if (!q.viewId.IsNull()) return UaServiceFault(body, 0x806B0000);  // BadViewIdUnknown
    if (q.nodesToBrowse.empty()) return UaServiceFault(body, status::BadNothingToDo);
    if (q.nodesToBrowse.size() > kMaxNodesPerBrowse)
        return UaServiceFault(body, status::BadTooManyOperations);
    std::vector<TBrowseResult> results;
    results.reserve(q.nodesToBrowse.size());
    for (const auto& d : q.nodesToBrowse) {
        std::vector<TReferenceDescription> refs;
        const TStatusCode bs = space_.Browse(d, refs);
        if (bs != status::Good) {
            TBrowseResult br;
            br.status = bs;
            results.push_back(std::move(br));
            continue;
        }
        results.push_back(Continue(*s, std::move(refs), q.requestedMaxReferencesPerNode));
    }
    return Limited(*s, body, Encoded([&](TUaWriter& w) {
        EncodeBrowseResults(w, enc::BrowseResponse, Header(q.header), results);
    }),
                   &results);
}

TBytes TUaServer::BrowseNext(std::uint32_t channelId, TUaReader& r, const TBytes& body) {
    const TBrowseNextRequest q = DecodeBrowseNextRequest(r);
    TStatusCode st;
    TSession* s = SessionOf(channelId, q.header, st);
    if (!s) return UaServiceFault(body, st);
    if (!s->activated) return UaServiceFault(body, status::BadSessionNotActivated);
    if (q.continuationPoints.empty()) return UaServiceFault(body, status::BadNothingToDo);
    if (q.continuationPoints.size() > kMaxNodesPerBrowse)
        return UaServiceFault(body, status::BadTooManyOperations);
    std::vector<TBrowseResult> results;
    for (const auto& cp : q.continuationPoints) {
        TBrowseResult br;
        const auto it = s->continuations.find(cp);
        if (it == s->continuations.end()) {
            br.status = status::BadContinuationPointInvalid;
        } else if (!q.releaseContinuationPoints) {
            std::vector<TReferenceDescription> rest = std::move(it->second.rest);
            const std::uint32_t max = it->second.max;
            s->continuations.erase(it);
            br = Continue(*s, std::move(rest), max);
        } else {
            s->continuations.erase(it);
        }
        results.push_back(std::move(br));
    }
    return Limited(*s, body, Encoded([&](TUaWriter& w) {
        EncodeBrowseResults(w, enc::BrowseNextResponse, Header(q.header), results);
    }),
                   &results);
}

TBytes TUaServer::Read(std::uint32_t channelId, TUaReader& r, const TBytes& body) {
    const TReadRequest q = DecodeReadRequest(r);
    TStatusCode st;
    TSession* s = SessionOf(channelId, q.header, st);
    if (!s) return UaServiceFault(body, st);
    if (!s->activated) return UaServiceFault(body, status::BadSessionNotActivated);
    if (q.maxAge < 0) return UaServiceFault(body, status::BadMaxAgeInvalid);
    if (q.timestampsToReturn > 3) return UaServiceFault(body, status::BadTimestampsToReturnInvalid);
    if (q.nodesToRead.empty()) return UaServiceFault(body, status::BadNothingToDo);
    if (q.nodesToRead.size() > kMaxNodesPerRead) return UaServiceFault(body, status::BadTooManyOperations);
    std::vector<TDataValue> results;
    results.reserve(q.nodesToRead.size());
    const auto ts = static_cast<TTimestampsToReturn>(q.timestampsToReturn);
    for (const auto& v : q.nodesToRead) results.push_back(space_.Read(v, ts));
    return Limited(*s, body,
                   Encoded([&](TUaWriter& w) { EncodeReadResponse(w, Header(q.header), results); }));
}

std::optional<TBytes> TUaServer::Write(std::uint32_t channelId, std::uint32_t requestId, TUaReader& r,
                                       const TBytes& body) {
    const TWriteRequest q = DecodeWriteRequest(r);
    TStatusCode st;
    TSession* s = SessionOf(channelId, q.header, st);
    if (!s) return UaServiceFault(body, st);
    if (!s->activated) return UaServiceFault(body, status::BadSessionNotActivated);
    if (q.nodesToWrite.empty()) return UaServiceFault(body, status::BadNothingToDo);
    if (q.nodesToWrite.size() > kMaxNodesPerWrite) return UaServiceFault(body, status::BadTooManyOperations);
    struct TAccepted {
        std::size_t index;
        std::uint32_t id;
        TVariant value;
    };
    std::vector<TStatusCode> results(q.nodesToWrite.size(), status::Good);
    std::vector<TAccepted> accepted;
    for (std::size_t i = 0; i < q.nodesToWrite.size(); ++i) {
        const TWriteValue& v = q.nodesToWrite[i];
        std::uint32_t id = 0;
        results[i] = space_.CheckWrite(v.nodeId, v.attributeId, v.indexRange, v.value, id);
        if (results[i] == status::Good && !config_.writeHandler) results[i] = status::BadWriteNotSupported;
        if (results[i] == status::Good) accepted.push_back({i, id, v.value.value});
    }
    const std::uint32_t handle = q.header.requestHandle;
    auto answer = [handle](const std::vector<TStatusCode>& res) {
        TResponseHeader h;
        h.timestamp = UaNow();
        h.requestHandle = handle;
        return Encoded([&](TUaWriter& w) { EncodeStatusResults(w, enc::WriteResponse, h, res); });
    };
    if (accepted.empty()) return answer(results);
    // The handler runs on the session's worker; the answer follows when it has taken every value.
    workers_.Post(q.header.authenticationToken,
                  [this, channelId, requestId, results, accepted = std::move(accepted), answer]() mutable {
                      for (const auto& a : accepted) {
                          try {
                              config_.writeHandler(a.id, a.value);
                          } catch (...) {
                              results[a.index] = status::BadInternalError;
                          }
                      }
                      Deliver({{channelId, requestId, answer(results)}});
                  });
    return std::nullopt;
}

std::optional<TBytes> TUaServer::SubscriptionService(std::uint32_t type, std::uint32_t channelId,
                                                     std::uint32_t requestId, TUaReader& r, const TBytes& body) {
    // Every request of these services starts with its header: the session is checked first.
    TUaReader peek(r.Here(), r.Left());
    const TRequestHeader header = peek.RequestHeader();
    TStatusCode st;
    TSession* s = SessionOf(channelId, header, st);
    if (!s) return UaServiceFault(body, st);
    if (!s->activated) return UaServiceFault(body, status::BadSessionNotActivated);
    const TNodeId& token = header.authenticationToken;
    const TResponseHeader h = Header(header);
    switch (type) {
        case enc::CreateSubscriptionRequest:
            return subscriptions_.Create(token, DecodeCreateSubscriptionRequest(r), h, body);
        case enc::ModifySubscriptionRequest:
            return subscriptions_.Modify(token, DecodeModifySubscriptionRequest(r), h, body);
        case enc::SetPublishingModeRequest:
            return subscriptions_.SetPublishingMode(token, DecodeSetPublishingModeRequest(r), h, body);
        case enc::DeleteSubscriptionsRequest:
            return subscriptions_.Delete(token, DecodeDeleteSubscriptionsRequest(r), h, body);
        case enc::CreateMonitoredItemsRequest:
            return subscriptions_.CreateItems(token, DecodeCreateMonitoredItemsRequest(r), h, body);
        case enc::ModifyMonitoredItemsRequest:
            return subscriptions_.ModifyItems(token, DecodeModifyMonitoredItemsRequest(r), h, body);
        case enc::SetMonitoringModeRequest:
            return subscriptions_.SetMonitoringMode(token, DecodeSetMonitoringModeRequest(r), h, body);
        case enc::DeleteMonitoredItemsRequest:
            return subscriptions_.DeleteItems(token, DecodeDeleteMonitoredItemsRequest(r), h, body);
        case enc::RepublishRequest:
            return subscriptions_.Republish(token, DecodeRepublishRequest(r), h, body);
        case enc::PublishRequest: {
            std::vector<TUaDeferredResponse> out;
            std::optional<TBytes> now =
                subscriptions_.Publish(token, channelId, requestId, DecodePublishRequest(r), body, out);
            Deliver(std::move(out));
            return now;
        }
        default:
            return UaServiceFault(body, status::BadServiceUnsupported);
    }
}

}  // namespace tarvik::opcua

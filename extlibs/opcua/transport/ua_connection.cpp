#include "extlibs/opcua/transport/ua_connection.h"

#include <algorithm>
#include <cstring>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/transport/ua_message_builder.h"

namespace tarvik::opcua {

namespace {

void Append(TBytes& out, const TBytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

TBytes UaServiceFault(const TBytes& requestBody, TStatusCode result) {
    TResponseHeader h;
    h.timestamp = UaNow();
    h.serviceResult = result;
    try {
        TUaReader r(requestBody);
        r.NodeId();
        h.requestHandle = r.RequestHeader().requestHandle;
    } catch (const TUaDecodeError&) {
    }
    TBytes body;
    TUaWriter w(body);
    w.NodeId(TNodeId(0, enc::ServiceFault));
    w.ResponseHeader(h);
    return body;
}

TUaConnection::TUaConnection(TUaRequestSink& sink, std::uint32_t channelId)
    : sink_(sink), channelId_(channelId) {}

TUaConnection::~TUaConnection() {
    if (channelOpen_) sink_.OnChannelClosed(channelId_);
}

TBytes TUaConnection::TakeOutput() {
    TBytes b;
    b.swap(out_);
    return b;
}

void TUaConnection::Shutdown() {
    if (channelOpen_) {
        channelOpen_ = false;
        sink_.OnChannelClosed(channelId_);
    }
    closing_ = true;
}

void TUaConnection::Fail(TStatusCode error, const std::string& reason) {
    if (closing_) return;
    TMessageBuilder m("ERR", 'F');
    m.W().U32(error);
    m.W().String(reason);
    Append(out_, m.Finish());
    partial_.clear();
    partialBytes_ = 0;
    Shutdown();
}

void TUaConnection::CheckExpiry(std::chrono::steady_clock::time_point now) {
    if (channelOpen_ && !closing_ && now > tokenExpiry_)
        Fail(status::BadSecureChannelTokenUnknown, "security token expired");
}

void TUaConnection::Receive(const std::uint8_t* data, std::size_t size) {
    if (closing_) return;
    in_.insert(in_.end(), data, data + size);
    std::size_t at = 0;
    while (!closing_ && in_.size() - at >= kHeaderSize) {
        const std::uint8_t* h = in_.data() + at;
        const std::uint32_t msgSize = static_cast<std::uint32_t>(h[4] | (h[5] << 8) | (h[6] << 16)) |
                                      (static_cast<std::uint32_t>(h[7]) << 24);
        // Before Hello only a Hello fits; afterwards a chunk of the agreed size.
        const std::uint32_t limit = helloDone_ ? receiveBufferSize_ : kMinBufferSize;
        if (msgSize < kHeaderSize) {
            Fail(status::BadTcpMessageTypeInvalid, "message size below its header");
            break;
        }
        if (msgSize > limit) {
            Fail(status::BadTcpMessageTooLarge, "chunk larger than the agreed buffer");
            break;
        }
        if (in_.size() - at < msgSize) break;
        try {
            Message(h, msgSize);
        } catch (const TUaDecodeError& e) {
            Fail(status::BadDecodingError, e.what());
        } catch (const std::exception& e) {
            Fail(status::BadTcpInternalError, e.what());
        }
        at += msgSize;
    }
    if (closing_) {
        in_.clear();
    } else {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void TUaConnection::Message(const std::uint8_t* data, std::size_t size) {
    const std::string type(reinterpret_cast<const char*>(data), 3);
    const char chunk = static_cast<char>(data[3]);
    TUaReader r(data + kHeaderSize, size - kHeaderSize);
    if (!helloDone_) {
        if (type != "HEL" || chunk != 'F') {
            Fail(status::BadTcpMessageTypeInvalid, "the first message must be Hello");
            return;
        }
        Hello(r);
        return;
    }
    if (type == "OPN" && chunk == 'F') {
        OpenChannel(r);
    } else if (type == "MSG" && (chunk == 'F' || chunk == 'C' || chunk == 'A')) {
        ServiceMessage(chunk, r);
    } else if (type == "CLO" && chunk == 'F') {
        CloseChannel();
    } else {
        Fail(status::BadTcpMessageTypeInvalid, "unexpected message type");
    }
}

void TUaConnection::Hello(TUaReader& r) {
    const std::uint32_t version = r.U32();
    const std::uint32_t peerReceive = r.U32();
    const std::uint32_t peerSend = r.U32();
    const std::uint32_t peerMaxMessage = r.U32();
    const std::uint32_t peerMaxChunks = r.U32();
    // The URL is checked for its length before it is read.
    const std::int32_t urlLength = TUaReader(r.Here(), r.Left()).I32();
    if (urlLength > static_cast<std::int32_t>(kMaxEndpointUrlLength)) {
        Fail(status::BadTcpEndpointUrlInvalid, "endpoint URL too long");
        return;
    }
    endpointUrl_ = r.String();
    (void)version;  // every version is answered with ours, the lowest
    if (peerReceive < kMinBufferSize || peerSend < kMinBufferSize) {
        Fail(status::BadTcpInternalError, "buffer sizes below 8192");
        return;
    }
    receiveBufferSize_ = std::min(kReceiveBufferSize, peerSend);
    sendBufferSize_ = std::min(kSendBufferSize, peerReceive);
    peerMaxMessageSize_ = peerMaxMessage;
    peerMaxChunkCount_ = peerMaxChunks;
    helloDone_ = true;
    TMessageBuilder m("ACK", 'F');
    m.W().U32(kProtocolVersion);
    m.W().U32(receiveBufferSize_);
    m.W().U32(sendBufferSize_);
    m.W().U32(kMaxRequestMessageSize);
    m.W().U32(kMaxRequestChunkCount);
    Append(out_, m.Finish());
}

std::uint32_t TUaConnection::NextSequence() {
    if (++sequence_ >= kSequenceWrap) sequence_ = 1;
    return sequence_;
}

void TUaConnection::OpenChannel(TUaReader& r) {
    const std::uint32_t channelId = r.U32();
    const std::string policy = r.String();
    r.ByteString();  // sender certificate: none under policy None
    r.ByteString();  // receiver certificate thumbprint
    r.U32();         // sequence number
    const std::uint32_t requestId = r.U32();
    if (policy != kSecurityPolicyNone) {
        Fail(status::BadSecurityPolicyRejected, "only SecurityPolicy None is offered");
        return;
    }
    const TNodeId type = r.NodeId();
    if (!(type == TNodeId(0, enc::OpenSecureChannelRequest))) {
        Fail(status::BadTcpMessageTypeInvalid, "OPN without OpenSecureChannelRequest");
        return;
    }
    const TRequestHeader header = r.RequestHeader();
    r.U32();  // client protocol version
    const std::uint32_t requestType = r.U32();
    const std::uint32_t securityMode = r.U32();
    r.ByteString();  // client nonce
    const std::uint32_t lifetime = r.U32();
    if (securityMode != 1) {
        Fail(status::BadSecurityModeRejected, "only MessageSecurityMode None is offered");
        return;
    }
    if (requestType == 0) {  // issue
        if (channelOpen_ || channelId != 0) {
            Fail(status::BadTcpSecureChannelUnknown, "channel already open");
            return;
        }
        channelOpen_ = true;
        tokenId_ = 1;
        sendTokenId_ = 1;
    } else if (requestType == 1) {  // renew
        if (!channelOpen_ || channelId != channelId_) {
            Fail(status::BadTcpSecureChannelUnknown, "renewal of an unknown channel");
            return;
        }
        previousTokenId_ = tokenId_;
        previousExpiry_ = tokenExpiry_;
        ++tokenId_;
    } else {
        Fail(status::BadDecodingError, "unknown security token request type");
        return;
    }
    const std::uint32_t revised = std::clamp(lifetime, kMinChannelLifetimeMs, kMaxChannelLifetimeMs);
    tokenExpiry_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(revised + revised / 4);
    TMessageBuilder m("OPN", 'F');
    TUaWriter& w = m.W();
    w.U32(channelId_);
    w.String(kSecurityPolicyNone);
    w.ByteString({});
    w.ByteString({});
    w.U32(NextSequence());
    w.U32(requestId);
    w.NodeId(TNodeId(0, enc::OpenSecureChannelResponse));
    TResponseHeader rh;
    rh.timestamp = UaNow();
    rh.requestHandle = header.requestHandle;
    w.ResponseHeader(rh);
    w.U32(kProtocolVersion);
    w.U32(channelId_);
    w.U32(tokenId_);
    w.I64(rh.timestamp);
    w.U32(revised);
    w.ByteString({});  // server nonce: none under policy None
    Append(out_, m.Finish());
}

void TUaConnection::ServiceMessage(char chunkType, TUaReader& r) {
    const std::uint32_t channelId = r.U32();
    const std::uint32_t tokenId = r.U32();
    r.U32();  // sequence number
    const std::uint32_t requestId = r.U32();
    const bool previousValid = previousTokenId_ != 0 && tokenId == previousTokenId_ &&
                               std::chrono::steady_clock::now() <= previousExpiry_;
    if (!channelOpen_ || channelId != channelId_ || (tokenId != tokenId_ && !previousValid)) {
        Fail(status::BadTcpSecureChannelUnknown, "unknown secure channel or token");
        return;
    }
    // The peer took the renewed token: our messages carry it from now on.
    if (tokenId == tokenId_) sendTokenId_ = tokenId_;
    if (chunkType == 'A') {
        const auto it = partial_.find(requestId);
        if (it != partial_.end()) {
            partialBytes_ -= it->second.body.size();
            partial_.erase(it);
        }
        return;
    }
    // Requests being put together at once are bounded too, not only their bytes.
    if (partial_.size() >= kMaxPendingRequests && partial_.find(requestId) == partial_.end()) {
        Fail(status::BadTcpMessageTooLarge, "too many requests in chunks at once");
        return;
    }
    TPartial& p = partial_[requestId];
    p.chunks += 1;
    p.body.insert(p.body.end(), r.Here(), r.Here() + r.Left());
    partialBytes_ += r.Left();
    if (p.chunks > kMaxRequestChunkCount || partialBytes_ > kMaxRequestMessageSize) {
        Fail(status::BadTcpMessageTooLarge, "request past the agreed message size or chunk count");
        return;
    }
    if (chunkType == 'C') return;
    TBytes body = std::move(p.body);
    partialBytes_ -= body.size();
    partial_.erase(requestId);
    const std::optional<TBytes> response = sink_.OnRequest(channelId_, requestId, body);
    if (!response) return;
    SendChunks("MSG", requestId, response->empty() ? UaServiceFault(body, status::BadInternalError) : *response,
               body);
}

void TUaConnection::SendResponse(std::uint32_t requestId, const TBytes& body) {
    if (!channelOpen_ || closing_) return;
    SendChunks("MSG", requestId, body, {});
}

void TUaConnection::SendChunks(const char* type, std::uint32_t requestId, const TBytes& body,
                               const TBytes& request) {
    const std::size_t perChunk = sendBufferSize_ - kSymmetricOverhead;
    const TBytes* send = &body;
    TBytes fault;
    const std::size_t chunks = std::max<std::size_t>(1, (body.size() + perChunk - 1) / perChunk);
    const std::size_t total = body.size() + chunks * kSymmetricOverhead;
    if (total > kMaxResponseMessageSize || (peerMaxMessageSize_ != 0 && total > peerMaxMessageSize_) ||
        (peerMaxChunkCount_ != 0 && chunks > peerMaxChunkCount_)) {
        fault = UaServiceFault(request, status::BadResponseTooLarge);
        send = &fault;
    }
    // The old token secures our messages until the peer uses the new one or it expires.
    if (sendTokenId_ != tokenId_ && std::chrono::steady_clock::now() > previousExpiry_)
        sendTokenId_ = tokenId_;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(perChunk, send->size() - at);
        const bool last = at + n == send->size();
        TMessageBuilder m(type, last ? 'F' : 'C');
        m.W().U32(channelId_);
        m.W().U32(sendTokenId_);
        m.W().U32(NextSequence());
        m.W().U32(requestId);
        m.W().Raw(send->data() + at, n);
        Append(out_, m.Finish());
        at += n;
    } while (at < send->size());
}

void TUaConnection::CloseChannel() {
    // CloseSecureChannel has no response: the server closes the connection.
    Shutdown();
}

}  // namespace tarvik::opcua

#include "extlibs/opcua/client/ua_client_channel.h"

#include <cstring>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/transport/ua_message_builder.h"

namespace tarvik::opcua {

namespace {

constexpr std::uint32_t kRequestedLifetimeMs = 600000;
constexpr int kSendTimeoutMs = 5000;
// The largest response (all its chunks) the client takes.
constexpr std::size_t kMaxResponseBytes = kMaxResponseMessageSize;

void Fail(const std::string& why) {
    throw TUaChannelError(why);
}

}  // namespace

bool ParseOpcTcpUrl(const std::string& url, std::string& host, int& port) {
    static const std::string scheme = "opc.tcp://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find('/'));
    port = 4840;
    if (!rest.empty() && rest.front() == '[') {  // [IPv6]:port
        const auto close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon);
    }
    if (!rest.empty()) {
        const std::string digits = rest.substr(1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoi(digits);
    }
    return !host.empty() && port > 0 && port <= 65535;
}

void TUaClientChannel::Open(const std::string& url, int timeoutMs) {
    Close();
    std::string host;
    int port = 0;
    if (!ParseOpcTcpUrl(url, host, port)) Fail("not an opc.tcp:// address: " + url);
    if (!tcp_.Connect(host, port, timeoutMs)) Fail("cannot connect to " + host + ":" + std::to_string(port));
    in_.clear();
    partial_.clear();
    partialBytes_ = 0;
    sequence_ = 0;
    channelId_ = 0;
    tokenId_ = 0;

    TMessageBuilder hello("HEL", 'F');
    hello.W().U32(kProtocolVersion);
    hello.W().U32(kReceiveBufferSize);
    hello.W().U32(kSendBufferSize);
    hello.W().U32(static_cast<std::uint32_t>(kMaxResponseBytes));
    hello.W().U32(0);
    hello.W().String(url);
    SendRaw(hello.Finish());
    try {
        const TBytes ack = Expect("ACK", timeoutMs);
        TUaReader r(ack);
        r.Skip(kHeaderSize);
        r.U32();  // protocol version
        const std::uint32_t peerReceive = r.U32();
        r.U32();  // peer's send buffer
        if (peerReceive < kMinBufferSize) Fail("the server's receive buffer is too small");
        sendBufferSize_ = peerReceive;

        SendOpen(0);
        const TBytes opn = Expect("OPN", timeoutMs);
        TUaReader o(opn);
        o.Skip(kHeaderSize);
        TakeOpenResponse(o);
    } catch (const TUaDecodeError& e) {
        Fail(std::string("malformed message: ") + e.what());
    }
    open_ = true;
}

TBytes TUaClientChannel::Expect(const char* type, int timeoutMs) {
    auto msg = ReadMessage(timeoutMs);
    if (!msg) Fail(std::string("no answer (") + type + ")");
    if (std::memcmp(msg->data(), "ERR", 3) == 0) {
        TUaReader r(*msg);
        r.Skip(kHeaderSize);
        const std::uint32_t code = r.U32();
        Fail("server error " + std::to_string(code) + " " + r.String());
    }
    if (std::memcmp(msg->data(), type, 3) != 0) Fail(std::string("unexpected answer instead of ") + type);
    return std::move(*msg);
}

void TUaClientChannel::SendOpen(std::uint32_t requestType) {
    TMessageBuilder m("OPN", 'F');
    TUaWriter& w = m.W();
    w.U32(channelId_);
    w.String(kSecurityPolicyNone);
    w.I32(-1);  // sender certificate
    w.I32(-1);  // receiver thumbprint
    sequence_ = sequence_ + 1 >= kSequenceWrap ? 1 : sequence_ + 1;
    w.U32(sequence_);
    w.U32(++requestId_);
    w.NodeId(TNodeId(0, enc::OpenSecureChannelRequest));
    TRequestHeader h;
    h.timestamp = UaNow();
    h.timeoutHint = 10000;
    w.RequestHeader(h);
    w.U32(kProtocolVersion);
    w.U32(requestType);  // 0 issue, 1 renew
    w.U32(1);            // security mode None
    w.ByteString({});    // client nonce
    w.U32(kRequestedLifetimeMs);
    SendRaw(m.Finish());
    renewing_ = requestType == 1;
}

void TUaClientChannel::TakeOpenResponse(TUaReader& r) {
    r.U32();  // channel id of the header
    r.String();
    r.ByteString();
    r.ByteString();
    r.U32();  // sequence
    r.U32();  // request id
    const TNodeId id = r.NodeId();
    if (id == TNodeId(0, enc::ServiceFault)) Fail("OpenSecureChannel refused");
    if (!(id == TNodeId(0, enc::OpenSecureChannelResponse))) Fail("unexpected answer to OpenSecureChannel");
    const TResponseHeader h = r.ResponseHeader();
    if (h.serviceResult >= 0x80000000u) Fail("OpenSecureChannel refused");
    r.U32();  // server protocol version
    channelId_ = r.U32();
    tokenId_ = r.U32();
    r.I64();  // created at
    lifetimeMs_ = r.U32();
    r.ByteString();  // server nonce
    tokenCreated_ = std::chrono::steady_clock::now();
    renewing_ = false;
}

void TUaClientChannel::RenewIfDue() {
    if (!open_ || renewing_ || lifetimeMs_ == 0) return;
    const auto age = std::chrono::steady_clock::now() - tokenCreated_;
    if (age >= std::chrono::milliseconds(lifetimeMs_ * 3ull / 4)) SendOpen(1);
}

void TUaClientChannel::Close() {
    if (open_) {
        try {
            TMessageBuilder m("CLO", 'F');
            TUaWriter& w = m.W();
            w.U32(channelId_);
            w.U32(tokenId_);
            sequence_ = sequence_ + 1 >= kSequenceWrap ? 1 : sequence_ + 1;
            w.U32(sequence_);
            w.U32(++requestId_);
            w.NodeId(TNodeId(0, enc::CloseSecureChannelRequest));
            TRequestHeader h;
            h.timestamp = UaNow();
            w.RequestHeader(h);
            tcp_.Write(m.Finish(), 1000);
        } catch (...) {
        }
    }
    open_ = false;
    tcp_.Disconnect();
}

std::uint32_t TUaClientChannel::Send(const TBytes& body) {
    if (!open_) Fail("channel not open");
    if (body.size() + kSymmetricOverhead > sendBufferSize_) Fail("request larger than the server's buffer");
    TMessageBuilder m("MSG", 'F');
    TUaWriter& w = m.W();
    w.U32(channelId_);
    w.U32(tokenId_);
    sequence_ = sequence_ + 1 >= kSequenceWrap ? 1 : sequence_ + 1;
    w.U32(sequence_);
    const std::uint32_t id = ++requestId_;
    w.U32(id);
    w.Raw(body.data(), body.size());
    SendRaw(m.Finish());
    return id;
}

void TUaClientChannel::SendRaw(const TBytes& bytes) {
    if (!tcp_.Write(bytes, kSendTimeoutMs)) Fail("send failed");
}

std::optional<TBytes> TUaClientChannel::ReadMessage(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (in_.size() >= kHeaderSize) {
            std::uint32_t size = 0;
            std::memcpy(&size, in_.data() + 4, 4);  // little-endian hosts only, as the stack
            if (size < kHeaderSize || size > kReceiveBufferSize) Fail("message size out of bounds");
            if (in_.size() >= size) {
                TBytes msg(in_.begin(), in_.begin() + size);
                in_.erase(in_.begin(), in_.begin() + size);
                return msg;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        const TBytes more = tcp_.ReadAvailable(kReceiveBufferSize, static_cast<int>(left.count()));
        if (more.empty()) {
            if (!tcp_.Connected()) Fail("connection closed by the server");
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            continue;
        }
        in_.insert(in_.end(), more.begin(), more.end());
    }
}

std::optional<TUaMessage> TUaClientChannel::Receive(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto msg = ReadMessage(static_cast<int>(std::max<long long>(0, left.count())));
        if (!msg) return std::nullopt;
        try {
            TUaReader r(*msg);
            const std::string type(reinterpret_cast<const char*>(msg->data()), 3);
            const char chunk = static_cast<char>((*msg)[3]);
            r.Skip(kHeaderSize);
            if (type == "ERR") {
                const std::uint32_t code = r.U32();
                const std::string reason = r.String();
                Fail("server error " + std::to_string(code) + " " + reason);
            }
            if (type == "OPN") {
                TakeOpenResponse(r);
                continue;
            }
            if (type != "MSG") Fail("unexpected message type " + type);
            if (r.U32() != channelId_) Fail("message of another channel");
            r.U32();  // token id: the current or, just after a renewal, the previous one
            r.U32();  // sequence number
            const std::uint32_t requestId = r.U32();
            TBytes& body = partial_[requestId];
            const std::size_t size = r.Left();
            if (chunk == 'A') {
                partialBytes_ -= std::min(partialBytes_, body.size());
                partial_.erase(requestId);
                Fail("the server aborted a response");
            }
            if (partialBytes_ + size > kMaxResponseBytes) Fail("response larger than the limit");
            body.insert(body.end(), r.Here(), r.Here() + size);
            partialBytes_ += size;
            if (chunk == 'C') continue;
            if (chunk != 'F') Fail("unknown chunk type");
            TUaMessage m{requestId, std::move(body)};
            partialBytes_ -= std::min(partialBytes_, m.body.size());
            partial_.erase(requestId);
            return m;
        } catch (const TUaDecodeError& e) {
            Fail(std::string("malformed message: ") + e.what());
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
}

}  // namespace tarvik::opcua

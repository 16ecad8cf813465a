// The client's end of one OPC UA TCP connection: Hello and Acknowledge, the secure channel with
// SecurityPolicy None (issue and renew, close), requests sent as single chunks and responses
// reassembled from their chunks within our limits. Anything the server sends that breaks the
// protocol (an Error message, an unknown message type, a size past the limits, a body that does
// not decode) throws TUaChannelError; the channel is then unusable and is to be closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "extlibs/opcua/encoding/ua_types.h"
#include "platform/tcp_client.h"

namespace tarvik::opcua {

class TUaChannelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Host and port of an "opc.tcp://host[:port][/path]" address; false when it is none.
bool ParseOpcTcpUrl(const std::string& url, std::string& host, int& port);

struct TUaMessage {
    std::uint32_t requestId = 0;
    TBytes body;  // the response's encoding id first
};

class TUaClientChannel {
  public:
    TUaClientChannel() = default;
    ~TUaClientChannel() { Close(); }
    TUaClientChannel(const TUaClientChannel&) = delete;
    TUaClientChannel& operator=(const TUaClientChannel&) = delete;

    // Connects, says Hello and opens the channel, each step within timeoutMs. Throws
    // TUaChannelError with the reason.
    void Open(const std::string& url, int timeoutMs);
    // Sends CloseSecureChannel when open and closes the socket. Never throws.
    void Close();
    bool IsOpen() const { return open_; }

    // Sends one request; its request id.
    std::uint32_t Send(const TBytes& body);
    // The next whole response, waiting up to timeoutMs; nullopt on time-out.
    std::optional<TUaMessage> Receive(int timeoutMs);
    // Renews the security token once three quarters of its lifetime have passed; the answer
    // comes through Receive and is taken there.
    void RenewIfDue();

  private:
    void SendRaw(const TBytes& bytes);
    void SendOpen(std::uint32_t requestType);
    // One whole message (header and body) from the socket, or nullopt on time-out.
    std::optional<TBytes> ReadMessage(int timeoutMs);
    void TakeOpenResponse(TUaReader& r);
    // The next message, which must be of `type` (an Error message throws with its reason).
    TBytes Expect(const char* type, int timeoutMs);

    plat::TTcpClient tcp_;
    TBytes in_;
    bool open_ = false;
    std::uint32_t channelId_ = 0;
    std::uint32_t tokenId_ = 0;
    std::uint32_t sequence_ = 0;
    std::uint32_t requestId_ = 0;
    std::uint32_t lifetimeMs_ = 0;
    std::chrono::steady_clock::time_point tokenCreated_;
    bool renewing_ = false;
    std::uint32_t sendBufferSize_ = 0;
    std::map<std::uint32_t, TBytes> partial_;  // chunks of responses, by request id
    std::size_t partialBytes_ = 0;
};

}  // namespace tarvik::opcua

// One OPC UA TCP connection as a byte stream in and out, without the socket: Hello and
// Acknowledge, message chunks within the agreed limits, the secure channel with SecurityPolicy
// None (OpenSecureChannel issue and renew, CloseSecureChannel) and the reassembly of requests.
// Whole requests go to a request sink; its responses are cut into chunks the client can take.
// Any fault of the peer (a message past the limits, an unknown message type, a body that does
// not decode) is answered with an Error message and the connection is marked for closing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "extlibs/opcua/encoding/ua_types.h"

namespace tarvik::opcua {

class TUaRequestSink {
  public:
    virtual ~TUaRequestSink() = default;
    // A whole request `requestId` on the open channel `channelId`: `body` starts with the
    // request's encoding id. The answer starts with the response's encoding id; none when the
    // answer comes later (through SendResponse). A body that does not decode throws
    // TUaDecodeError.
    virtual std::optional<TBytes> OnRequest(std::uint32_t channelId, std::uint32_t requestId,
                                            const TBytes& body) = 0;
    // The channel ended (CloseSecureChannel, or the connection went).
    virtual void OnChannelClosed(std::uint32_t channelId) = 0;
};

// The answer ServiceFault(`result`) to the request whose body is `requestBody` (its request
// handle is taken over when the header decodes).
TBytes UaServiceFault(const TBytes& requestBody, TStatusCode result);

class TUaConnection {
  public:
    // `channelId`: the id the channel of this connection gets when it is opened.
    TUaConnection(TUaRequestSink& sink, std::uint32_t channelId);
    ~TUaConnection();
    TUaConnection(const TUaConnection&) = delete;
    TUaConnection& operator=(const TUaConnection&) = delete;

    // Takes bytes from the peer and answers every whole message among them. Never throws.
    void Receive(const std::uint8_t* data, std::size_t size);
    // The bytes to send, taken out.
    TBytes TakeOutput();
    bool HasOutput() const { return !out_.empty(); }
    // True once the connection is to be closed after its output has been sent.
    bool Closing() const { return closing_; }
    bool HelloDone() const { return helloDone_; }
    bool ChannelOpen() const { return channelOpen_; }
    const std::string& EndpointUrl() const { return endpointUrl_; }
    std::uint32_t ChannelId() const { return channelId_; }
    // The answer to request `requestId` that the sink gave later; dropped when the channel is no
    // longer open.
    void SendResponse(std::uint32_t requestId, const TBytes& body);
    // Ends the channel (tells the sink) and marks the connection for closing.
    void Shutdown();
    // Sends an Error message and marks the connection for closing.
    void Fail(TStatusCode error, const std::string& reason);
    // Closes the channel (BadSecureChannelTokenUnknown) when its security token has not been
    // renewed within its lifetime and a quarter more.
    void CheckExpiry(std::chrono::steady_clock::time_point now);

    // What the peer announced in Hello and what was agreed.
    std::uint32_t ReceiveBufferSize() const { return receiveBufferSize_; }
    std::uint32_t SendBufferSize() const { return sendBufferSize_; }

  private:
    void Message(const std::uint8_t* data, std::size_t size);
    void Hello(TUaReader& r);
    void OpenChannel(TUaReader& r);
    void ServiceMessage(char chunkType, TUaReader& r);
    void CloseChannel();
    void SendChunks(const char* type, std::uint32_t requestId, const TBytes& body, const TBytes& request);
    std::uint32_t NextSequence();

    struct TPartial {
        TBytes body;
        std::uint32_t chunks = 0;
    };

    TUaRequestSink& sink_;
    TBytes in_;
    TBytes out_;
    bool closing_ = false;
    bool helloDone_ = false;
    bool channelOpen_ = false;
    std::string endpointUrl_;
    std::uint32_t channelId_;
    std::uint32_t tokenId_ = 0;
    std::uint32_t previousTokenId_ = 0;  // still taken until it expires
    // The token our messages carry: after a renewal the old one, until the peer uses the new
    // one or the old one expires.
    std::uint32_t sendTokenId_ = 0;
    std::chrono::steady_clock::time_point previousExpiry_;
    std::uint32_t sequence_ = 0;
    std::chrono::steady_clock::time_point tokenExpiry_;
    std::uint32_t receiveBufferSize_ = 0;        // the largest chunk we take
    std::uint32_t sendBufferSize_ = 0;           // the largest chunk we send
    std::uint32_t peerMaxMessageSize_ = 0;       // 0: no limit
    std::uint32_t peerMaxChunkCount_ = 0;        // 0: no limit
    std::map<std::uint32_t, TPartial> partial_;  // by request id
    std::size_t partialBytes_ = 0;
};

}  // namespace tarvik::opcua

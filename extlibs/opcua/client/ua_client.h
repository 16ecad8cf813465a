// An OPC UA client session over one secure channel with SecurityPolicy None: the endpoint
// choice, anonymous or user-name log-in (the password encrypted for the server's certificate
// when the token policy asks), one subscription with a monitored item per tag and the Publish
// exchange that fills the tags, writes of the Value attribute, Browse and the endpoint list.
// Not thread-safe: one caller at a time (the client library keeps a lock per connection).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "extlibs/opcua/client/ua_client_channel.h"
#include "extlibs/opcua/services/ua_client_services.h"

namespace tarvik::opcua {

// Why a connection could not be made; the code is what the library's create entry answers.
enum class TUaConnectFailure : std::int32_t {
    BadAddress = 1,   // no opc.tcp:// address
    NoConnection = 2, // TCP, Hello or secure channel failed
    NoEndpoint = 3,   // no endpoint with SecurityPolicy None, or no log-in of the kind asked for
    Session = 5,      // CreateSession refused
    Login = 6,        // ActivateSession refused: user, password or anonymous log-in
    Subscription = 7, // the subscription could not be made
};

class TUaClientError : public std::runtime_error {
  public:
    TUaClientError(TUaConnectFailure failure, const std::string& what) : std::runtime_error(what), failure_(failure) {}
    TUaConnectFailure Failure() const { return failure_; }

  private:
    TUaConnectFailure failure_;
};

// Type codes of the values: Boolean, integers that fit in 32 bits, other numbers.
enum : std::int32_t { kUaTypeUnknown = -1, kUaTypeBool = 0, kUaTypeInt32 = 5, kUaTypeDouble = 10 };
// Status classes: Good, Uncertain, Bad.
enum : std::int32_t { kUaGood = 0, kUaUncertain = 1, kUaBad = 2 };

struct TUaClientTag {
    TNodeId node;
    // What the last notification brought.
    bool changed = false;
    std::int32_t type = kUaTypeUnknown;
    TUaType builtIn = TUaType::Null;  // the node's own type, which writes use
    std::int32_t status = kUaBad;
    bool boolValue = false;
    std::int32_t intValue = 0;
    double doubleValue = 0;
    TUaDateTime sourceTime = 0;
    TUaDateTime serverTime = 0;
    std::uint32_t monitoredItemId = 0;
};

struct TUaLogin {
    bool usePassword = false;
    std::string user;
    std::string password;
};

// The type code of a built-in type.
std::int32_t UaTypeCode(TUaType t);
// The status class of a status code.
std::int32_t UaStatusClass(TStatusCode s);
// Stores a notification's data value into a tag and marks it changed.
void ApplyDataValue(TUaClientTag& tag, const TDataValue& v);

class TUaClient {
  public:
    explicit TUaClient(int timeoutMs = 5000) : timeoutMs_(timeoutMs) {}
    ~TUaClient() { Disconnect(); }
    TUaClient(const TUaClient&) = delete;
    TUaClient& operator=(const TUaClient&) = delete;

    // The endpoints the server at `url` offers (a channel of its own). Throws TUaClientError.
    std::vector<TEndpointDescription> GetEndpoints(const std::string& url);
    // Opens the channel and the session and logs in. Throws TUaClientError.
    void Connect(const std::string& url, const TUaLogin& login);
    bool Connected() const { return channel_.IsOpen() && !sessionToken_.IsNull(); }
    // Closes the session and the channel. Never throws.
    void Disconnect();

    // Creates the subscription and a monitored item per tag (handle = index), and reads each
    // node's data type; a node that cannot be monitored turns its tag bad and changed.
    void Subscribe(std::vector<TUaClientTag>& tags, double publishingIntervalMs);
    // Keeps Publish requests waiting at the server and takes their answers into the tags,
    // waiting at most waitMs. 0 when data came, 1 when none; throws TUaChannelError when the
    // connection is lost (the channel fails, the session or subscription is gone, or the server
    // stays silent past the keep-alive time).
    std::int32_t Publish(std::vector<TUaClientTag>& tags, int waitMs);

    // Writes the Value attribute; the status of the write.
    TStatusCode Write(const TNodeId& node, const TVariant& value);
    TBrowseResult Browse(const TNodeId& node);
    std::vector<TDataValue> Read(const std::vector<TReadValueId>& nodes);

  private:
    void Open(const std::string& url);
    TRequestHeader Header();
    // Sends a request and waits for its answer; Publish answers that come between are kept.
    // A ServiceFault throws TUaChannelError with its status.
    TBytes Call(const TBytes& request, std::uint32_t responseId);
    void SendPublish();
    void TakePublish(const TBytes& body, std::vector<TUaClientTag>& tags, bool& data);

    int timeoutMs_;
    TUaClientChannel channel_;
    std::string url_;
    TNodeId sessionToken_;
    std::uint32_t requestHandle_ = 0;
    std::uint32_t subscriptionId_ = 0;
    std::chrono::milliseconds silenceLimit_{15000};
    std::chrono::steady_clock::time_point lastPublishAnswer_;
    std::set<std::uint32_t> publishRequests_;  // waiting at the server
    std::deque<TBytes> publishAnswers_;        // came during another call
    std::vector<TSubscriptionAcknowledgement> acks_;
};

}  // namespace tarvik::opcua

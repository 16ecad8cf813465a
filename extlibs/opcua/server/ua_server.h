// The OPC UA server: sessions and the services over the address space (GetEndpoints,
// FindServers, CreateSession, ActivateSession, CloseSession, Browse, BrowseNext, Read, Write,
// the subscription and monitored item services, Publish and Republish; a ServiceFault for the
// rest), and its TCP loop, which serves every connection on the thread that runs it until the
// running flag goes down. Publish answers and the answers of writes (whose handler runs on the
// session's worker thread) come later, through TakeResponses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extlibs/opcua/server/ua_address_space.h"
#include "extlibs/opcua/server/ua_crypto.h"
#include "extlibs/opcua/server/ua_subscriptions.h"
#include "extlibs/opcua/server/ua_writes.h"
#include "extlibs/opcua/transport/ua_connection.h"

namespace tarvik::opcua {

struct TUaServerConfig {
    int port = 4840;
    std::string applicationUri = "urn:tarvik-vezur:opcua:server";
    std::string productUri = "urn:tarvik-vezur";
    std::string applicationName = "Tarvik VEZUR";
    // Password access: only `userName` with `password` gets a session; otherwise anonymous.
    bool passwordAccess = false;
    std::string userName;
    std::string password;
    int helloTimeoutMs = 10000;
    // Takes a client's write of `value` to the Value of variable `id` of namespace 1 (checked
    // for access and type), on the writing session's worker thread; null: writes are refused.
    std::function<void(std::uint32_t id, const TVariant& value)> writeHandler;
};

class TUaServer : public TUaRequestSink {
  public:
    // `certificate` may be null: then user-name tokens cannot be decrypted and are refused.
    TUaServer(TUaAddressSpace& space, TUaServerConfig config, const TUaCertificate* certificate);

    std::optional<TBytes> OnRequest(std::uint32_t channelId, std::uint32_t requestId,
                                    const TBytes& body) override;
    void OnChannelClosed(std::uint32_t channelId) override;

    // Ends sessions whose timeout has passed, with their subscriptions.
    void ExpireSessions();
    void CloseAllSessions();
    // The publishing timers; joins the workers of ended sessions.
    void Tick(std::chrono::steady_clock::time_point now);
    // How long the loop may wait before the next Tick is due (at most `cap`).
    std::chrono::steady_clock::duration UntilNextDue(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::duration cap) const;
    // The answers given later, taken out.
    std::vector<TUaDeferredResponse> TakeResponses();
    // Called (from any thread) when an answer is ready to be taken; null: none.
    void SetWake(std::function<void()> wake);
    const TUaSubscriptions& Subscriptions() const { return subscriptions_; }
    std::size_t SessionCount() const { return sessions_.size(); }
    const TUaServerConfig& Config() const { return config_; }

  private:
    using TClock = std::chrono::steady_clock;
    struct TSession {
        TNodeId id;
        TNodeId token;
        std::uint32_t channelId = 0;
        bool activated = false;
        double timeoutMs = 0;
        std::uint32_t maxResponseSize = 0;  // the largest response body the client takes; 0: any
        TClock::time_point lastUse;
        TBytes nonce;
        struct TContinuation {
            std::vector<TReferenceDescription> rest;
            std::uint32_t max = 0;  // references each BrowseNext gives
        };
        std::map<TBytes, TContinuation> continuations;
        std::uint64_t nextContinuation = 1;
    };

    std::vector<TEndpointDescription> Endpoints(const std::string& url) const;
    TApplicationDescription Application() const;
    // The session of a request; its status when the request may not use it.
    TSession* SessionOf(std::uint32_t channelId, const TRequestHeader& h, TStatusCode& status);
    TStatusCode CheckIdentity(TSession& s, const TExtensionObject& token) const;
    TResponseHeader Header(const TRequestHeader& h) const;

    TBytes GetEndpoints(TUaReader& r);
    TBytes FindServers(TUaReader& r);
    TBytes CreateSession(std::uint32_t channelId, TUaReader& r, const TBytes& body);
    TBytes ActivateSession(std::uint32_t channelId, TUaReader& r, const TBytes& body);
    TBytes CloseSession(std::uint32_t channelId, TUaReader& r, const TBytes& body);
    TBytes Browse(std::uint32_t channelId, TUaReader& r, const TBytes& body);
    TBytes BrowseNext(std::uint32_t channelId, TUaReader& r, const TBytes& body);
    TBytes Read(std::uint32_t channelId, TUaReader& r, const TBytes& body);
    std::optional<TBytes> Write(std::uint32_t channelId, std::uint32_t requestId, TUaReader& r, const TBytes& body);
    // The subscription services, Publish and Republish.
    std::optional<TBytes> SubscriptionService(std::uint32_t type, std::uint32_t channelId, std::uint32_t requestId,
                                              TUaReader& r, const TBytes& body);
    void EndSession(const TNodeId& token, TStatusCode reason);
    void Deliver(std::vector<TUaDeferredResponse> responses);
    TBrowseResult Continue(TSession& s, std::vector<TReferenceDescription> refs, std::uint32_t max);
    // `response`, or BadResponseTooLarge when it is larger than the session's client takes (the
    // continuation points of `results` then go).
    TBytes Limited(TSession& s, const TBytes& request, TBytes response,
                   const std::vector<TBrowseResult>* results = nullptr);

    TUaAddressSpace& space_;
    TUaServerConfig config_;
    const TUaCertificate* certificate_;
    std::map<TNodeId, TSession> sessions_;  // by authentication token
    std::uint32_t nextSessionNumber_ = 1;
    TUaSubscriptions subscriptions_;
    std::mutex outMutex_;
    std::vector<TUaDeferredResponse> out_;
    std::function<void()> wake_;
    // Last: its destructor waits for the running write handlers, which hand their answers over.
    TUaSessionWorkers workers_;
};

// The TCP side: a listening socket and its connections, served with poll() on the thread that
// calls Run.
class TUaTcpServer {
  public:
    explicit TUaTcpServer(TUaServer& server);
    ~TUaTcpServer();
    TUaTcpServer(const TUaTcpServer&) = delete;
    TUaTcpServer& operator=(const TUaTcpServer&) = delete;


    // Listens on every address at `port`; false with `error` when the port cannot be bound.
    bool Listen(int port, std::string& error);
    // Serves until `running` is false (checked at least every 50 ms), then closes every
    // connection and session.
    void Run(const std::atomic<bool>& running);
    std::size_t ConnectionCount() const { return connections_.size(); }

  private:
    struct TConn;
    void Accept();
    void Close(std::size_t index);
    // Hands the answers given later to the connections of their channels.
    void RouteResponses();

    TUaServer& server_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // an eventfd the server writes when answers wait
    std::uint32_t nextChannelId_ = 1;
    std::vector<std::unique_ptr<TConn>> connections_;
};

}  // namespace tarvik::opcua

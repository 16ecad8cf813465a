// HTTP on 127.0.0.1 for tests: a server under test listening on a port of its own on a thread of
// its own, and clients of it. The clients' time limits only end a request that would otherwise
// hang, so they are generous enough for a loaded machine.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

#include "tests/peers/wait.h"

namespace tarvik::peers {

inline constexpr int kHttpConnectSeconds = 10;
inline constexpr int kHttpReadSeconds = 60;

inline httplib::Client LoopbackClient(int port, int readSeconds = kHttpReadSeconds) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(kHttpConnectSeconds);
    client.set_read_timeout(readSeconds);
    return client;
}

class TLoopbackServer {
  public:
    explicit TLoopbackServer(httplib::Server& server) : server_(server) {}
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;
    ~TLoopbackServer() { Stop(); }

    // Binds a port of its own and returns once the server listens; a started server keeps its port.
    int Start() {
        if (thread_.joinable()) return port_;
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop that comes before the listen loop has begun would not be seen by it.
        WaitUntil([this] { return server_.is_running(); }, kWaitBound, std::chrono::milliseconds(1));
        return port_;
    }
    // Stops the server; the join orders what follows after the work of its connection threads.
    void Stop() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }

  private:
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tarvik::peers

// An HTTP server listening on a free loopback port on a thread of its own, and its clients.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace tarvik::web::test {

class TLoopbackServer {
  public:
    explicit TLoopbackServer(httplib::Server& server) : server_(server) {}
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;
    ~TLoopbackServer() { Stop(); }

    // Binds a free port and returns once the server listens; a started server keeps its port.
    int Start() {
        if (thread_.joinable()) return port_;
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// A client of the loopback port: 5 s to connect, `readSeconds` to read an answer.
inline httplib::Client LoopbackClient(int port, int readSeconds = 5) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(readSeconds);
    return client;
}

}  // namespace tarvik::web::test

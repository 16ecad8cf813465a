// HTTP on 127.0.0.1 for tests: a server under test listening on a port of its own on a thread of
// its own, and clients of it. The clients' time limits only end a request that would otherwise
// hang, so they are generous enough for a loaded machine.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/http/http_server.h"
#include "platform/mainloop.h"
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
    explicit TLoopbackServer(httplib::Server& server) : server_(&server) {}
    // A server of the main loop: the loop runs on a thread of this object when nobody runs it.
    explicit TLoopbackServer(plat::http::THttpServer& server) : http_(&server) {}
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;
    ~TLoopbackServer() {
        Stop();
        if (!loopThread_.joinable()) return;
        http_->Loop().Stop();
        loopThread_.join();
    }

    // Binds a port of its own and returns once the server listens; a started server keeps its port.
    int Start() {
        if (http_) return StartHttp();
        if (thread_.joinable()) return port_;
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop that comes before the listen loop has begun would not be seen by it.
        WaitUntil([this] { return server_->is_running(); }, kWaitBound, std::chrono::milliseconds(1));
        return port_;
    }
    // Stops the server; the join orders what follows after the work of its connection threads
    // (of its request workers).
    void Stop() {
        if (http_) return StopHttp();
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }
    int Port() const { return port_; }

  private:
    int StartHttp() {
        if (http_->Active()) return port_;
        plat::TMainLoop& loop = http_->Loop();
        if (!loop.Running() && !loop.Stopped() && !loopThread_.joinable()) {
            loopThread_ = std::thread([&loop] { loop.Run(); });
            WaitUntil([&loop] { return loop.Running(); }, kWaitBound, std::chrono::milliseconds(1));
        }
        std::string error;
        const auto open = [&] { http_->Open("127.0.0.1", 0, error); };
        if (!loop.Running() || !loop.Synchronize(open)) open();
        port_ = http_->Port();
        return port_;
    }
    void StopHttp() {
        plat::TMainLoop& loop = http_->Loop();
        const auto shut = [this] { http_->Shut(); };
        if (!loop.Running() || !loop.Synchronize(shut)) shut();
        http_->Join();
    }

    httplib::Server* server_ = nullptr;
    plat::http::THttpServer* http_ = nullptr;
    int port_ = 0;
    std::thread thread_;
    std::thread loopThread_;
};

}  // namespace tarvik::peers

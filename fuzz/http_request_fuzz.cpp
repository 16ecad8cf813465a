// The HTTP server's reading of requests on arbitrary bytes: the input goes on one connection to a
// server on 127.0.0.1 with small limits, then the client's side ends. Whatever the bytes, the
// server answers or closes within its deadlines, and it goes on serving.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/http_server.h"
#include "platform/mainloop.h"
#include "tests/peers/raw_http.h"

namespace {

using namespace tarvik;
using namespace std::chrono_literals;

struct TServer {
    plat::TMainLoop loop;
    std::unique_ptr<plat::http::THttpServer> server;
    std::thread thread;

    TServer() {
        plat::http::THttpLimits limits;
        limits.header_bytes = 2048;
        limits.header_fields = 20;
        limits.body_cap = 4096;
        limits.header_time = 2s;
        limits.body_time = 2s;
        limits.workers = 2;
        plat::http::THttpHandlers handlers;
        // A body only with credentials; "/big" takes a larger one.
        handlers.head = [](const plat::http::THttpRequest& head, plat::http::THttpAnswer& refusal,
                           std::size_t& cap) {
            if (head.target.starts_with("/big")) cap = 16384;
            if (head.Header("Authorization")) return true;
            refusal.status = 401;
            return false;
        };
        handlers.handle = [](plat::http::THttpRequest& rq, plat::http::THttpAnswer& a) {
            a.body = rq.method + " " + rq.target + " " + std::to_string(rq.body.size());
            if (rq.target == "/stream") {
                a.stream_length = 3000;
                a.stream = [](std::size_t, std::size_t length, std::string& out) {
                    out.append(length, 's');
                    return true;
                };
            }
        };
        server = std::make_unique<plat::http::THttpServer>(loop, std::move(handlers), limits);
        std::string error;
        if (!server->Open("127.0.0.1", 0, error)) __builtin_trap();
        thread = std::thread([this] { loop.Run(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TServer* server = new TServer;  // lives as long as the process
    peers::TRawConnection client(server->server->Port());
    if (!client.Open()) return 0;
    client.Send(std::string_view(reinterpret_cast<const char*>(data), size), 2s);
    client.ShutSending();
    // Every request is answered or refused within the deadlines, then the server closes.
    if (!client.ClosedWithin(10s)) __builtin_trap();
    return 0;
}

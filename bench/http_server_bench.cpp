// The operators' HTTP server of the service, as tarviksrv builds it, on 127.0.0.1:
// - getval.json latency of one client on a kept connection, with no other client, and with 1000
//   slow clients that each hold a connection and send one header line every 2 s (spread over 20
//   loopback addresses, 50 each, under the cap of one address): p50 and p99 in milliseconds;
// - the resident memory of the process while a client without credentials sends a chunked body
//   of 1 GB: the growth over the start, and the bytes the client got to send before the server
//   answered and closed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/service/service.h"
#include "core/service/shell_calls.h"
#include "core/store/store.h"
#include "platform/mainloop.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "tests/peers/raw_http.h"
#include "web/operators/web_main.h"

namespace {

using namespace tarvik;
using namespace std::chrono_literals;

constexpr int kTags = 1000;
constexpr int kSlowClients = 1000;
constexpr int kSlowPerAddress = 50;
constexpr std::size_t kHugeBody = std::size_t{1} << 30;
constexpr const char* kLogin = "Authorization: Basic b3A6cHc=\r\n";  // op:pw

// The service with its operators' server listening, its main loop on a thread of its own.
struct TServer {
    plat::TMainLoop loop;
    web::TWebMain web;
    core::TShellCalls calls;
    std::unique_ptr<core::Ttarvikscada> service;
    std::thread thread;
    int port = 0;

    TServer() {
        auto& store = core::Store();
        store.Reset();
        for (int n = 1; n <= kTags; ++n) {
            store.Tags[n].perem = "Tag_" + rtl::IntToStr(n);
            core::TTagValue v;
            v.Text = rtl::FloatToStr(n * 1.25);
            v.AsFloat = n * 1.25;
            v.Quality = core::kQualityGood;
            store.Tags[n].SetValue(v);
        }
        store.Total = kTags;
        store.Users.assign(2, {});
        store.Users[1] = {"op", "pw", "Оператор", {}, true, true, true, rtl::Now(), false, false};
        store.User_count = 1;
        core::TServices services;
        services.web = &web;
        core::SetServices(services);
        service = std::make_unique<core::Ttarvikscada>(loop, calls);
        std::string error;
        if (!service->IdHTTPServer_main().Open("127.0.0.1", 0, error)) {
            std::fprintf(stderr, "http_server_bench: %s\n", error.c_str());
            std::abort();
        }
        port = service->IdHTTPServer_main().Port();
        thread = std::thread([this] { loop.Run(); });
    }
    ~TServer() {
        loop.Synchronize([this] { service->IdHTTPServer_main().Shut(); });
        service->IdHTTPServer_main().Join();
        loop.Stop();
        thread.join();
        service.reset();
    }
};

TServer& Server() {
    static TServer server;
    return server;
}

// Clients that never finish their header: one more header line every 2 s, and a new connection
// for one the server closed (its deadline for a whole header).
class TSlowClients {
  public:
    TSlowClients(int port, int count) : port_(port) {
        for (int i = 0; i < count; ++i) clients_.push_back(Open(i));
        thread_ = std::thread([this] { Run(); });
    }
    ~TSlowClients() {
        stop_ = true;
        thread_.join();
    }
    int OpenCount() {
        std::lock_guard lock(mutex_);
        int open = 0;
        for (const auto& c : clients_) open += c->Open() && !c->Closed();
        return open;
    }

  private:
    std::unique_ptr<peers::TRawConnection> Open(int i) const {
        const std::string from = "127.0.1." + std::to_string(1 + i / kSlowPerAddress);
        auto c = std::make_unique<peers::TRawConnection>(port_, from.c_str());
        if (c->Open()) c->Send("GET /getval.json?val%5B%5D=Tag_1 HTTP/1.1\r\nHost: bench\r\n", 100ms);
        return c;
    }
    void Run() {
        int line = 0;
        while (!stop_) {
            for (int i = 0; i < 200 && !stop_; ++i) std::this_thread::sleep_for(10ms);
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                auto& c = clients_[i];
                c->Receive([](const std::string&) { return true; }, 0ms);
                if (!c->Open() || c->Closed() || !c->Send("X-Slow-" + std::to_string(line) + ": 1\r\n", 10ms))
                    c = Open(static_cast<int>(i));
            }
            ++line;
        }
    }

    int port_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<peers::TRawConnection>> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_GetvalLatency(benchmark::State& state) {
    TServer& server = Server();
    std::unique_ptr<TSlowClients> slow;
    if (state.range(0) > 0) {
        slow = std::make_unique<TSlowClients>(server.port, static_cast<int>(state.range(0)));
        std::this_thread::sleep_for(500ms);  // every connection accepted
    }
    std::string request = "GET /getval.json?";
    for (int n = 1; n <= 10; ++n)
        request += (n > 1 ? "&" : "") + std::string("val%5B%5D=Tag_") + std::to_string(n * 97);
    request += std::string(" HTTP/1.1\r\nHost: bench\r\n") + kLogin + "\r\n";
    auto client = std::make_unique<peers::TRawConnection>(server.port);
    std::vector<double> ms;
    std::size_t at = 0;
    int failed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = client->Send(request);
        std::size_t length = 0;
        const std::string& got = client->Receive(
            [&](const std::string& r) { return (length = peers::AnswerLength(r, at)) > 0; }, 10s);
        ok = ok && length > 0 && peers::AnswerStatus(got, at) == 200;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
        at += length;
        if (!ok) {
            ++failed;
            client = std::make_unique<peers::TRawConnection>(server.port);
            at = 0;
        }
    }
    state.counters["p50_ms"] = Percentile(ms, 0.50);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["failed"] = failed;
    if (slow) state.counters["slow_open"] = slow->OpenCount();
}
BENCHMARK(BM_GetvalLatency)
    ->Arg(0)
    ->Arg(kSlowClients)
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

long RssKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A client without credentials sends a chunked body of 1 GB as fast as the server takes it.
void BM_UnauthenticatedChunkedGigabyte(benchmark::State& state) {
    TServer& server = Server();
    const std::string piece = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    for (auto _ : state) {
        const long before = RssKb();
        std::atomic<long> peak{before};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), RssKb());
                std::this_thread::sleep_for(1ms);
            }
        });
        peers::TRawConnection client(server.port);
        std::size_t sent = 0;
        if (client.Send("POST /control.php HTTP/1.1\r\nHost: bench\r\nTransfer-Encoding: chunked\r\n\r\n")) {
            while (sent < kHugeBody && !client.Closed() && client.Send(piece, 2s)) {
                sent += 0x10000;
                client.Receive([](const std::string&) { return true; }, 0ms);
            }
        }
        const std::string answer =
            client.Receive([](const std::string& r) { return peers::AnswerLength(r) > 0; }, 10s);
        done = true;
        sampler.join();
        state.counters["status"] = peers::AnswerStatus(answer);
        state.counters["sent_MB"] = static_cast<double>(sent) / (1 << 20);
        state.counters["rss_growth_MB"] = static_cast<double>(peak - before) / 1024;
    }
}
BENCHMARK(BM_UnauthenticatedChunkedGigabyte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

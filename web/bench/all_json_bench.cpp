// Requests per second of all.json for a project of 25101 tags over loopback with 8 client
// connections, beside a bare cpp-httplib handler that returns a fixed text of the same size; and
// the building of the document alone on one thread.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/store/store.h"
#include "platform/rtl/numbers.h"
#include "web/operators/tag_documents.h"
#include "web/operators/web_main.h"

namespace {

using namespace tarvik;

constexpr int kTags = 25101;
constexpr int kConnections = 8;

// Waits up to 10 s for `ready`; false when it did not come.
template <class F>
bool WaitFor(F ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TServer {
  public:
    explicit TServer(httplib::Server::Handler handler) {
        server_.Get(".*", std::move(handler));
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
        if (port_ <= 0 || !WaitFor([this] { return server_.is_running(); })) {
            std::fprintf(stderr, "all_json_bench: no HTTP server on 127.0.0.1\n");
            std::abort();
        }
    }
    ~TServer() {
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

web::TWebMain gWeb;
std::unique_ptr<TServer> gWebServer;
std::unique_ptr<TServer> gBareServer;
std::string gFixedText;
std::atomic<bool> gReady{false};

void Setup() {
    if (gWebServer) return;
    auto& store = core::Store();
    store.Reset();
    for (int n = 1; n <= kTags; ++n) {
        store.Tags[n].perem = "Tag_" + rtl::IntToStr(n);
        core::TTagValue v;
        v.Text = rtl::FloatToStr(n * 1.2345);
        v.AsFloat = n * 1.2345;
        v.Quality = core::kQualityGood;
        store.Tags[n].SetValue(v);
    }
    store.Total = kTags;
    gWebServer = std::make_unique<TServer>(
        [](const httplib::Request& rq, httplib::Response& rs) { gWeb.Web_main_request(rq, rs); });
    httplib::Client probe("127.0.0.1", gWebServer->Port());
    gFixedText = std::string(probe.Get("/all.json")->body.size(), 'x');
    gBareServer = std::make_unique<TServer>([](const httplib::Request&, httplib::Response& rs) {
        rs.set_content(gFixedText, "application/json; charset=utf-8");
    });
    gReady = true;
}

void Requests(benchmark::State& state, bool bare) {
    if (state.thread_index() == 0) Setup();
    // Wait for thread 0 to set up the servers (benchmark threads start together).
    if (!WaitFor([] { return gReady.load(); })) {
        state.SkipWithError("the servers were not set up");
        return;
    }
    httplib::Client client("127.0.0.1", bare ? gBareServer->Port() : gWebServer->Port());
    client.set_keep_alive(true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto r = client.Get("/all.json");
        if (!r || r->status != 200)
            state.SkipWithError("request failed");
        else
            bytes += r->body.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_AllJson(benchmark::State& state) {
    Requests(state, false);
}
void BM_BareFixedText(benchmark::State& state) {
    Requests(state, true);
}

// The document alone as a list of lines joined afterwards (Web_all_json, the route table's form);
// the router answers all.json with Web_all_json_text instead, below.
void BM_AllJsonBuild(benchmark::State& state) {
    Setup();
    std::size_t bytes = 0;
    for (auto _ : state) {
        web::TLines lines;
        web::Web_all_json(lines);
        const std::string text = web::JoinLines(lines);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The document built in one buffer, as the router sends it.
void BM_AllJsonTextBuild(benchmark::State& state) {
    Setup();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = web::Web_all_json_text();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_AllJsonBuild)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AllJsonTextBuild)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AllJson)->Threads(kConnections)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareFixedText)->Threads(kConnections)->UseRealTime()->MinTime(2.0);

}  // namespace

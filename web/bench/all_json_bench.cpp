// Requests per second of all.json for a project of 25101 tags over loopback with 8 client
// connections, with the values still and with 25 000 changes a second through the source path,
// beside a bare cpp-httplib handler that returns a fixed text of the same size; and the building
// of the document alone on one thread.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/store/store.h"
#include "core/values/source_path.h"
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

// Changes of tag values through the source path at kChangesPerSecond, from a thread of its own,
// while the requests of BM_AllJsonWhileValuesChange run.
constexpr int kChangesPerSecond = 25000;
constexpr int kChangesPerTick = 25;  // every millisecond
std::atomic<int> gRequesters{0};
std::atomic<std::int64_t> gChanges{0};
std::thread gChanger;

void ChangeValues() {
    auto tick = std::chrono::steady_clock::now();
    std::int64_t k = 0;
    while (gRequesters.load() > 0) {
        for (int i = 0; i < kChangesPerTick; ++i, ++k) {
            const int n = static_cast<int>(k % kTags) + 1;
            const std::string text = rtl::FloatToStr(static_cast<double>(k) * 0.25);
            core::SetNewValueToPeremNomer(core::Store().Tags[n].perem.str(), n, text, 0, 0,
                                          core::kQualityGood, rtl::Now(), rtl::Now());
        }
        gChanges.fetch_add(kChangesPerTick);
        tick += std::chrono::microseconds(1000000 / (kChangesPerSecond / kChangesPerTick));
        std::this_thread::sleep_until(tick);
    }
}

// The changes run while thread 0 of a bench runs `measure`; it reports their rate.
template <class Measure>
void WhileValuesChange(benchmark::State& state, Measure measure) {
    if (state.thread_index() == 0) {
        Setup();
        gChanges = 0;
        gRequesters = 1;
        gChanger = std::thread(ChangeValues);
    }
    const auto start = std::chrono::steady_clock::now();
    measure();
    if (state.thread_index() == 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["changes/s"] = static_cast<double>(gChanges.load()) / seconds;
        gRequesters = 0;
        gChanger.join();
    }
}

void BM_AllJsonWhileValuesChange(benchmark::State& state) {
    WhileValuesChange(state, [&] { Requests(state, false); });
}
// all.json and the bare handler in turns on every connection while values change, so both meet
// the same load: their request times side by side, and bare/all.json, the ratio of the rates.
void BM_AllJsonBesideBareWhileValuesChange(benchmark::State& state) {
    WhileValuesChange(state, [&] {
        if (!WaitFor([] { return gReady.load(); })) return state.SkipWithError("the servers were not set up");
        httplib::Client web("127.0.0.1", gWebServer->Port()), bare("127.0.0.1", gBareServer->Port());
        web.set_keep_alive(true);
        bare.set_keep_alive(true);
        double webSeconds = 0, bareSeconds = 0;
        const auto timed = [&](httplib::Client& client, double& seconds) {
            const auto start = std::chrono::steady_clock::now();
            const auto r = client.Get("/all.json");
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!r || r->status != 200) state.SkipWithError("request failed");
        };
        for (auto _ : state) {
            timed(web, webSeconds);
            timed(bare, bareSeconds);
        }
        state.counters["all_ms"] = benchmark::Counter(1000 * webSeconds, benchmark::Counter::kAvgIterations);
        state.counters["bare_ms"] =
            benchmark::Counter(1000 * bareSeconds, benchmark::Counter::kAvgIterations);
        state.counters["bare/all"] =
            benchmark::Counter(bareSeconds / webSeconds, benchmark::Counter::kAvgThreads);
    });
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

// The document's text as the router sends it, kept between requests while nothing changes.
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

// The same text while 25 000 values a second change, on 1 and 8 threads.
void BM_AllJsonTextWhileValuesChange(benchmark::State& state) {
    WhileValuesChange(state, [&] {
        for (auto _ : state) benchmark::DoNotOptimize(web::Web_all_json_text());
    });
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AllJsonBuild)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AllJsonTextBuild)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AllJsonTextWhileValuesChange)->Threads(1)->Threads(kConnections)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AllJson)->Threads(kConnections)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AllJsonWhileValuesChange)->Threads(kConnections)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareFixedText)->Threads(kConnections)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AllJsonBesideBareWhileValuesChange)->Threads(kConnections)->UseRealTime()->MinTime(4.0);

}  // namespace

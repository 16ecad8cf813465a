// JSON answers of the operators' web server over loopback with 8 client connections: a start-mode-4
// Pascal Script beside the same answer in Lua, in turns on every connection so both meet the same
// load, in one run; ps_ms and lua_ms are their request times, lua/ps the ratio of the rates.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "scripting/server_scripts.h"
#include "web/operators/script_answers.h"
#include "web/operators/web_main.h"

namespace {

using namespace tarvik;

// The tag's value and the query's parameter n, the same text from both.
constexpr const char* kPs =
    "begin\n"
    "  OutPutUserString := '{\"n\": \"' + GetParamVal(InPutUserString, 'n', '0') + '\", \"v\": \"' +\n"
    "    GetStrValue('level') + '\"}';\n"
    "end.";
constexpr const char* kLua =
    "local q = ParamStrLua(0)\n"
    "local n = string.match(q, 'n=([^&]*)') or '0'\n"
    "print('{\"n\": \"' .. n .. '\", \"v\": \"' .. GetStrValue('level') .. '\"}')";

template <class F>
bool WaitFor(F ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct TSetup {
    TSetup() {
        home = std::filesystem::temp_directory_path() / ("tarvik_ps_answer_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        plat::SetHomeDir(home);
        core::TStore& s = core::Store();
        s.Reset();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = "level";
        t.slot = core::kSlotInternal;
        core::TTagValue v;
        v.Text = "21.5";
        v.AsFloat = 21.5;
        v.Quality = 192;
        t.SetValue(v);
        s.Ps_scripts.resize(2);
        s.Ps_scripts[1].Name_s = "ps";
        s.Ps_scripts[1].Sposob_zapusk = 4;
        s.Ps_scripts[1].Name_json = "ps.json";
        s.Ps_scripts[1].str_sc = {kPs};
        s.Ps_script_count = 1;
        s.Lua_scripts.resize(2);
        s.Lua_scripts[1].Name_s = "lua";
        s.Lua_scripts[1].Sposob_zapusk = 4;
        s.Lua_scripts[1].Name_json = "lua.json";
        s.Lua_scripts[1].str_sc = {kLua};
        s.Lua_script_count = 1;
        core::System_running = true;
        scripts.PreparePascalScripts();
        scripts.PrepareLuaScripts();
        web::Set_web_script_hosts(&scripts);
        server.set_tcp_nodelay(true);  // small answers: no wait for the delayed acknowledgement
        server.Get(".*", [this](const httplib::Request& rq, httplib::Response& rs) { web.Web_main_request(rq, rs); });
        port = server.bind_to_any_port("127.0.0.1");
        if (port > 0) thread = std::thread([this] { server.listen_after_bind(); });
        if (port <= 0 || !WaitFor([this] { return server.is_running(); })) {
            std::fprintf(stderr, "ps_answer_bench: no HTTP server on 127.0.0.1\n");
            std::abort();
        }
    }
    ~TSetup() {
        server.stop();
        thread.join();
        web::Set_web_script_hosts(nullptr);
        scripts.FreePascalScripts();
        scripts.FreeLuaScripts();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
    scripting::TServerScripts scripts;
    web::TWebMain web;
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

std::unique_ptr<TSetup> gSetup;
std::atomic<bool> gReady{false};

void BM_PascalScriptBesideLuaAnswers(benchmark::State& state) {
    if (state.thread_index() == 0 && !gSetup) {
        gSetup = std::make_unique<TSetup>();
        gReady = true;
    }
    if (!WaitFor([] { return gReady.load(); })) return state.SkipWithError("no server");
    httplib::Client client("127.0.0.1", gSetup->port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    double psSeconds = 0, luaSeconds = 0;
    const auto timed = [&](const char* path, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = client.Get(path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r || r->status != 200 || r->body != "{\"n\": \"7\", \"v\": \"21.5\"}\r\n") state.SkipWithError("wrong answer");
    };
    for (auto _ : state) {
        timed("/ps.json?n=7", psSeconds);
        timed("/lua.json?n=7", luaSeconds);
    }
    state.counters["ps_ms"] = benchmark::Counter(1000 * psSeconds, benchmark::Counter::kAvgIterations);
    state.counters["lua_ms"] = benchmark::Counter(1000 * luaSeconds, benchmark::Counter::kAvgIterations);
    state.counters["lua/ps"] = benchmark::Counter(luaSeconds / psSeconds, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PascalScriptBesideLuaAnswers)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace

// Per-tag Lua runs: the host's run for a tag change (a new Lua state per run, as the server does
// it) beside the same chunk run again and again in one kept state, both with the run's control.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/rtl/numbers.h"
#include "scripting/lua/lua_scripts.h"
#include "scripting/lua/my_lua.h"

namespace {

using namespace tarvik;

constexpr const char* kChunk =
    "local v = tonumber(ParamStrLua(0)) or 0\n"
    "local old = GetFloatValue('out')\n"
    "if v ~= old then SetNewValue('out', v * 2 + 1) end";

struct TBenchStore {
    TBenchStore() {
        home = std::filesystem::temp_directory_path() / ("tarvik_lua_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        plat::SetHomeDir(home);
        core::TStore& s = core::Store();
        s.Reset();
        for (const char* name : {"x", "out"}) {
            core::Tx2& t = s.Tags[++s.Total];
            t.perem = name;
            t.slot = core::kSlotInternal;
            t.analog_perem = true;
            core::TTagValue v;
            v.Text = "1.5";
            v.AsFloat = 1.5;
            v.Quality = 192;
            t.SetValue(v);
        }
        s.Tags[1].Script = "tag";
        s.Lua_scripts.resize(1);
        core::TLUA_scripts e;
        e.Name_s = "tag";
        e.Sposob_zapusk = 1;
        e.str_sc = {kChunk};
        s.Lua_scripts.push_back(e);
        s.Lua_script_count = 1;
        core::System_running = true;
    }
    ~TBenchStore() {
        core::Store().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
};

// RunTagScriptLua: a new TMyLua, a new state with the standard libraries, load and run.
void BM_PerTagRunNewState(benchmark::State& state) {
    TBenchStore store;
    scripting::lua::TLuaScripts lua;
    lua.PrepareLuaScripts();
    for (auto _ : state) lua.RunTagScriptLua(1);
    state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    lua.FreeLuaScripts();
}
BENCHMARK(BM_PerTagRunNewState)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same chunk loaded once and run again in one kept state, with the same parameter and control.
void BM_PerTagRunKeptState(benchmark::State& state) {
    TBenchStore store;
    scripting::lua::TMyLua lua;
    lua.Name_script = "tag";
    lua.Params_lua[0] = "1.5";
    if (lua.LoadString(kChunk) != 0) state.SkipWithError("load failed");
    for (auto _ : state) {
        scripting::TRunControl control(scripting::SystemScriptClock(), 10000, nullptr, true);
        lua.SetControl(&control);
        benchmark::DoNotOptimize(lua.Run());
    }
    lua.SetControl(nullptr);
    state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PerTagRunKeptState)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

// Per-tag DWScript runs through RunTagScriptDws beside the same three-line script in Lua through
// RunTagScriptLua, in one program; and the DWScript set-up of 50 scripts on 25101 tags (the tag
// index built once, each script resolving only the tags it names).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/rtl/numbers.h"
#include "scripting/dws/dws_scripts.h"
#include "scripting/lua/lua_scripts.h"

namespace {

using namespace tarvik;

constexpr const char* kDws =
    "var v := StrToFloatDef(ParamStr(0), 0);\n"
    "var old := GetFloatValue('out');\n"
    "if v <> old then SetNewValue('out', v * 2 + 1);";
constexpr const char* kLua =
    "local v = tonumber(ParamStrLua(0)) or 0\n"
    "local old = GetFloatValue('out')\n"
    "if v ~= old then SetNewValue('out', v * 2 + 1) end";

struct TBenchHome {
    TBenchHome() {
        home = std::filesystem::temp_directory_path() / ("tarvik_dws_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        plat::SetHomeDir(home);
        core::Store().Reset();
        core::System_running = true;
    }
    ~TBenchHome() {
        core::Store().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    static core::Tx2& AddTag(const std::string& name, const std::string& script = "") {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = core::kSlotInternal;
        t.analog_perem = true;
        t.Script = script;
        core::TTagValue v;
        v.Text = "1.5";
        v.AsFloat = 1.5;
        v.Quality = 192;
        t.SetValue(v);
        return t;
    }
    std::filesystem::path home;
};

void PerTagStore() {
    TBenchHome::AddTag("x", "tag");
    TBenchHome::AddTag("out");
    core::TStore& s = core::Store();
    s.Dws_scripts.resize(1);
    core::TUser_scripts d;
    d.Name_s = "tag";
    d.Sposob_zapusk = 1;
    d.str_sc = {kDws};
    s.Dws_scripts.push_back(d);
    s.Dws_script_count = 1;
    s.Lua_scripts.resize(1);
    core::TLUA_scripts l;
    l.Name_s = "tag";
    l.Sposob_zapusk = 1;
    l.str_sc = {kLua};
    s.Lua_scripts.push_back(l);
    s.Lua_script_count = 1;
}

void BM_PerTagRunDws(benchmark::State& state) {
    TBenchHome home;
    PerTagStore();
    scripting::dws::TDwsScripts dws;
    dws.PrepareDwsScripts();
    if (!core::Store().Dws_scripts[1].Good_script) state.SkipWithError("compile failed");
    for (auto _ : state) dws.RunTagScriptDws(1);
    state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    dws.FreeDwsScripts();
}
BENCHMARK(BM_PerTagRunDws)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PerTagRunLua(benchmark::State& state) {
    TBenchHome home;
    PerTagStore();
    scripting::lua::TLuaScripts lua;
    lua.PrepareLuaScripts();
    for (auto _ : state) lua.RunTagScriptLua(1);
    state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    lua.FreeLuaScripts();
}
BENCHMARK(BM_PerTagRunLua)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// PrepareDwsScripts of 50 scripts, each naming three tags, on a store of 25101 tags.
void BM_SetUp50ScriptsOn25101Tags(benchmark::State& state) {
    TBenchHome home;
    for (std::int32_t n = 1; n <= core::kMaxTags; ++n) TBenchHome::AddTag("tag" + std::to_string(n));
    core::TStore& s = core::Store();
    s.Dws_scripts.resize(1);
    for (int i = 0; i < 50; ++i) {
        core::TUser_scripts d;
        d.Name_s = "script" + std::to_string(i);
        d.str_sc = {"tag" + std::to_string(i * 500 + 1) + " := tag" + std::to_string(i * 500 + 2) + " + 1;",
                    "if tag" + std::to_string(i * 500 + 3) + " > 10 then SetNewValue('tag1', 0);",
                    "PrintLn(GetStrValue('tag2'));"};
        s.Dws_scripts.push_back(d);
    }
    s.Dws_script_count = 50;
    scripting::dws::TDwsScripts dws;
    for (auto _ : state) dws.PrepareDwsScripts();
    if (!s.Dws_scripts[50].Good_script) state.SkipWithError("compile failed");
    dws.FreeDwsScripts();
}
BENCHMARK(BM_SetUp50ScriptsOn25101Tags)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

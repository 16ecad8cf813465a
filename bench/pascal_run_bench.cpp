// The Pascal interpreter beside Lua 5.3's: the same loops in both, each compiled (loaded) once
// and run per iteration. Sum: 10 million integers added in a for loop. Append: one character
// appended to a string 100,000 times. Routines: 100,000 turns of IntToStr, Copy and Pos beside
// Lua's tostring, string.sub and string.find.
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <stdexcept>
#include <string>

#include "scripting/pascal/eval/run.h"

namespace {

using tarvik::pascal::TDialect;

constexpr const char* kPascalSum =
    "var s := 0;\nfor var i := 1 to 10000000 do\n  s := s + i;\nif s <> 50000005000000 then raise "
    "Exception.Create('sum');";
constexpr const char* kLuaSum =
    "local s = 0\nfor i = 1, 10000000 do\n  s = s + i\nend\nassert(s == 50000005000000)";
constexpr const char* kPascalAppend =
    "var s := '';\nfor var i := 1 to 100000 do\n  s := s + 'x';\nif Length(s) <> 100000 then raise "
    "Exception.Create('append');";
constexpr const char* kLuaAppend =
    "local s = ''\nfor i = 1, 100000 do\n  s = s .. 'x'\nend\nassert(#s == 100000)";

constexpr const char* kPascalRoutines =
    "var n := 0;\nfor var i := 1 to 100000 do\nbegin\n  var t := IntToStr(i);\n"
    "  n := n + Pos('9', t) + Length(Copy(t, 2, 3));\nend;\nif n <> 409428 then raise "
    "Exception.Create('routines ' + IntToStr(n));";
constexpr const char* kLuaRoutines =
    "local n = 0\nfor i = 1, 100000 do\n  local t = tostring(i)\n"
    "  n = n + (string.find(t, '9', 1, true) or 0) + #string.sub(t, 2, 4)\nend\n"
    "assert(n == 409428, n)";

void RunPascal(benchmark::State& state, const char* text) {
    const tarvik::pascal::TCompileResult compiled = tarvik::pascal::Compile(text, TDialect::Dws, {});
    if (compiled.program == nullptr) throw std::runtime_error("the bench script does not compile");
    for (auto _ : state) {
        const tarvik::pascal::TRunResult r = tarvik::pascal::Run(*compiled.program, {});
        if (r.end != tarvik::pascal::TRunEnd::Done) state.SkipWithError(r.message.c_str());
    }
}

void RunLua(benchmark::State& state, const char* text) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_loadstring(lua, text) != LUA_OK) throw std::runtime_error(lua_tostring(lua, -1));
    for (auto _ : state) {
        lua_pushvalue(lua, -1);
        if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(lua, -1));
            lua_pop(lua, 1);
        }
    }
    lua_close(lua);
}

void BM_Sum10M_Pascal(benchmark::State& state) {
    RunPascal(state, kPascalSum);
}
void BM_Sum10M_Lua(benchmark::State& state) {
    RunLua(state, kLuaSum);
}
void BM_Append100k_Pascal(benchmark::State& state) {
    RunPascal(state, kPascalAppend);
}
void BM_Append100k_Lua(benchmark::State& state) {
    RunLua(state, kLuaAppend);
}

void BM_Routines100k_Pascal(benchmark::State& state) {
    RunPascal(state, kPascalRoutines);
}
void BM_Routines100k_Lua(benchmark::State& state) {
    RunLua(state, kLuaRoutines);
}

BENCHMARK(BM_Sum10M_Pascal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sum10M_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append100k_Pascal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append100k_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Routines100k_Pascal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Routines100k_Lua)->Unit(benchmark::kMillisecond);

}  // namespace

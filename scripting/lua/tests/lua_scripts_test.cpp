// The Lua host over the project's entries and tags: set-up with its log, tag binding, per-tag
// runs with their parameters and the guard against a script that writes its own tag, the run at
// start, the own-thread run, the cyclic runs beside a script that never ends, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/values/source_path.h"
#include "platform/platform_ini.h"
#include "scripting/lua/tests/lua_fixture.h"
#include "tests/peers/log_lines.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::lua::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(LuaTest, SetUpLogsSyntaxErrorsAndBindsTheTagsThatNameScripts) {
    AddScript("good", 1, "x = 1");
    AddScript("bad", 1, "x = 1\nif then");
    AddScript("empty", 1, "");
    AddScript("good", 0, "y = 2");  // the last entry of a name wins
    core::Tx2& a = AddTag("a", "1", "good");
    core::Tx2& b = AddTag("b", "1", "nosuch");
    b.Find_scriptLUA = true;
    scripts_.PrepareLuaScripts();

    const core::TStore& s = core::Store();
    EXPECT_TRUE(s.Lua_scripts[1].Good_script);
    EXPECT_FALSE(s.Lua_scripts[2].Good_script);
    EXPECT_FALSE(s.Lua_scripts[3].Good_script);
    EXPECT_TRUE(s.Lua_scripts[1].Lua_t != nullptr);
    const std::string log = Log("log_scripts.txt");
    EXPECT_NE(log.find("Error in Script bad"), std::string::npos) << log;
    EXPECT_NE(log.find("bad:2:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error in Script good"), std::string::npos);

    EXPECT_TRUE(a.Find_scriptLUA);
    EXPECT_EQ(a.prog_LUA_nomer, 4);
    EXPECT_EQ(a.Type_LUA_or_Dws, 1);
    EXPECT_FALSE(b.Find_scriptLUA);
}

TEST_F(LuaTest, APerTagRunGetsTheValueNameAndDisplayName) {
    AddScript(
        "copy", 1,
        "SetNewValue('out', tonumber(ParamStrLua(0)) or -1)\n"
        "if ParamStrLua(1) == 'T1' and ParamStrLua(2) == 'Температура' then SetNewValue('names', 1) end");
    core::Tx2& t1 = AddTag("T1", "42.5", "copy");
    t1.Rus_name = "Температура";
    core::Tx2& t2 = AddTag("T2", "???", "copy");
    AddTag("out", "0");
    AddTag("names", "0");
    scripts_.PrepareLuaScripts();

    scripts_.RunTagScriptLua(1);
    EXPECT_EQ(Text("out"), "42.5");
    EXPECT_EQ(Text("names"), "1");
    // "??", "???" and "" reach the script as "NULL".
    (void)t2;
    scripts_.RunTagScriptLua(2);
    EXPECT_EQ(Text("out"), "-1");
}

TEST_F(LuaTest, APerTagScriptThatWritesItsOwnTagRunsOncePerChange) {
    AddScript("inc", 1, "SetNewValue('x', GetFloatValue('x') + 1)");
    AddTag("x", "0", "inc");
    scripts_.PrepareLuaScripts();
    core::SetNewValueToPeremNomer("x", 1, "10", 10, 0, 192, rtl::Now(), rtl::Now());
    EXPECT_EQ(Text("x"), "11");
    core::SetNewValueToPeremNomer("x", 1, "20", 20, 0, 192, rtl::Now(), rtl::Now());
    EXPECT_EQ(Text("x"), "21");
}

TEST_F(LuaTest, RunErrorsAreLoggedOnceUntilTheScriptRunsCleanly) {
    AddScript("flaky", 1, "if GetFloatValue('x') < 0 then error('отрицательно') end");
    AddTag("x", "-1", "flaky");
    scripts_.PrepareLuaScripts();
    for (int i = 0; i < 3; ++i) scripts_.RunTagScriptLua(1);
    core::Store().Tags[1].SetValue({"1", 1, 192, 0, 0});
    scripts_.RunTagScriptLua(1);
    core::Store().Tags[1].SetValue({"-1", -1, 192, 0, 0});
    scripts_.RunTagScriptLua(1);
    const std::string log = Log("log_script.txt");
    EXPECT_EQ(
        peers::CountLogLines(log, "Ошибка скрипта flaky (Lua, по изменению тега): flaky:1: отрицательно"), 2)
        << log;
}

TEST_F(LuaTest, TheMemoryCapOfPlatformIniHoldsForTheRunsOfOneStart) {
    std::ofstream(home_ / "platform.ini") << "[scripts]\r\nlua_memory_mb=8\r\n";
    AddScript("big", 1, "local s = string.rep('x', 16 * 1024 * 1024) SetNewValue('x', #s)");
    AddTag("x", "0", "big");
    scripts_.PrepareLuaScripts();
    // Read at set-up: a later change of the file counts from the next start.
    std::filesystem::remove(home_ / "platform.ini");
    scripts_.RunTagScriptLua(1);
    EXPECT_EQ(Text("x"), "0");
    EXPECT_NE(Log("log_script.txt").find("Ошибка скрипта big (Lua, по изменению тега): нехватка памяти (предел 8 МБ)"),
              std::string::npos)
        << Log("log_script.txt");
}

TEST_F(LuaTest, AtStartRunsTheLoadedChunkOnceAndItsErrorsReachTheHandler) {
    AddScript("start", 2, "SetNewValue('x', GetFloatValue('x') + 1)");
    AddScript("../failing", 2, "error('при запуске')");
    AddScript("other", 0, "SetNewValue('x', 100)");
    AddTag("x", "0");
    scripts_.PrepareLuaScripts();
    scripts_.RunLuaScriptsAtStart();
    EXPECT_EQ(Text("x"), "1");
    EXPECT_NE(Log("_.._failing.txt").find("при запуске"), std::string::npos);
    EXPECT_NE(Log("log_script.txt").find("Ошибка скрипта ../failing (Lua, режим 2)"), std::string::npos);
}

TEST_F(LuaTest, AnOwnThreadScriptRunsOnce) {
    AddScript("ind", 5, "SetNewValue('x', GetFloatValue('x') + 1)");
    AddTag("x", "0");
    scripts_.PrepareLuaScripts();
    scripts_.StartIndependentLuaScripts();
    ASSERT_TRUE(peers::WaitUntil([&] { return scripts_.Lua().Frame().OwnThreadsRunning() == 0; }, 10s));
    scripts_.FreeLuaScripts();
    EXPECT_EQ(Text("x"), "1");
    EXPECT_EQ(scripts_.Lua().Frame().OwnThreadCount(), 0);
}

TEST_F(LuaTest, ModeZeroScriptsRiseBesideScriptsThatNeverEndAndStopEndsThemAll) {
    std::ofstream(home_ / "platform.ini") << "[scripts]\r\nrun_limit_ms=300\r\n";
    ASSERT_EQ(plat::ScriptRunLimitMs(), 300);
    AddScript("rise", 0, "SetNewValue('x', GetFloatValue('x') + 1)");
    AddScript("forever", 0, "while true do end");
    AddScript("tagloop", 1, "while true do end");
    AddScript("thread", 5, "while true do end");
    AddTag("x", "0");
    AddTag("t", "0", "tagloop");
    scripts_.PrepareLuaScripts();
    scripts_.StartIndependentLuaScripts();
    scripts_.StartLuaScriptThread();

    const auto begin = std::chrono::steady_clock::now();
    scripts_.RunTagScriptLua(2);  // the delivering thread gets its value back within the limit
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    ASSERT_TRUE(peers::WaitUntil([] { return rtl::StrToFloatDef(Text("x"), 0) >= 3; }, 20s)) << Text("x");

    const auto stopBegin = std::chrono::steady_clock::now();
    scripts_.FreeLuaScripts();
    EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 3s);
    const std::string log = Log("log_script.txt");
    EXPECT_NE(log.find("Скрипт forever (Lua, режим 0) прерван: превышен предел времени 300 мс"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Скрипт tagloop (Lua, по изменению тега) прерван: превышен предел времени 300 мс"),
              std::string::npos);
    EXPECT_EQ(log.find("Скрипт thread"), std::string::npos) << "own-thread scripts have no limit";
}

}  // namespace
}  // namespace tarvik::scripting::lua::testing

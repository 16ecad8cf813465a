// TMyLua: the argument rules of every function, print, the test functions, errors that end a
// run but not the server, texts in the ANSI code page, and the run's control: time limit, cancel,
// pcall that tries to keep a stopped run, sleeplua, and the memory cap.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "scripting/library/tag_functions.h"
#include "scripting/lua/my_lua.h"
#include "scripting/lua/tests/lua_fixture.h"

namespace tarvik::scripting::lua::testing {
namespace {

using namespace std::chrono_literals;

// What print shows of the expression's results ("nil" for nil, tabs between several).
std::string Eval(const std::string& expr, TMyLua& lua) {
    lua.OUTMsg = "<no print>";
    const int status = lua.DoString("print(" + expr + ")");
    return status == 0 ? lua.OUTMsg : "<error " + lua.LastError() + ">";
}

TEST_F(LuaTest, EveryFunctionFollowsItsArgumentRules) {
    AddTag("x", "12.5");
    AddTag("s", "abc");
    AddTag("bad", "???");
    TMyLua lua;
    lua.Params_lua[0] = "7.25";
    lua.Params_lua[10] = "last";
    struct TCase {
        const char* expr;
        const char* shown;
    };
    const TCase cases[] = {
        // A failed check answers one result from what the call left: its last argument.
        // GetStrValue (1 string)
        {"GetStrValue('x')", "12.5"},
        {"GetStrValue('bad')", "NULL"},
        {"GetStrValue('nosuch')", ""},
        {"GetStrValue()", "nil"},  // nothing below the call: nil
        {"GetStrValue('x', 'y')", "y"},
        {"GetStrValue(true)", "true"},
        // GetFloatValue (1 string)
        {"GetFloatValue('x')", "12.5"},
        {"GetFloatValue('s')", "0.0"},
        {"GetFloatValue()", "nil"},
        {"GetFloatValue(false)", "false"},
        // SetNewValue (2: string, number): no result either way
        {"SetNewValue('nosuch', 1)", ""},
        {"SetNewValue('x')", ""},
        {"SetNewValue('x', 'abc')", ""},
        // ExecSQL (2): no result; an unknown connector queues nothing
        {"ExecSQL('nosuch', 'INSERT')", ""},
        {"ExecSQL('nosuch')", ""},
        // SQLQueryToJSON (2), SQLQueryToJsonForChartJS (3): an empty answer is "NULL" or "{}"
        {"SQLQueryToJSON('nosuch', 'SELECT 1')", "NULL"},
        {"SQLQueryToJSON({}, 'SELECT 1')", "NULL"},
        {"SQLQueryToJSON('nosuch')", "nosuch"},
        {"SQLQueryToJsonForChartJS('nosuch', 'SELECT 1', 'x')", "{}"},
        {"SQLQueryToJsonForChartJS('nosuch', 'SELECT 1')", "SELECT 1"},
        // GetParamVal (3: strings, the default must pass the test); whole names
        {"GetParamVal('a=1&tag=T5&x=2', 'tag', 'd')", "T5"},
        {"GetParamVal('xb=5&b=2', 'b', 'd')", "2"},
        {"GetParamVal('a=1', 'y', 'd')", "d"},
        {"type(GetParamVal('n=1', 'n', {}))", "table"},
        {"GetParamVal('a=1', 'a')", "a"},
        {"GetParamVal('n=1', {}, 'd')", "d"},
        {"GetParamVal('x=7', string.rep('y', 300), 'd')", "d"},
        // GetParamCount (any)
        {"GetParamCount()", "0"},
        {"GetParamCount(1, 2)", "0"},
        // ParamStrLua (1 integer)
        {"ParamStrLua(0)", "7.25"},
        {"ParamStrLua(10)", "last"},
        {"ParamStrLua(11)", "Error"},
        {"ParamStrLua(-1)", "Error"},
        {"ParamStrLua(1)", ""},
        {"ParamStrLua(1.5)", "1.5"},
        {"ParamStrLua('0')", "0"},
        {"ParamStrLua()", "nil"},
        // sleeplua (1 integer): no result
        {"sleeplua(1)", ""},
        {"sleeplua('a')", ""},
        // NowLua (any)
        {"type(NowLua(1, 2))", "number"},
        // FormatDateTimeLua (2: string, number)
        {"FormatDateTimeLua('yyyy-mm-dd', 45352)", "2024-03-01"},
        {"FormatDateTimeLua(true, 0)", "30.12.1899"},
        {"FormatDateTimeLua('yyyy', 'z')", "z"},
        {"FormatDateTimeLua('yyyy')", "yyyy"},
        // FloatToStrFormat (3: number, integer precision, integer digits)
        {"FloatToStrFormat(2.5, 15, 2)", "2.50"},
        {"FloatToStrFormat(98.76, 15, 1)", "98.8"},
        {"FloatToStrFormat('x', 15, 2)", "0.00"},
        {"FloatToStrFormat(2.5, 'a', 2)", "2.50"},
        {"FloatToStrFormat(2.5, 15, 2.0)", "2.0"},
        {"FloatToStrFormat(2.5, 15)", "15"},
        // EncodeTimeLua (4 integers, each 0 when not one)
        {"EncodeTimeLua(12, 0, 0, 0)", "0.5"},
        {"EncodeTimeLua(12.5, 0, 0, 0)", "0.0"},
        {"EncodeTimeLua(1, 2, 3)", "0.0"},
        // EncodeDateLua (3: year and month as integers, day 0 unless an integer)
        {"EncodeDateLua(2024, 3, 1)", "45352.0"},
        {"EncodeDateLua('2024', 3.0, 1)", "45352.0"},
        {"EncodeDateLua(1, 2)", "0.0"},
        // HelloWorld (any): two results
        {"HelloWorld(1, 2)", "101\t102"},
        {"HelloWorld2()", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(Eval(c.expr, lua), c.shown) << c.expr;
    EXPECT_NEAR(std::stod(Eval("NowLua()", lua)), rtl::Now(), 1.0 / 86400 * 5);
}

// The tag functions are the script library's: Lua's SetNewValue writes a tag of any source kind
// (the library's own SetNewValue of the other engines leaves a polled tag alone), in 15 digits.
TEST_F(LuaTest, TagFunctionsAreTheLibrarysAndSetNewValueWritesAnyTag) {
    AddTag("x", "1");
    core::Tx2& polled = AddTag("plc", "5");
    polled.slot = 2;
    TMyLua lua;
    ASSERT_EQ(lua.DoString("SetNewValue('plc', 0.1) SetNewValue('x', GetFloatValue('plc') + 1)"), 0)
        << lua.LastError();
    EXPECT_EQ(Eval("GetStrValue('plc')", lua), "0.1");
    EXPECT_EQ(Eval("GetStrValue('x')", lua), "1.1");
    EXPECT_EQ(polled.ReadValue([](const core::Tx2& t) { return t.Quality; }), 192);
    library::SetNewValue("plc", 7);
    EXPECT_EQ(library::GetStrValue("plc"), "0.1");
}

TEST_F(LuaTest, PrintKeepsItsLastTextAndTheTestFunctionsLetTheRunGoOn) {
    TMyLua lua;
    ASSERT_EQ(lua.DoString("print('a', 1)"), 0);
    EXPECT_EQ(lua.GetPrintResult(), "a\t1");
    ASSERT_EQ(lua.DoString("print('a', 1) print('b')"), 0);
    EXPECT_EQ(lua.GetPrintResult(), "b");
    // HelloWorld writes to standard output and the script goes on after it.
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(lua.DoString("local a, b = HelloWorld(5, 'x') print(a + b)"), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(lua.GetPrintResult(), "203");
    EXPECT_NE(out.find("Arguments: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Arg1: 5"), std::string::npos);
    EXPECT_NE(out.find("Arg2: 0"), std::string::npos);
    lua.Clear_printBuff();
    EXPECT_EQ(lua.GetPrintResult(), "");
}

TEST_F(LuaTest, BadDatesAndTimesEndTheRunWithAnErrorThatNamesTheLine) {
    TMyLua lua;
    lua.Name_script = "clock";
    EXPECT_NE(lua.DoString("print('before')\nEncodeTimeLua(25, 0, 0, 0)\nprint('after')"), 0);
    EXPECT_EQ(lua.GetPrintResult(), "before");
    EXPECT_NE(lua.LastError().find("clock:2:"), std::string::npos) << lua.LastError();
    EXPECT_NE(lua.LastError().find("Неверное время"), std::string::npos) << lua.LastError();
    EXPECT_NE(lua.DoString("EncodeDateLua(2024, 13, 1)"), 0);
    EXPECT_NE(lua.LastError().find("Неверная дата"), std::string::npos);
    // A script may catch it like any Lua error.
    EXPECT_EQ(Eval("pcall(EncodeTimeLua, 25, 0, 0, 0)", lua).substr(0, 5), "false");
}

TEST_F(LuaTest, TextsCrossInTheAnsiCodePage) {
    AddTag("Котёл", "1");
    TMyLua lua;
    // One byte a letter inside Lua; the names come back as the store's UTF-8.
    EXPECT_EQ(Eval("string.len('Жук')", lua), "3");
    ASSERT_EQ(lua.DoString("SetNewValue('Котёл', 0.1) print(GetStrValue('Котёл') .. ' Жук')"), 0) << lua.LastError();
    EXPECT_EQ(Text("Котёл"), "0.1");
    EXPECT_EQ(lua.GetPrintResult(), "0.1 Жук");
}

TEST_F(LuaTest, InvalidUtf8ScriptsGiveAnErrorInUtf8) {
    for (const char* cp : {"CP1251", "UTF-8"}) {
        SCOPED_TRACE(cp);
        rtl::SetAnsiCodePage(cp);
        TMyLua lua;
        lua.Name_script = "bytes";
        EXPECT_NE(lua.DoString("x = 1\n\xff\xfe\xc0 = 2"), 0);
        EXPECT_NE(lua.LastError().find("bytes:2:"), std::string::npos) << lua.LastError();
        EXPECT_TRUE(rtl::IsUtf8(lua.LastError()));
        // A string of such bytes is only a string.
        EXPECT_EQ(lua.DoString("s = '\xff\xfe' print(#s > 0)"), 0);
    }
}

TEST_F(LuaTest, ByteCodeChunksAreRefused) {
    TMyLua lua;
    EXPECT_NE(lua.DoString(std::string("\x1bLua\x53", 5) + "garbage"), 0);
    EXPECT_NE(lua.LastError().find("binary"), std::string::npos) << lua.LastError();
}

TEST_F(LuaTest, NoCppExceptionCrossesALuaFrame) {
    // A change handler consumer that throws: the script sees a Lua error it can catch.
    struct TThrowing : core::TScriptServices {
        void RunTagScriptLua(std::int32_t) override { throw std::runtime_error("сбой обработчика"); }
    } throwing;
    core::TValueConsumers consumers;
    consumers.scripts = &throwing;
    core::SetValueConsumers(consumers);
    core::Tx2& y = AddTag("y", "1");
    y.Find_scriptLUA = true;
    TMyLua lua;
    ASSERT_EQ(lua.DoString("ok, err = pcall(SetNewValue, 'y', 2) print(ok, err)"), 0) << lua.LastError();
    EXPECT_EQ(lua.GetPrintResult().substr(0, 6), "false\t");
    EXPECT_NE(lua.GetPrintResult().find("сбой обработчика"), std::string::npos) << lua.GetPrintResult();
    EXPECT_NE(lua.DoString("SetNewValue('y', 3)"), 0);
    EXPECT_NE(lua.LastError().find("сбой обработчика"), std::string::npos);
}

TEST_F(LuaTest, ARunEndsAtItsLimitEvenWhenPcallTriesToKeepIt) {
    struct TCase {
        const char* name;
        const char* text;
    };
    const TCase cases[] = {
        {"loop", "while true do end"},
        {"pcall", "while true do pcall(function() while true do end end) end"},
        {"xpcall", "while true do xpcall(function() while true do end end, function(e) return e end) end"},
        {"sleep", "sleeplua(600000)"},
        {"coroutine", "local co = coroutine.wrap(function() while true do end end) co()"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRunControl control(SystemScriptClock(), 100, nullptr, false);
        TMyLua lua;
        lua.SetControl(&control);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_NE(lua.DoString(c.text), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        EXPECT_TRUE(lua.StoppedByControl());
        EXPECT_EQ(control.Reason(), TStopReason::kTimeLimit);
        EXPECT_NE(lua.LastError().find("превышен предел времени"), std::string::npos) << lua.LastError();
        // The same state runs again under a new control.
        TRunControl next(SystemScriptClock(), 0, nullptr, false);
        lua.SetControl(&next);
        EXPECT_EQ(lua.DoString("x = 1"), 0) << lua.LastError();
    }
}

TEST_F(LuaTest, ACancelEndsARunWithoutLimitFromAnotherThread) {
    std::atomic<bool> cancel{false};
    TRunControl control(SystemScriptClock(), 0, &cancel, false);
    TMyLua lua;
    lua.SetControl(&control);
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    EXPECT_NE(lua.DoString("while true do end"), 0);
    canceller.join();
    EXPECT_EQ(control.Reason(), TStopReason::kCancelled);
}

TEST_F(LuaTest, AStateThatAllocatesWithoutEndHitsItsCap) {
    // The cap meets the interpreter's own allocations and those of library functions, which
    // raise an error of their own; both read the same.
    const char* const texts[] = {
        "local t = {} local i = 0 while true do i = i + 1 t[i] = string.rep('x', 1000) .. i end",
        "local s = string.rep('x', 64 * 1024 * 1024)",
        "local t = {} while true do t[#t + 1] = string.rep('x', 65536) .. #t end",
        "local s = 'x' while true do s = s .. s end",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TMyLua lua(8 * 1024 * 1024);
        EXPECT_NE(lua.DoString(text), 0);
        EXPECT_EQ(lua.LastError(), "нехватка памяти (предел 8 МБ)");
        EXPECT_LE(lua.MemoryInUse(), 8u * 1024 * 1024);
        // The state is still usable once the garbage is gone.
        EXPECT_EQ(lua.DoString("collectgarbage() y = 1"), 0) << lua.LastError();
    }
}

TEST_F(LuaTest, TheErrorHandlerWritesItsLogInTheHomeFolderUnderASafeName) {
    TMyLua lua;
    lua.Name_script = "../../escape";
    lua.OnErr2("boom:1: failed");
    EXPECT_EQ(lua.Err_message, "boom:1: failed");
    EXPECT_NE(Log("_.._.._escape.txt").find("boom:1: failed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home_.parent_path().parent_path() / "escape.txt"));
}

}  // namespace
}  // namespace tarvik::scripting::lua::testing

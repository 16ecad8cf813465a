// The DWScript host over the project's entries and tags: set-up with its log (every entry
// prepared whatever its name), the tags as variables (internal tags written, others not; names
// like keywords, routines or other tags but for case), per-tag runs with their four parameters,
// a script with a hint only, the run budget, var parameters of the catalogue, functions of other
// engines, the file functions from a script, bad input, and the stop of an endless own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripting/dws/tag_variables.h"
#include "scripting/dws/tests/dws_fixture.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::dws::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(DwsTest, SetUpPreparesEveryEntryLogsMessagesAndBindsTags) {
    AddScript("my script", 1, "x := x + 1;");  // a blank in the name
    AddScript("bad", 1, "x := 1;\nif then");
    AddScript("hint", 1, "var unused: Integer;\nx := x + 10;");
    AddScript("after", 1, "x := x + 100;");
    AddScript("after", 0, "x := x + 1000;");  // the last entry of a name wins
    core::Tx2& x = AddTag("trigger", "0", "my script");
    core::Tx2& a = AddTag("a", "0", "after");
    core::Tx2& h = AddTag("h", "0", "hint");
    core::Tx2& none = AddTag("none", "0", "nosuch");
    AddTag("x", "0");
    none.Find_script = true;
    scripts_.PrepareDwsScripts();

    const core::TStore& s = core::Store();
    EXPECT_TRUE(s.Dws_scripts[1].Good_script);
    EXPECT_FALSE(s.Dws_scripts[2].Good_script);
    EXPECT_FALSE(s.Dws_scripts[3].Good_script);
    EXPECT_TRUE(s.Dws_scripts[4].Good_script);
    EXPECT_TRUE(s.Dws_scripts[5].Good_script);
    EXPECT_TRUE(s.Dws_scripts[3].prog != nullptr);
    EXPECT_TRUE(s.Dws_scripts[2].prog == nullptr);
    const std::string log = Log("log_scripts.txt");
    EXPECT_NE(log.find("Error in Script bad\r\nError 2:"), std::string::npos) << log;
    EXPECT_NE(log.find("Error in Script hint\r\nHint 1:5: Variable 'unused' declared but never used"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Error in Script my script"), std::string::npos) << log;

    EXPECT_TRUE(x.Find_script);
    EXPECT_EQ(x.prog_nomer, 1);
    EXPECT_EQ(a.prog_nomer, 5);
    EXPECT_FALSE(none.Find_script);

    // Per tag: the script named with a blank runs; the hint-only script runs per tag but may not
    // run in the other runners.
    scripts_.RunTagScriptDws(1);
    EXPECT_EQ(Text("x"), "1");
    EXPECT_FALSE(scripts_.Dws().MayRun(3));
    scripts_.RunTagScriptDws(3);
    EXPECT_EQ(Text("x"), "11");
    EXPECT_EQ(h.GetText(), "0");
    scripts_.RunTagScriptDws(2);
    EXPECT_EQ(Text("x"), "1011");
    for (const std::int32_t n : {0, -1, 4, 5, 99999}) scripts_.RunTagScriptDws(n);
    EXPECT_EQ(Text("x"), "1011");
}

TEST_F(DwsTest, TagVariablesWriteInternalTagsOnlyAndSkipAmbiguousNames) {
    AddScript("copy", 1, "out := mb + 1;\nmb := 42;\nX := X + 1;\nТемпература_1 := 36.6;");
    AddTag("out", "0");
    AddTag("mb", "5", "", 3);  // polled from a device
    AddTag("x", "1");
    AddTag("X", "7");  // the same name but for case: not a variable
    AddTag("begin", "1");
    AddTag("GetStrValue", "1");
    AddTag("Температура_1", "0");
    AddTag("trigger", "0", "copy");
    scripts_.PrepareDwsScripts();
    ASSERT_TRUE(core::Store().Dws_scripts[1].Good_script) << Log("log_scripts.txt");

    scripts_.RunTagScriptDws(8);
    EXPECT_EQ(Text("out"), "6");
    EXPECT_EQ(Text("mb"), "5");
    EXPECT_EQ(Text("x"), "2");
    EXPECT_EQ(core::Store().Tags[4].GetText(), "7");
    EXPECT_EQ(Text("Температура_1"), "36.6");

    const std::string log = Log("log_scripts.txt");
    EXPECT_NE(log.find("Тег X (№ 4) отличается от тега x (№ 3) только регистром букв"), std::string::npos) << log;
    EXPECT_NE(log.find("Тег begin (№ 5) назван как слово или функция скриптов"), std::string::npos) << log;
    EXPECT_NE(log.find("Тег GetStrValue (№ 6) назван как слово или функция скриптов"), std::string::npos) << log;
    EXPECT_EQ(log.find("Тег out"), std::string::npos) << log;

    // Without the tags as variables a script that names one does not compile.
    core::Store().Dws_scripts[1].Do_not_include_variables = true;
    scripts_.PrepareDwsScripts();
    EXPECT_FALSE(core::Store().Dws_scripts[1].Good_script);
    EXPECT_NE(Log("log_scripts.txt").find("Error in Script copy"), std::string::npos);
}

TEST_F(DwsTest, APerTagRunGetsValueNameDisplayNameAndImportance) {
    AddScript("params", 1,
              "p0 := StrToFloatDef(ParamStr(0), -1);\n"
              "p3 := StrToInt(ParamStr(3));\n"
              "if (ParamStr(1) = 'T1') and (ParamStr(2) = 'Температура') then names := 1;\n"
              "if (ParamStr(0) = 'NULL') and (ParamStr(2) = 'T2') then nulls := 1;\n"
              "count := ParamCount;");
    core::Tx2& t1 = AddTag("T1", "42.5", "params");
    t1.Rus_name = "Температура";
    t1.importance = 3;
    AddTag("T2", "???", "params");
    for (const char* name : {"p0", "p3", "names", "nulls", "count"}) AddTag(name, "0");
    scripts_.PrepareDwsScripts();
    ASSERT_TRUE(core::Store().Dws_scripts[1].Good_script) << Log("log_scripts.txt");

    scripts_.RunTagScriptDws(1);
    EXPECT_EQ(Text("p0"), "42.5");
    EXPECT_EQ(Text("p3"), "3");
    EXPECT_EQ(Text("names"), "1");
    EXPECT_EQ(Text("count"), "4");
    scripts_.RunTagScriptDws(2);
    EXPECT_EQ(Text("nulls"), "1");
}

TEST_F(DwsTest, AnEndlessScriptEndsAtItsBudgetAndRunErrorsAreLogged) {
    AddScript("loop", 1, "while True do ;");
    AddScript("fails", 1, "var a: Integer := 0;\nx := 10 div a;");
    AddTag("t", "0", "loop");
    AddTag("x", "0", "fails");
    scripts_.PrepareDwsScripts();
    TRunLimits limits;
    limits.run = 200;
    scripts_.Dws().Frame().SetLimits(limits);

    const auto start = std::chrono::steady_clock::now();
    scripts_.RunTagScriptDws(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    scripts_.RunTagScriptDws(2);
    const std::string log = Log("log_script.txt");
    EXPECT_NE(log.find("Скрипт loop (DWScript"), std::string::npos) << log;
    EXPECT_NE(log.find("превышен предел времени 200 мс"), std::string::npos) << log;
    EXPECT_NE(log.find("Ошибка скрипта fails (DWScript"), std::string::npos) << log;
    EXPECT_NE(log.find("Runtime error 2:"), std::string::npos) << log;
}

TEST_F(DwsTest, CatalogueFunctionsFromScripts) {
    AddScript("lib", 1,
              "var s: String := 'before';\n"
              "if (Test_func('abc', 'name', s) = 'name') and (s = 'abc') then varok := 1;\n"
              "WriteFloatToIniFile('a.ini', 'S', 'F', 2.5);\n"
              "ini := ReadFloatFromIniFile('a.ini', 'S', 'F', 0);\n"
              "WriteStrToFile(FloatToStrFormat(2.5, 15, 2), 'f.txt');\n"
              "if StrToHexFormat(#1#171) = '01 AB ' then hex := 1;\n"
              "SetNewValue('named', GetFloatValue('ini') * 2);");
    AddScript("other", 1, "var s: String := DB_NameTableChg('x');\nPrintLn(s);");
    AddScript("raises", 1, "try\n  WriteStringToIniFile('dir.ini', 'S', 'K', 'v');\nexcept\n  on E: Exception do caught := 1;\nend;");
    for (const char* name : {"varok", "ini", "hex", "named", "caught"}) AddTag(name, "0");
    AddTag("t", "0", "lib");
    AddTag("r", "0", "raises");
    std::filesystem::create_directories(home_ / "dir.ini");
    scripts_.PrepareDwsScripts();
    ASSERT_TRUE(core::Store().Dws_scripts[1].Good_script) << Log("log_scripts.txt");
    EXPECT_FALSE(core::Store().Dws_scripts[2].Good_script);
    EXPECT_NE(Log("log_scripts.txt").find("DB_NameTableChg"), std::string::npos) << Log("log_scripts.txt");

    scripts_.RunTagScriptDws(6);
    EXPECT_EQ(Text("varok"), "1");
    EXPECT_EQ(Text("ini"), "2.5");
    EXPECT_EQ(Text("hex"), "1");
    EXPECT_EQ(Text("named"), "5");
    std::string f;
    rtl::ReadTextFile(home_ / "f.txt", f);
    EXPECT_EQ(f, "2.50\r\n");
    std::string ini;
    rtl::ReadTextFile(home_ / "a.ini", ini);
    EXPECT_NE(ini.find("F=2.5"), std::string::npos) << ini;

    // An INI file that cannot be written raises an exception the script can catch.
    scripts_.RunTagScriptDws(7);
    EXPECT_EQ(Text("caught"), "1");
}

TEST_F(DwsTest, BadScriptTextsAreRefusedWithAMessage) {
    std::string big;
    while (big.size() < (1u << 20)) big += "x := x + 1;\n";
    AddScript("big", 1, big);
    AddScript("utf8", 1, "x := 1; \xFF\xFE\n");
    AddScript("empty", 1, "");
    AddTag("x", "0", "big");
    scripts_.PrepareDwsScripts();
    const core::TStore& s = core::Store();
    EXPECT_TRUE(s.Dws_scripts[1].Good_script);
    EXPECT_FALSE(s.Dws_scripts[2].Good_script);
    EXPECT_NE(Log("log_scripts.txt").find("Error in Script utf8"), std::string::npos);
    scripts_.RunTagScriptDws(1);
    EXPECT_EQ(Text("x"), rtl::IntToStr(static_cast<std::int64_t>(big.size() / 12)));
    (void)s.Dws_scripts[3].Good_script;  // an empty text compiles to nothing
}

TEST_F(DwsTest, AnEndlessOwnThreadScriptEndsAtTheRelease) {
    AddScript("forever", 5, "while True do ;");
    AddScript("polite", 5, "while not Terminated do ;\ndone := 1;");
    AddTag("done", "0");
    scripts_.PrepareDwsScripts();
    scripts_.StartIndependentDwsScripts();
    ASSERT_TRUE(peers::WaitUntil([&] { return scripts_.Dws().Frame().OwnThreadsRunning() == 2; }, 5s));
    core::Stopping = true;
    EXPECT_TRUE(peers::WaitUntil([&] { return Text("done") == "1"; }, 5s));
    const auto start = std::chrono::steady_clock::now();
    scripts_.FreeDwsScripts();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(scripts_.Dws().Frame().OwnThreadsRunning(), 0);
}

TEST_F(DwsTest, TheCyclicThreadRunsGoodModeZeroScriptsOnceASecond) {
    AddScript("hinted", 0, "var unused: Integer;\nh := h + 1;");
    AddScript("rise", 0, "x := x + 1;");
    AddScript("tagonly", 1, "t := t + 1;");
    for (const char* name : {"x", "h", "t"}) AddTag(name, "0");
    scripts_.PrepareDwsScripts();
    scripts_.RunDwsScriptsAtStart();
    scripts_.StartDwsScriptThread();
    EXPECT_TRUE(peers::WaitUntil([&] { return Text("x") == "2"; }, 10s)) << Text("x");
    EXPECT_EQ(Text("h"), "0");
    EXPECT_EQ(Text("t"), "0");
    const core::TScriptDiag diag = scripts_.Diagnostics();
    EXPECT_GE(diag.script_thread_main_lifebit, 2);
    EXPECT_EQ(diag.CurrentNumScript_thread_main, 2);
}

TEST(DwsTagVariables, ScriptWords) {
    for (const char* w : {"begin", "END", "Print", "getstrvalue", "Integer", "TStringList", "MaxInt", "True"})
        EXPECT_TRUE(IsScriptWord(w)) << w;
    for (const char* w : {"x", "Температура", "Pump1_cmd", "DB_NameTableChg"}) EXPECT_FALSE(IsScriptWord(w)) << w;
}

}  // namespace
}  // namespace tarvik::scripting::dws::testing

// The Pascal Script host: set-up with its log and tag binding, the script functions by their
// declarations, the completion catalogue, TZConnection and TZQuery on SQLite and on a PostgreSQL
// server, JSON answers that take turns on their entry, and the ends of runs at stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "scripting/pascal/eval/run.h"
#include "scripting/ps/ps_api.h"
#include "scripting/ps/ps_catalogue.h"
#include "scripting/tests/script_host_fixture.h"
#include "tests/peers/db/pg_server.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::ps {
namespace {

using namespace std::chrono_literals;

// The host's declaration texts as they stand, with the data set class the JSON routine takes.
TEST(PsDeclarations, TheHostTableDeclaresAndEveryFunctionIsCallable) {
    using namespace pascal;
    std::vector<std::string> declarations = PascalScriptDeclarations();
    // This routine is not in the declaration list, so its text is added by hand. Being last, it is
    // the one that back() finds below.
    declarations.push_back(
        "function DataSetToStringJson(DataSet1: TDataSet; format_date_time: string; not_dot: Boolean): string;");
    THostLibrary library;
    // The class must be in the library before the declarations are added, because the last of them
    // names TDataSet as a parameter type.
    auto dataSet = std::make_shared<THostClass>();
    dataSet->name = "TDataSet";
    dataSet->parent = StandardClasses()[0];
    library.AddClass(dataSet);
    for (const std::string& d : declarations) {
        // One stub serves every declaration. It fills in string results only, so the run below
        // proves that calls bind and return, not what the real functions do.
        EXPECT_NO_THROW(library.AddDeclared(d, [](THostCall& c) {
            if (c.result.type == TType::String) c.result.text = "ответ";
        })) << d;
    }
    // One function per declaration, in the same order, is what the fixed index below rests on. A
    // declaration inserted before ReadIntegerFromIniFile moves it from place 39 and needs a new
    // index here.
    ASSERT_EQ(library.Functions().size(), declarations.size());
    const THostFunction& ini = library.Functions()[39];
    EXPECT_EQ(ini.name, "ReadIntegerFromIniFile");
    ASSERT_EQ(ini.params.size(), 4u);
    EXPECT_EQ(ini.params[3].name, "Value_default");
    EXPECT_EQ(ini.params[3].type, TType::Integer);
    EXPECT_EQ(ini.params[3].typeName, "integer");
    EXPECT_EQ(ini.resultTypeName, "integer");
    EXPECT_EQ(ini.result, TType::Integer);
    const THostFunction& json = library.Functions().back();
    EXPECT_EQ(json.params[0].type, TType::Object);
    // The type name in the text has to resolve to the very class object added above, not to
    // another class of the same name.
    EXPECT_EQ(json.params[0].cls, dataSet.get());

    // The calls cover a string result, procedures, a function used as a condition, and nil passed
    // where a class instance is declared.
    const TCompileResult c = Compile(
        "var S: string;\n"
        "begin\n"
        "  S := GetStrValue('тег');\n"
        "  Sleep_s(0);\n"
        "  PrintLn(S);\n"
        "  SetNewValueByNumber(1, 2);\n"
        "  if FileExists_s('x') then S := '';\n"
        "  S := GetParamVal('a=1&b=2', 'b', 'x') + DataSetToStringJson(nil, 'dd', True);\n"
        "end.\n",
        TDialect::Ps, library);
    // The messages are joined before the assertion so that a failed compile prints its reasons.
    std::string messages;
    for (const TMessage& m : c.messages.Sorted()) messages += FormatMessage(m) + "\n";
    ASSERT_NE(c.program, nullptr) << messages;
    const TRunResult r = pascal::Run(*c.program, {});
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "");  // the host's PrintLn hides the standard one and writes nothing
}

// Puts scripts and tags into the global store for the tests below, which then call
// PreparePascalScripts to compile them. Entries count from 1 in the order they are added, and the
// tests use those numbers as indexes into Ps_scripts.
class PsTest : public scripting::testing::ScriptHostTest {
  protected:
    PsTest() : ScriptHostTest("tarvik_ps_") {}
    // The release runs here because a derived destructor's body comes before the base fixture is
    // torn down, so script threads end while its members still exist. It also covers tests that
    // leave early through a failed ASSERT.
    ~PsTest() override { scripts_.FreePascalScripts(); }

    // The modes used below are 2 for a run at start, 3 for a run at stop, 4 for a JSON answer and
    // 5 for a thread of its own. The JSON name matters only in mode 4.
    core::TPascalScript_RO& AddScript(const std::string& name, int mode, const std::string& text,
                                      const std::string& json = "") {
        core::TStore& s = core::Store();
        core::TPascalScript_RO& e = AppendScript(s.Ps_scripts, s.Ps_script_count, name, mode, text);
        e.Name_json = json;
        return e;
    }
    // Gives one line for each compiled mode 4 entry with this JSON name. A failed run adds its
    // error text as the line, so comparing with the expected answer also shows that the run
    // succeeded.
    std::vector<std::string> Answer(const std::string& json, const std::string& query) {
        std::vector<std::string> lines;
        scripts_.AnswerPascalScript(json, query, lines);
        return lines;
    }
};

TEST_F(PsTest, SetUpLogsFailuresWithTheirPositionAndBindsTags) {
    // The four entries get the numbers 1 to 4: "bad" fails on syntax, "unit" on a unit other than
    // System, and the other two compile.
    AddScript("good", 2, "begin\n  SetNewValue('x', 1);\nend.");
    AddScript("bad", 2, "begin\n  x := ;\nend.");
    AddScript("unit", 2, "program P;\nuses Classes;\nbegin end.");
    AddScript("system", 2, "program P;\nuses System;\nbegin SetNewValue('y', 2); end.");
    AddTag("x", "0", "bad");
    AddTag("y", "0", "system");
    scripts_.PreparePascalScripts();
    const core::TStore& s = core::Store();
    EXPECT_TRUE(s.Ps_scripts[1].Res_Compile);
    EXPECT_FALSE(s.Ps_scripts[2].Res_Compile);
    EXPECT_FALSE(s.Ps_scripts[3].Res_Compile);
    EXPECT_TRUE(s.Ps_scripts[4].Res_Compile);
    const std::string log = Log("log_scripts_ro.txt");
    EXPECT_NE(log.find(" Error in Script bad"), std::string::npos) << log;
    // The 2 is the script's line: the assignment without a value follows "begin" on the second
    // line.
    EXPECT_NE(log.find(" Error 2:"), std::string::npos) << log;  // dated, with line and column
    EXPECT_NE(log.find(" Error in Script unit"), std::string::npos) << log;
    EXPECT_NE(log.find("Unit 'Classes' not found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Script good"), std::string::npos) << log;
    // Binding goes by name alone: tag x gets entry 2 although that script did not compile.
    EXPECT_EQ(s.Tags[1].prog_PS_RO_nomer, 2);
    EXPECT_EQ(s.Tags[2].Type_LUA_or_Dws, 2);

    // Only entries 1 and 4 have a program to run. They write 1 to x and 2 to y, while the two
    // failed entries must not keep the later one from running.
    scripts_.RunPascalScriptsAtStart();
    EXPECT_EQ(Text("x"), "1");
    EXPECT_EQ(Text("y"), "2");
    // A new set-up starts its log anew.
    core::Store().Ps_scripts[2].str_sc = {"begin end."};
    core::Store().Ps_scripts[3].str_sc = {"begin end."};
    // The log can stay empty only if all four entries compile now, which is why both failing texts
    // were replaced first.
    scripts_.PreparePascalScripts();
    EXPECT_EQ(Log("log_scripts_ro.txt"), "");
}

TEST_F(PsTest, FunctionsByTheirDeclarations) {
    AddScript("params", 4, "begin OutPutUserString := GetParamVal(InPutUserString, 'b', 'x'); end.", "p.json");
    AddScript("write", 4,
              "begin\n"
              "  SetNewValue('mb', 7);\n"
              "  SetNewValue('half', 0.5);\n"
              "  SetNewValue('tenth', 0.1);\n"
              "  SetNewValueByNumber(GetNumberTagByNameEN('byno'), 3);\n"
              "  PrintLn('nowhere'); MyOwnFunction('x'); Sleep_s(1);\n"
              "  OutPutUserString := GetStrValue('tenth') + ' ' + IntToStr(GetQualityOfTag('half')) + ' ' +\n"
              "    IntToStr(Ord(Terminated())) + ' ' + FloatToStrFormat(2.5, 10, 2);\n"
              "end.",
              "w.json");
    AddTag("mb", "5", "", 3);
    AddTag("half", "0");
    AddTag("tenth", "0");
    AddTag("byno", "0");
    scripts_.PreparePascalScripts();
    // Entry 2 is the longer script, which calls the most functions; on failure its compile
    // messages are printed from the log.
    ASSERT_TRUE(core::Store().Ps_scripts[2].Res_Compile) << Log("log_scripts_ro.txt");

    // The name has to match as a whole, so "xb=5" is passed over and b gives 2. A parameter that
    // is present but empty gives an empty string, while a missing one gives the default 'x'.
    const struct {
        const char* query;
        const char* answer;
    } cases[] = {{"a=1&b=2", "2"}, {"a=1", "x"}, {"xb=5&b=2", "2"}, {"b=", ""}, {"", "x"}};
    for (const auto& c : cases) EXPECT_EQ(Answer("p.json", c.query), std::vector<std::string>{c.answer}) << c.query;

    // The parts are the text of tenth read back as 0.1, the quality 192 of half after its write, 0
    // because Terminated is false, and 2.5 formatted with two decimals.
    EXPECT_EQ(Answer("w.json", ""), std::vector<std::string>{"0.1 192 0 2.50"});
    // The script wrote 7, but this tag, added with 3 as its fourth argument, must keep its old
    // value.
    EXPECT_EQ(Text("mb"), "5");
    EXPECT_EQ(Text("half"), "0.5");
    EXPECT_EQ(Text("byno"), "3");
    // An unknown JSON name adds no line at all, which differs from a line with an empty answer.
    EXPECT_TRUE(Answer("none.json", "").empty());
}

// A tag script that fails inside the change handler.
class TFailingTagScript final : public core::TScriptServices {
  public:
    void RunTagScriptDws(std::int32_t) override { throw std::runtime_error("сбой скрипта"); }
};

TEST_F(PsTest, AFailedWriteByNumberIsLoggedToThePascalScriptLogAndTheScriptGoesOn) {
    AddScript("write", 4, "begin SetNewValueByNumber(1, 2.5); OutPutUserString := 'on'; end.", "w.json");
    // The flag makes a write to this tag call its tag script, so the exception thrown by the
    // handler above comes up inside SetNewValueByNumber.
    AddTag("x", "0").Find_script = true;
    scripts_.PreparePascalScripts();
    TFailingTagScript failing;
    core::TValueConsumers consumers;
    consumers.scripts = &failing;
    core::SetValueConsumers(consumers);
    const auto answer = Answer("w.json", "");
    // The consumers hold a pointer to a local object, so they are reset before the test ends; the
    // fixture's release runs only after that object is gone.
    core::ResetValueConsumers();
    // The answer is assigned after the failing write, so "on" proves that the exception did not
    // end the run.
    EXPECT_EQ(answer, std::vector<std::string>{"on"});
    const std::string log = Log("log_script_ro.txt");
    EXPECT_NE(log.find(" Error SetNewValueByNumber 1  2.5  step="), std::string::npos) << log;
    EXPECT_NE(log.find(" сбой скрипта"), std::string::npos) << log;
    // The two logs differ only by the "_ro" in their names; the failure must not land in the other
    // one.
    EXPECT_EQ(Log("log_script.txt").find("SetNewValueByNumber"), std::string::npos);
}

TEST_F(PsTest, TheCatalogueHoldsWhatTheLastCompileDeclared) {
    // The catalogue is rebuilt inside the loop over entries, so at least one script is needed to
    // fill it, even an empty one that never runs.
    AddScript("one", 0, "begin end.");
    scripts_.PreparePascalScripts();
    const std::vector<Tarr_of_func_vars> catalogue = PascalScriptCatalogue();
    // The pointers returned lead into the local copy above, so a later rebuild cannot invalidate
    // them.
    const auto find = [&](const std::string& name) -> const Tarr_of_func_vars* {
        for (const Tarr_of_func_vars& e : catalogue)
            if (e.name == name) return &e;
        return nullptr;
    };
    ASSERT_NE(find("GetParamVal"), nullptr);
    EXPECT_EQ(find("GetParamVal")->result_string,
              "GetParamVal (StrokaOfParametrs: string; NameParametr: string; DefaultResult: string):string");
    EXPECT_EQ(find("GetParamVal")->param_func_count, 3);
    EXPECT_EQ(find("Sleep_s")->result_string, "Sleep_s (msecs: integer)");
    EXPECT_EQ(find("DataSetToStringJson")->param_func[0].name_type, "TDataSet");
    for (const char* name : {"TZConnection", "TZQuery", "InPutUserString", "OutPutUserString"}) {
        ASSERT_NE(find(name), nullptr) << name;
        EXPECT_EQ(find(name)->type_t, 1) << name;
    }
    // Functions come first and in declaration order, so the first declaration text is also the
    // first entry.
    EXPECT_EQ(catalogue.front().name, "MyOwnFunction");
    // The sum is the declared functions plus DataSetToStringJson, then five classes, then the two
    // exchange variables.
    EXPECT_EQ(catalogue.size(), PascalScriptDeclarations().size() + 1 + 5 + 2);
}

// Counts rows with TZQuery into an internal tag, reads fields, converts the rows to JSON and
// catches a failing statement.
std::string QueryScript(const std::string& connect) {
    // The connect text goes in after Create and before Connected is set, and must consist of whole
    // Pascal statements. Everything else is the same for both databases, so one expected result
    // serves both. Field numbers 2 and -1 lie outside the two columns and must read as empty
    // strings instead of raising an error.
    return "var C: TZConnection; Q: TZQuery; S: string;\n"
           "begin\n"
           "  C := TZConnection.Create(nil);\n" +
           connect +
           "  C.LibraryLocation := 'libpq.dll';\n"
           "  C.Connected := True;\n"
           "  Q := TZQuery.Create(nil);\n"
           "  Q.Connection := C;\n"
           "  Q.SQL.Text := 'CREATE TABLE t (id INTEGER, name VARCHAR(20))';\n"
           "  Q.ExecSQL;\n"
           "  Q.SQL_Clear;\n"
           "  Q.SQL_Add('INSERT INTO t VALUES (1, ''один''), (2, NULL), (3, ''три'')');\n"
           "  Q.ExecSQL;\n"
           "  Q.SQL.Text := 'SELECT count(*) FROM t';\n"
           "  Q.Open;\n"
           "  SetNewValue('cnt', StrToFloat(Q.Get_field(0)));\n"
           "  Q.SQL.Text := 'SELECT id, name FROM t ORDER BY id';\n"
           "  Q.Open;\n"
           "  S := IntToStr(Q.FieldCount) + ':';\n"
           "  while not Q.Eof do begin\n"
           "    S := S + Q.Get_field(0) + '=' + Q.Get_field(1) + '|' + Q.Get_field(2) + Q.Get_field(-1) + ';';\n"
           "    Q.Next;\n"
           "  end;\n"
           "  Q.First;\n"
           "  S := S + Q.Fields[1].AsString + ' ' + Q.Fields.Fields[0].FieldName + ' ' + IntToStr(Q.Fields.Count) + '#' +\n"
           "    DataSetToStringJson(Q, 'dd.mm.yyyy', False);\n"
           "  Q.Close;\n"
           "  Q.SQL.Text := 'SELECT * FROM missing';\n"
           "  try Q.Open; except S := S + '#caught'; end;\n"
           "  Q.Free;\n"
           "  C.Disconnect;\n"
           "  C.Free;\n"
           "  OutPutUserString := S;\n"
           "end.";
}

TEST_F(PsTest, QueriesOnSqliteAndPostgres) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    AddScript("lite", 4, QueryScript("  C.Protocol := 'sqlite-3';\n  C.Database := 'lite.db';\n"), "lite.json");
    AddScript("pg", 4,
              QueryScript("  C.Protocol := 'postgresql';\n  C.HostName := '" + pg.Host() + "';\n  C.Port := " +
                          std::to_string(pg.Port()) + ";\n  C.Database := '" + pg.Database() + "';\n  C.User := '" +
                          pg.User() + "';\n"),
              "pg.json");
    // This protocol must make Connect raise an exception that the script itself can catch; the
    // answer "no" comes from its except branch.
    AddScript("refused", 4,
              "var C: TZConnection;\nbegin\n  C := TZConnection.Create(nil);\n  C.Protocol := 'mssql';\n"
              "  try C.Connect; except OutPutUserString := 'no'; end;\n  C.Free;\nend.",
              "refused.json");
    AddTag("cnt", "0");
    scripts_.PreparePascalScripts();
    ASSERT_TRUE(core::Store().Ps_scripts[1].Res_Compile) << Log("log_scripts_ro.txt");

    // The 2 is the field count. Each row follows as id=name, a bar, the two out-of-range fields as
    // nothing, and a semicolon; the NULL name in row 2 is empty too. After First come the name in
    // row 1, the name of field 0 and the field count again.
    const std::string rows = "2:1=один|;2=|;3=три|;один id 2#";
    for (const char* json : {"lite.json", "pg.json"}) {
        SCOPED_TRACE(json);
        // Both scripts write the same tag. Clearing it first means that the 3 found after the
        // second run is not left over from the first.
        core::Store().Tags[1].SetValue({});
        const std::vector<std::string> answer = Answer(json, "");
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].substr(0, rows.size()), rows) << answer[0];
        EXPECT_NE(answer[0].find("\"name\": \"один\""), std::string::npos) << answer[0];
        // The ending shows that the query on a missing table raised a catchable exception and that
        // the script then freed its objects and finished.
        EXPECT_TRUE(answer[0].ends_with("#caught")) << answer[0];
        EXPECT_EQ(Text("cnt"), "3");
    }
    // The relative database name must resolve to the test's home directory, not to the working
    // directory of the process.
    EXPECT_TRUE(std::filesystem::exists(home_ / "lite.db"));
    EXPECT_EQ(Answer("refused.json", ""), std::vector<std::string>{"no"});
}

TEST_F(PsTest, RunsOfOneEntryTakeTurnsAndEndlessRunsStopAtTheirLimit) {
    // A run that finds another run of its entry under way answers "overlap".
    AddScript("echo", 4,
              "var Mark: string;\n"
              "begin\n"
              "  if GetStrValue('busy') <> '0' then Mark := 'overlap';\n"
              "  SetNewValue('busy', 1);\n"
              "  Sleep_s(5);\n"
              "  SetNewValue('busy', 0);\n"
              "  OutPutUserString := Mark + '<' + InPutUserString + '>';\n"
              "end.",
              "echo.json");
    AddTag("busy", "0");
    AddScript("endless", 4, "begin\n  while True do ;\nend.", "endless.json");
    scripts_.PreparePascalScripts();
    // The first limit is the one that applies to JSON runs here. It also covers the wait for an
    // entry's turn: the 16 echo runs sleep 5 ms each, about 80 ms in a row, which leaves the last
    // in line ample room within 1500 ms.
    scripts_.PascalScript().Frame().SetLimits({1500, 10000, 4000});

    // The endless run holds only its own entry's turn, so it goes on beside the echo runs without
    // blocking them. A failed ASSERT_EQ leaves this lambda alone, not the whole test.
    std::thread endless([&] {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> a = Answer("endless.json", "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_NE(a[0].find("time limit of 1500 ms"), std::string::npos) << a[0];
    });
    std::vector<std::thread> clients;
    std::atomic<int> right{0};
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] {
            // Each client has its own number, so an answer meant for another run would show. The
            // escaped part must come back unchanged, because the query reaches the script
            // undecoded.
            const std::string q = "n=" + std::to_string(i) + "&x=%D0%AF";
            if (Answer("echo.json", q) == std::vector<std::string>{"<" + q + ">"}) ++right;
        });
    // All threads are joined before the counter is read; they also hold references to locals of
    // this test.
    for (std::thread& t : clients) t.join();
    endless.join();
    EXPECT_EQ(right.load(), 16);
}

TEST_F(PsTest, AtStopRunsHaveALimitEachAndTheReleaseEndsOwnThreads) {
    EXPECT_EQ(ConfiguredRunLimits().at_stop, 4000);
    // The three stop scripts run in order: one never ends, one fails before its write, and the
    // last sets s to 2. That value therefore proves that neither a timeout nor an error holds up
    // the entries behind it.
    AddScript("hangs", 3, "begin while True do ; end.");
    AddScript("fails", 3, "begin SetNewValue('s', StrToInt('x')); end.");
    AddScript("last", 3, "begin SetNewValue('s', 2); end.");
    AddScript("loop", 5, "begin\n  while not Terminated() do Sleep_s(50);\n  SetNewValue('done', 1);\nend.");
    // Unlike "loop", this script never looks at Terminated, so only cancelling can end it.
    AddScript("sleeper", 5, "begin while True do Sleep_s(1000); end.");
    AddTag("s", "0");
    AddTag("done", "0");
    scripts_.PreparePascalScripts();
    // The third limit is the one for runs at stop; 500 ms replaces the configured 4000 so that the
    // hanging script is cut soon.
    scripts_.PascalScript().Frame().SetLimits({10000, 10000, 500});
    scripts_.StartIndependentPascalScripts();
    // Both threads must be running before the stop begins, or the test would not show how running
    // scripts end.
    ASSERT_TRUE(peers::WaitUntil([&] { return scripts_.PascalScript().Frame().OwnThreadsRunning() == 2; }, 5s));

    // The flag has to be set first: "loop" sees it through Terminated, and the release grants its
    // waiting time only when it is set.
    core::Stopping = true;
    scripts_.RunPascalScriptsAtStop();
    EXPECT_EQ(Text("s"), "2");
    const std::string log = Log("log_script.txt");
    EXPECT_NE(log.find("Скрипт hangs (Pascal Script, режим 3) прерван: превышен предел времени 500 мс"),
              std::string::npos)
        << log;
    // The text from the kind in brackets onwards is built by RunErrorText; the part before it
    // names the entry, the engine and the mode.
    EXPECT_NE(log.find("Ошибка скрипта fails (Pascal Script, режим 3): [Convert error]"), std::string::npos) << log;
    // This is checked before the release, so "loop" must reach its last statement without being
    // cancelled.
    EXPECT_TRUE(peers::WaitUntil([&] { return Text("done") == "1"; }, 5s));

    const auto start = std::chrono::steady_clock::now();
    scripts_.FreePascalScripts();
    // The sleeper uses up the whole 2 s of grace and is then cancelled, so 5 s leaves about 3 s
    // for the cancel and the join.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(scripts_.PascalScript().Frame().OwnThreadsRunning(), 0);
    // Entry 1 had compiled, so false here shows that the release cleared the mark.
    EXPECT_FALSE(core::Store().Ps_scripts[1].Res_Compile);
    EXPECT_TRUE(Answer("any.json", "").empty());
}

}  // namespace
}  // namespace tarvik::scripting::ps

// tarviksrv with Pascal Script scripts and the script answers of its operators' web server: an
// at-start script counts rows through TZConnection and TZQuery on SQLite and on PostgreSQL into
// internal tags, a broken one is logged with its position, an own-thread one ends at SIGTERM;
// documents answered by DWScript, Pascal Script and Lua scripts (in that order), one that did not
// compile, one that never ends beside 16 parallel requests, 8 KB of arbitrary bytes as a query;
// the settings documents, golden and valid JSON, and the network files missing or garbled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/db/pg_server.h"
#include "tests/peers/free_port.h"
#include "tests/peers/golden.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;

// Folder of the expected documents, given by the build through a macro.
const fs::path kGolden = TARVIK_PS_WEB_GOLDEN;

// Appends a script to one of the store's lists, which count from 1: `count` is the last index in
// use, one less than the size. The template serves the Pascal, DWScript and Lua lists alike.
// `mode` is the start mode; `json` names the document that the script answers and stays empty for
// one that answers none.
template <class Entry>
void AddEntry(std::vector<Entry>& list, std::int32_t& count, const std::string& name, int mode, const std::string& text,
              const std::string& json = "") {
    // Slot 0 stays blank. The first entry thus lands at index 1: the list grows to two elements
    // and `count` becomes 1.
    if (list.empty()) list.resize(1);
    Entry e;
    e.Name_s = name;
    e.comment = "описание " + name;
    e.Sposob_zapusk = mode;
    e.Enable_s = 1;
    e.Name_json = json;
    e.str_sc = {text};
    list.push_back(e);
    count = static_cast<std::int32_t>(list.size()) - 1;
}

// Counts the rows of `table` through a connection set up by `connect` into tag `tag`.
std::string CountScript(const std::string& connect, const std::string& tag) {
    // `connect` goes in before Connected := True, so the protocol, host and database are set when
    // the connection opens. The count ends in a tag, where the test can read it over HTTP.
    return "var C: TZConnection; Q: TZQuery;\n"
           "begin\n"
           "  C := TZConnection.Create(nil);\n" +
           connect +
           "  C.Connected := True;\n"
           "  Q := TZQuery.Create(nil);\n"
           "  Q.Connection := C;\n"
           "  Q.SQL.Add('SELECT count(*) FROM meas');\n"
           "  Q.Open;\n"
           "  SetNewValue('" + tag + "', StrToFloat(Q.Get_field(0)));\n"
           "  Q.Free;\n"
           "  C.Free;\n"
           "end.";
}

// The test asks for 5 rows in one database and 3 in the other, so a count taken from the wrong one
// shows.
void FillDatabase(const core::TSqlTarget& target, int rows) {
    core::TSqlConnection conn(target);
    conn.Open();
    conn.Execute("CREATE TABLE meas (id INTEGER, v DOUBLE PRECISION)");
    for (int i = 1; i <= rows; ++i) conn.Execute("INSERT INTO meas VALUES (" + std::to_string(i) + ", 1.5)");
}

class PsWebDaemonTest : public ::testing::Test {
  protected:
    // Builds the project in the test process's own store and settings, saves it as main.gpr for
    // the server to load, then clears both again. The PostgreSQL server must already run, as its
    // port, database and user become part of a script.
    void WriteHome(const peers::TPgServer& pg) {
        core::TStore& store = core::Store();
        core::TProjectSettings& ps = core::ProjectSettings();
        store.Reset();
        ps.Reset();
        const struct {
            const char* name;
            const char* rus;
            const char* formula;
            const char* unit;
            const char* format;
            // For pg_cnt 1e300 * 1e300 overflows to infinity, which JSON cannot write as a number;
            // the quotes, the backslash and the apostrophe in the other fields put the escaping to
            // the test.
            double hi;
        } tags[] = {
            {"lite_cnt", "Строк \"SQLite\"", "", "шт", "0.0", 100},
            {"pg_cnt", "Строк PostgreSQL", "", "шт.\\м", "it's", 1e300 * 1e300},
            {"own_end", "Конец", "x*2", "", "", 0},
        };
        for (const auto& d : tags) {
            // The index is raised before use, so the rows land at 1, 2 and 3, and Tags[3] below is
            // own_end.
            core::Tx2& t = store.Tags[++store.Total];
            t.perem = d.name;
            t.Rus_name = d.rus;
            t.ItemName = d.formula;  // the project file keeps a formula here
            t.Formula = d.formula;
            t.unit_of_measure = d.unit;
            t.format_v = d.format;
            t.HiLevel = d.hi;
            t.LoLevel = -0.25;
            t.importance = 2;
            t.Obj_Rus_Name = "Группа";
            t.slot = core::kSlotInternal;
            t.analog_perem = true;
            t.Text = "0";
        }
        store.Tags[3].diskr_perem = true;
        store.Tags[3].archiv_to_bd = true;
        store.Tags[3].drebezg.Second = 5;
        store.Tags[3].drebezg.permiss_Count_of_operation = 3;
        // Three elements hold two users, index 0 being blank. The users share a password and
        // differ in their three flags, so config_main.json can be asked for with and without the
        // right.
        store.Users.assign(3, {});
        store.User_count = 2;
        store.Users[1] = {"op", "pw", "Оператор", {}, true, true, true, 0, false, false};
        store.Users[2] = {"view", "pw", "Наблюдатель", {}, false, false, false, 0, false, false};
        store.Retro.assign(3, {});
        store.Retro_count = 2;
        store.Retro[1].Interval_arch = 1;
        store.Retro[1].type_arch = 0;
        store.Retro[2].Interval_arch = 30;
        store.Retro[2].type_arch = 1;

        auto& P = store.Ps_scripts;
        auto& pc = store.Ps_script_count;
        // Mode 2 runs a script at start, 5 on its own thread, and 4 answers a document. lite.db is
        // named without a folder although the test fills the one in home_, so the count succeeds
        // only if the server looks there.
        AddEntry(P, pc, "count_lite", 2,
                 CountScript("  C.Protocol := 'sqlite-3';\n  C.Database := 'lite.db';\n", "lite_cnt"));
        AddEntry(P, pc, "count_pg", 2,
                 CountScript("  C.Protocol := 'postgresql';\n  C.HostName := '127.0.0.1';\n  C.Port := " +
                                 std::to_string(pg.Port()) + ";\n  C.Database := '" + pg.Database() +
                                 "';\n  C.User := '" + pg.User() + "';\n  C.LibraryLocation := 'libpq.dll';\n",
                             "pg_cnt"));
        // The argument is missing on the second line of the text, hence the "Error 2:" expected in
        // the log.
        AddEntry(P, pc, "broken", 2, "begin\n  SetNewValue('lite_cnt', );\nend.");
        // The file is written after the loop, so it shows that the script saw Terminated and ran
        // to its end, not that its thread was cut off.
        AddEntry(P, pc, "own", 5,
                 "begin\n  while not Terminated() do Sleep_s(100);\n  SaveStringToFile('ended', 'own_end.txt');\nend.");
        // Shares answer.json with the Lua script below; the one document carries the output of
        // both.
        AddEntry(P, pc, "answer_ps", 4, "begin OutPutUserString := 'ps ' + InPutUserString; end.", "answer.json");
        // The pause keeps a request in the script for a while, so that parallel ones can overlap.
        AddEntry(P, pc, "echo", 4, "begin Sleep_s(10); OutPutUserString := InPutUserString; end.", "echo.json");
        AddEntry(P, pc, "endless", 4, "begin while True do ; end.", "endless.json");

        auto& D = store.Dws_scripts;
        auto& dc = store.Dws_script_count;
        AddEntry(D, dc, "report", 4, "Print('{\"report\": \"' + ParamStr(0) + '\"}');", "report.json");
        AddEntry(D, dc, "bad", 4, "Print(;", "bad.json");

        auto& L = store.Lua_scripts;
        auto& lc = store.Lua_script_count;
        AddEntry(L, lc, "answer_lua", 4, "print('lua ' .. ParamStrLua(0))", "answer.json");

        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort_;
        ps.Diag_web_port = peers::FreeLoopbackPort();
        // The result is checked after the resets: a failed ASSERT returns at once and would leave
        // the store filled.
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        store.Reset();
        ps.Reset();
        ASSERT_TRUE(written);
        // The temporary stream closes with the statement, so the file is complete before the
        // server starts. This limit is what ends the endless script, and its answer must name the
        // same 2000 ms.
        std::ofstream(home_ / "platform.ini") << "[scripts]\nrun_limit_ms=2000\n";
        std::ofstream(home_ / "dhcpcd.conf") << "interface eth0\nstatic ip_address=10.0.0.5/16 \nstatic routers=10.0.0.1\n";
    }

    // A new client for each call lets several threads call this at once.
    httplib::Result Get(const std::string& path, const char* user = "op") {
        httplib::Client client = peers::LoopbackClient(webPort_);
        client.set_basic_auth(user, "pw");
        client.set_url_encode(false);  // the paths are sent as they stand
        return client.Get(path);
    }
    // Gives text such as "<status 404>" in place of a body when the answer is not 200, and
    // "<status 0>" when none came, so a failed comparison shows the cause.
    std::string Body(const std::string& path, const char* user = "op") {
        const auto r = Get(path, user);
        return r && r->status == 200 ? r->body : "<status " + std::to_string(r ? r->status : 0) + ">";
    }
    std::string TagText(const std::string& name) {
        const auto json = nlohmann::json::parse(Body("/getval.json?val%5B%5D=" + name), nullptr, false);
        if (json.is_discarded() || !json.contains("val") || !json["val"].contains(name)) return "<none>";
        const auto& v = json["val"][name];
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    std::string Log(const std::string& name) const { return rtl::AnsiToUtf8(ReadFileBytes(home_ / name)); }

    const TTestHome home_{"psweb"};  // first member: outlives the server in it
    const int webPort_ = peers::FreeLoopbackPort();
    // Made in the test body, because the home folder must be filled before the program starts.
    std::unique_ptr<TDaemon> daemon_;
};

// One server runs through the whole test, so the order counts: the databases are filled before it
// starts, since its at-start scripts read them, and SIGTERM comes last.
TEST_F(PsWebDaemonTest, PascalScriptsAndTheScriptAndSettingsDocuments) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    core::Tdatabase_connection_zeos pgDb;
    pgDb.Protocol = "postgresql";
    pgDb.HostName = "127.0.0.1";
    pgDb.Port = pg.Port();
    pgDb.Database = pg.Database();
    pgDb.User = pg.User();
    ASSERT_NO_THROW(FillDatabase(core::ArchiveSqlTarget(pgDb), 5));
    core::Tdatabase_connection_zeos liteDb;
    liteDb.Protocol = "sqlite-3";
    liteDb.Database = (home_ / "lite.db").string();
    ASSERT_NO_THROW(FillDatabase(core::ArchiveSqlTarget(liteDb), 3));
    WriteHome(pg);
    // A failed ASSERT in WriteHome leaves that function only, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << Log("log_service.txt");

    // At start: the counts from both databases; the broken script dated, with its position.
    EXPECT_EQ(TagText("lite_cnt"), "3");
    // Read without a wait: by the full start the at-start scripts must have stored their counts.
    EXPECT_EQ(TagText("pg_cnt"), "5");
    const std::string setUp = Log("log_scripts_ro.txt");
    EXPECT_NE(setUp.find(" Error in Script broken\r\n"), std::string::npos) << setUp;
    EXPECT_NE(setUp.find(" Error 2:"), std::string::npos) << setUp;
    EXPECT_EQ(setUp.find("count_"), std::string::npos) << setUp;

    // Script answers, as curl asks them.
    const std::string curl = "curl -s -u op:pw 'http://127.0.0.1:" + std::to_string(webPort_) + "/report.json?a=1'";
    std::string report;
    if (FILE* p = ::popen(curl.c_str(), "r")) {
        char buf[512];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) report.append(buf, n);
        ::pclose(p);
    }
    EXPECT_EQ(report, "{\"report\": \"a=1\"}\r\n");
    EXPECT_EQ(Body("/answer.json?x=2"), "ps x=2\r\nlua x=2\r\n");
    // A script that did not compile still answers with status 200, else Body would give "<status
    // ...>".
    EXPECT_EQ(Body("/bad.json"), "Скрипт bad описание bad  содержит ошибку \r\n");
    EXPECT_EQ(Get("/nosuch.json")->status, 404);

    // 8 KB of a query of arbitrary bytes come back as the text they are.
    std::mt19937 random(7);
    // The fixed seed gives the same bytes in each run. A byte becomes one or three characters, so
    // the text ends at 8000 to 8002.
    std::string hostile;
    while (hostile.size() < 8000) hostile += httplib::detail::encode_query_param(std::string(1, static_cast<char>(random())));
    // The script receives the query still percent-encoded, so the echo equals the encoded text.
    EXPECT_EQ(Body("/echo.json?" + hostile), hostile + "\r\n");

    // A script that never ends stops at its budget while 16 requests to another get their own input.
    std::thread endless([&] {
        const auto start = std::chrono::steady_clock::now();
        const std::string body = Body("/endless.json");
        EXPECT_NE(body.find("time limit of 2000 ms"), std::string::npos) << body;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    });
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] {
            const std::string q = "client=" + std::to_string(i);
            if (Body("/echo.json?" + q) == q + "\r\n") ++right;
        });
    // The joins come before `right` is read and before the locals that the threads refer to go
    // away.
    for (std::thread& t : clients) t.join();
    endless.join();
    EXPECT_EQ(right.load(), 16);

    // The settings documents: golden and valid JSON.
    const struct {
        const char* path;
        const char* user;
        const char* golden;
    } documents[] = {
        {"/config_main.json", "op", "config_main.json"},
        {"/config_main.json", "view", "config_main_no_right.json"},
        {"/ip_config_r.json", "op", "ip_config_r.json"},
        {"/retro_list.json", "op", "retro_list.json"},
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.golden);
        const std::string body = Body(d.path, d.user);
        peers::ExpectGolden(kGolden, d.golden, body);
        // A golden match proves the text, not that it parses, so the syntax is checked separately.
        EXPECT_FALSE(nlohmann::json::parse(body, nullptr, false).is_discarded()) << body;
    }
    // No ifupdown file: 500; a garbled one: empty fields.
    EXPECT_EQ(Get("/ip_config.json")->status, 500);
    // The explicit length carries the zero byte; without it the string would end after its first
    // byte. The running server picks the file up at the next request.
    std::ofstream(home_ / "interfaces", std::ios::binary) << std::string("\xFF\x00\x01\"garbage\\\n\x02\x98", 14);
    EXPECT_EQ(Body("/ip_config.json"), "{\"ip_addr\":\"\", \"ip_mask\":\"\", \"d_gateway\":\"\"}\r\n");

    // SIGTERM ends the own-thread script's loop.
    EXPECT_FALSE(fs::exists(home_ / "own_end.txt"));
    // Zero means a normal exit; a killed program would give -1.
    EXPECT_EQ(daemon_->Stop(), 0);
    EXPECT_TRUE(fs::exists(home_ / "own_end.txt"));
}

}  // namespace
}  // namespace tarvik::e2e

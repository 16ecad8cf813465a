// tarviksrv with a script connector to each of SQLite, PostgreSQL and MariaDB: an at-start
// DWScript saves the answers of every SQL-to-JSON function, which equal golden documents (CR LF
// layout, escaped texts, milliseconds) and parse as JSON; a cyclic Lua script queues numbered
// INSERTs on each, which psql and mariadb read back in order; a cyclic DWScript catches the error
// of a query while PostgreSQL is stopped, and its queries succeed again after the restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"
#include "tests/peers/free_port.h"
#include "tests/peers/golden.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = TARVIK_DB_JSON_GOLDEN;
const char* const kDocuments[] = {"json", "dtf", "notdot", "w2ui", "chartjs", "c3"};

struct TConnectorSpec {
    std::string name, driver;
    std::vector<std::string> params;
    core::TSqlDialect dialect;
};

// The same rows in each database: milliseconds, a NULL, a text with quotes and a line break.
void FillDatabase(const TConnectorSpec& c) {
    core::TSqlConnection conn(core::ConnectorSqlTarget(c.driver, c.params));
    conn.Open();
    const bool pg = c.dialect == core::TSqlDialect::Postgres;
    const bool my = c.dialect == core::TSqlDialect::MySql;
    conn.Execute(std::string("CREATE TABLE meas (id INTEGER, dt ") + (pg ? "TIMESTAMP(3)" : my ? "DATETIME(3)" : "TIMESTAMP") +
                 ", t1 DOUBLE PRECISION, t2 DOUBLE PRECISION, msg VARCHAR(100), imp INTEGER)");
    conn.Execute(std::string("CREATE TABLE seq (id ") +
                 (pg ? "SERIAL PRIMARY KEY" : my ? "INTEGER AUTO_INCREMENT PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT") +
                 ", n INTEGER)");
    const std::string lineBreak = my ? "CONCAT('Авария \"насоса\"', CHAR(10), 'строка 2')"
                                     : "'Авария \"насоса\"' || char(10) || 'строка 2'";
    const std::string fixedBreak = pg ? "'Авария \"насоса\"' || chr(10) || 'строка 2'" : lineBreak;
    conn.Execute("INSERT INTO meas VALUES (1, '2024-02-05 09:07:03.250', 21.5, 40, " + fixedBreak + ", 3)");
    conn.Execute("INSERT INTO meas VALUES (2, '2024-02-05 09:12:03', 21.75, NULL, 'Норма', 0)");
    conn.Execute("INSERT INTO meas VALUES (3, '2024-02-05 09:17:03.999', -0.5, 41, 'Внимание', 4)");
    conn.Execute("INSERT INTO meas VALUES (4, '2024-02-05 09:22:03.5', 22, 42, 'Инфо', 1)");
}

// The at-start DWScript of one connector: each answer saved to "<connector>_<document>.txt".
std::string AtStartScript(const TConnectorSpec& c) {
    const std::string alias = c.dialect == core::TSqlDialect::MySql ? "`avg(t.v)`" : "\"avg(t.v)\"";
    const std::string n = "'" + c.name + "'";
    const auto save = [&](const std::string& call, const char* doc) {
        return "SaveStringToFile(" + call + ", '" + c.name + "_" + doc + ".txt');\n";
    };
    return save("SQLQueryToJSON(" + n + ", 'SELECT id, dt, t1, msg FROM meas ORDER BY id')", "json") +
           save("SQLQueryToJSON_DateTimeFormat(" + n + ", 'SELECT id, dt FROM meas ORDER BY id', 'DD.MM.YYYY hh:nn:ss.zzz')",
                "dtf") +
           save("SQLQueryToJSON_DateTimeFormatNotDot(" + n + ", 'SELECT dt, t1 AS " + alias +
                    " FROM meas ORDER BY id', 'DD.MM.YYYY')",
                "notdot") +
           save("SQLQueryToJSON_w2ui(" + n + ", 'SELECT id, msg, imp FROM meas ORDER BY id', 'imp')", "w2ui") +
           save("SQLQueryToJsonForChartJS(" + n + ", 'SELECT id, t1, t2 FROM meas ORDER BY id', 'id')", "chartjs") +
           save("SQLQueryToJsonForChartC3(" + n + ", 'SELECT dt, t1, t2 FROM meas ORDER BY id')", "c3");
}

// The numbers of seq in id order, as a command-line client prints them, one a line.
std::string ClientRows(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// "1\n2\n...\nk\n" with k >= `atLeast`: every row arrived once and in order.
bool InOrder(const std::string& rows, int atLeast) {
    int k = 0;
    std::size_t pos = 0;
    while (pos < rows.size()) {
        const std::size_t eol = rows.find('\n', pos);
        if (eol == std::string::npos || rows.substr(pos, eol - pos) != std::to_string(++k)) return false;
        pos = eol + 1;
    }
    return k >= atLeast;
}

class DbScriptsDaemonTest : public ::testing::Test {
  protected:
    void WriteHome(const std::vector<TConnectorSpec>& connectors) {
        core::TStore& store = core::Store();
        store.Reset();
        core::ProjectSettings().Reset();
        core::Tx2& cnt = store.Tags[++store.Total];
        cnt.perem = "cnt";
        cnt.slot = core::kSlotInternal;
        cnt.analog_perem = true;
        cnt.Text = "0";
        store.Connectors.resize(1);
        for (const TConnectorSpec& c : connectors) {
            core::TDatabase_connections e;
            e.Name_c = c.name;
            e.DB_driver = c.driver;
            e.Parameters = c.params;
            store.Connectors.push_back(e);
        }
        store.Connector_count = static_cast<std::int32_t>(store.Connectors.size()) - 1;

        std::string atStart, inserts;
        for (const TConnectorSpec& c : connectors) {
            if (c.name == "live") continue;
            atStart += AtStartScript(c);
            inserts += "ExecSQL('" + c.name + "', 'INSERT INTO seq (n) VALUES (' .. string.format('%d', n) .. ')')\n";
        }
        const std::string live =
            "var s: String;\n"
            "try\n"
            "  s := SQLQueryToJSON('live', 'SELECT count(*) AS c FROM meas');\n"
            "  if s <> '' then SaveStringToFile(s, 'live.txt');\n"
            "except\n"
            "  on E: Exception do WriteStrToFile('ошибка запроса: ' + E.Message, 'live_errors.txt');\n"
            "end;";
        store.Dws_scripts.resize(1);
        for (const auto& [name, mode, text] : {std::tuple{"answers", 2, atStart}, std::tuple{"live", 0, live}}) {
            core::TUser_scripts e;
            e.Name_s = name;
            e.Sposob_zapusk = mode;
            e.Enable_s = 1;
            e.str_sc = {text};
            store.Dws_scripts.push_back(e);
        }
        store.Dws_script_count = static_cast<std::int32_t>(store.Dws_scripts.size()) - 1;
        store.Lua_scripts.resize(1);
        core::TLUA_scripts lua;
        lua.Name_s = "rows";
        lua.Sposob_zapusk = 0;
        lua.Enable_s = 1;
        lua.str_sc = {"local n = GetFloatValue('cnt') + 1\nSetNewValue('cnt', n)\n" + inserts};
        store.Lua_scripts.push_back(lua);
        store.Lua_script_count = 1;
        core::ProjectSettings().Main_web_enabled = true;
        core::ProjectSettings().Main_web_port = webPort_;
        core::ProjectSettings().Diag_web_port = peers::FreeLoopbackPort();
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        store.Reset();
        core::ProjectSettings().Reset();
        ASSERT_TRUE(written);
    }

    std::string Text(const std::string& name) const { return rtl::AnsiToUtf8(ReadFileBytes(home_ / name)); }

    const TTestHome home_{"db"};  // first member: outlives the server in it
    const int webPort_ = peers::FreeLoopbackPort();
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(DbScriptsDaemonTest, AnswersRowsAndARestartOnThreeDatabases) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    peers::TMariaDbServer my;
    ASSERT_TRUE(my.Ok()) << my.Error();
    const std::vector<std::string> pgParams = {"Server=" + pg.Host(), "Port=" + std::to_string(pg.Port()),
                                               "Database=" + pg.Database(), "User_Name=" + pg.User()};
    const std::vector<TConnectorSpec> connectors = {
        {"lite", "SQLite", {"Database=" + (home_ / "lite.db").string()}, core::TSqlDialect::Sqlite},
        {"pg", "PG", pgParams, core::TSqlDialect::Postgres},
        {"my", "MySQL",
         {"Server=" + my.Host(), "Port=" + std::to_string(my.Port()), "Database=" + my.Database(),
          "User_Name=" + my.User()},
         core::TSqlDialect::MySql},
        {"live", "PG", pgParams, core::TSqlDialect::Postgres},
    };
    for (std::size_t i = 0; i < 3; ++i) ASSERT_NO_THROW(FillDatabase(connectors[i])) << connectors[i].name;
    WriteHome(connectors);
    if (HasFatalFailure()) return;
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");

    // The at-start answers, the same documents from every database.
    for (std::size_t i = 0; i < 3; ++i) {
        for (const char* doc : kDocuments) {
            const std::string file = connectors[i].name + "_" + doc + ".txt";
            const std::string text = Text(file);
            SCOPED_TRACE(file);
            peers::ExpectGolden(kGolden, std::string(doc) + ".txt", text);
            EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
        }
    }

    // The cyclic Lua script's rows, in order, also across the stop of PostgreSQL below.
    const std::string psql = "psql -h 127.0.0.1 -p " + std::to_string(pg.Port()) + " -U " + pg.User() + " -d " +
                             pg.Database() + " -Atc 'SELECT n FROM seq ORDER BY id' 2>/dev/null";
    const std::string mariadb = "mariadb -h 127.0.0.1 -P " + std::to_string(my.Port()) + " -u " + my.User() +
                                " -N -B -e 'SELECT n FROM seq ORDER BY id' " + my.Database() + " 2>/dev/null";
    ASSERT_TRUE(peers::WaitUntil([&] { return InOrder(ClientRows(psql), 3); }, 60s, 200ms)) << ClientRows(psql);

    // PostgreSQL stops: the cyclic script catches its query's error, the server stays up.
    ASSERT_TRUE(peers::WaitUntil([&] { return fs::exists(home_ / "live.txt"); }, 30s, 100ms));
    ASSERT_TRUE(pg.Stop());
    EXPECT_TRUE(peers::WaitUntil([&] { return Text("live_errors.txt").find("ошибка запроса: ") != std::string::npos; },
                                 30s, 100ms))
        << Text("live_errors.txt");
    EXPECT_TRUE(daemon_->Running());
    fs::remove(home_ / "live.txt");
    ASSERT_TRUE(pg.Start()) << pg.Error();
    EXPECT_TRUE(peers::WaitUntil([&] { return fs::exists(home_ / "live.txt"); }, 60s, 100ms))
        << "the query succeeds again after the restart";
    EXPECT_NE(Text("live.txt").find("\"c\": \"4\""), std::string::npos) << Text("live.txt");

    const std::string before = ClientRows(mariadb);
    ASSERT_TRUE(peers::WaitUntil([&] { return InOrder(ClientRows(psql), 8); }, 60s, 200ms)) << ClientRows(psql);
    EXPECT_TRUE(InOrder(ClientRows(mariadb), 8)) << ClientRows(mariadb) << "\nbefore:\n" << before;

    EXPECT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e

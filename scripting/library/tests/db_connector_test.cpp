// Queries on a real SQLite connector: kinds and milliseconds of the rows, no rows, a failed
// query, and the query lock taken over from a stuck or slow holder.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/archive/sql_db.h"
#include "core/archive/sql_threads.h"
#include "platform/lease_lock.h"
#include "platform/rtl/textfile.h"
#include "scripting/library/db_functions.h"
#include "scripting/library/tests/library_fixture.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::library::testing {
namespace {

using core::TSqlKind;
using core::TSqlTable;

// A connector on an SQLite file, as the SQL threads set one up, with a lock on a test clock.
class ConnectorTest : public LibraryTest {
  protected:
    static double Clock() { return now_; }

    core::TDatabase_connections& AddConnector(const std::string& name) {
        core::TStore& st = core::Store();
        st.Connectors.resize(2);
        st.Connector_count = 1;
        core::TDatabase_connections& c = st.Connectors[1];
        c.Name_c = name;
        c.section_t = std::make_shared<plat::TLeaseLock>(&ConnectorTest::Clock);
        c.section_t_for_SQLScrpts_list = std::make_shared<plat::TLeaseLock>();
        auto conn = std::make_shared<core::TSqlConnection>(core::ConnectorSqlTarget("SQLite", {"Database=c.db"}));
        conn->Open();
        conn->Execute("CREATE TABLE m (id INTEGER, dt TIMESTAMP, t1 REAL, msg TEXT)");
        conn->Execute("INSERT INTO m VALUES (1, '2024-02-05 09:07:03.250', 21.5, 'a''b')");
        conn->Execute("INSERT INTO m VALUES (2, '2024-02-05 09:12:03', NULL, 'c')");
        c.FDConnection_t = conn;
        return c;
    }

    static inline double now_ = 100;
};

TEST_F(ConnectorTest, QueriesGiveRowsWithKindsAndMilliseconds) {
    core::TDatabase_connections& c = AddConnector("db");
    const TSqlTable t = core::Connector_connection(c)->QueryTable("SELECT id, dt, t1, msg FROM m ORDER BY id");
    ASSERT_EQ(t.columns.size(), 4u);
    EXPECT_EQ(t.columns[1].name, "dt");
    EXPECT_EQ(t.columns[1].kind, TSqlKind::DateTime);
    EXPECT_EQ(t.columns[2].kind, TSqlKind::Floating);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][1], "2024-02-05 09:07:03.250");
    EXPECT_EQ(t.rows[0][2], "21.5");
    EXPECT_EQ(t.rows[0][3], "a'b");
    EXPECT_EQ(t.rows[1][2], std::nullopt);

    EXPECT_EQ(RunSqlQueryToJson("db", "SELECT id FROM m WHERE id > 5", kJsonFormArray, false, "", ""), "[]");
    const std::string json = RunSqlQueryToJson("db", "SELECT id, dt FROM m ORDER BY id", kJsonFormArray, false,
                                               "DD.MM.YYYY hh:nn:ss.zzz", "");
    EXPECT_NE(json.find("\"dt\": \"05.02.2024 09:07:03.250\""), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 3), "]\r\n");
    EXPECT_THROW(RunSqlQueryToJson("db", "SELECT nothing FROM nowhere", kJsonFormArray, false, "", ""),
                 core::TSqlError);
    EXPECT_FALSE(c.section_t->IsHeld()) << "a failed query releases the lock";
}

TEST_F(ConnectorTest, ALockTakenOverMovesTheNewHolderToAFreshConnection) {
    core::TDatabase_connections& c = AddConnector("db");
    const auto stuck = std::make_unique<core::TConnectorQuery>(c);
    core::TSqlConnection* old = stuck->Connection();
    now_ += 3.0 / 1440;  // three minutes later
    const std::string json = RunSqlQueryToJson("db", "SELECT id FROM m ORDER BY id", kJsonFormArray, false, "", "");
    EXPECT_NE(json.find("\"id\": \"2\""), std::string::npos) << json;
    EXPECT_NE(core::Connector_connection(c).get(), old) << "the new holder works on a connection of its own";
    EXPECT_FALSE(stuck->StillHeld());
    EXPECT_TRUE(old->Connected()) << "the late holder's connection stays its own";

}

TEST_F(ConnectorTest, ALateHolderDropsItsResultWithALogLine) {
    core::TDatabase_connections& c = AddConnector("db");
    std::string late = "<not yet>";
    // A query that runs for a while on the connector's connection.
    std::thread slow([&] {
        late = RunSqlQueryToJson("db",
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) "
                                 "SELECT count(*) AS c FROM n",
                                 kJsonFormArray, false, "", "");
    });
    ASSERT_TRUE(peers::WaitUntil([&] { return c.section_t->IsHeld(); }, std::chrono::seconds(10),
                                 std::chrono::milliseconds(1)));
    now_ += 3.0 / 1440;
    const std::string json = RunSqlQueryToJson("db", "SELECT id FROM m ORDER BY id", kJsonFormArray, false, "", "");
    slow.join();
    EXPECT_NE(json.find("\"id\": \"1\""), std::string::npos) << json;
    EXPECT_EQ(late, "") << "the late holder's rows are dropped";
    std::string log;
    rtl::ReadTextFile(home_ / "log_DBdb.txt", log);
    EXPECT_NE(log.find("результат запроса отброшен"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvik::scripting::library::testing

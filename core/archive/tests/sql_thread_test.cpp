// The SQL thread of a connector on SQLite: order, rejected statements, the run flag, the bound.
#include "core/archive/tests/sql_thread_fixture.h"

namespace tarvik::core::test {
namespace {

class SqlThreadTest : public SqlThreadFixture {};

TEST_F(SqlThreadTest, QueuedStatementsRunInOrderAndARejectedOneIsDropped) {
    AddConnector("lite", "SQLite", {"Database=scripts.db"});
    System_running = false;
    Start_SQL_threads();
    {
        // A query right after the start (as an at-start script makes) comes after the first opening.
        TConnectorQuery query(Store().Connectors[1]);
        ASSERT_NE(query.Connection(), nullptr);
        EXPECT_TRUE(query.Connection()->Connected());
    }
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER)"));
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "INSERT INTO t (n) VALUES (1)"));
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "INSERT INTO nowhere VALUES (2)"));
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "INSERT INTO t (n) VALUES (3)"));
    EXPECT_FALSE(AddSqlToConnectorQueue("other", "SELECT 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QueueSize(), 4u) << "statements wait while the system is not running";
    System_running = true;
    ASSERT_TRUE(WaitUntil([] { return QueueSize() == 0; }));
    TSqlConnection check(ConnectorSqlTarget("SQLite", {"Database=scripts.db"}));
    check.Open();
    const auto rows = check.Query("SELECT n FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][0], "1");
    EXPECT_EQ(*rows[1][0], "3");
    EXPECT_NE(Log("lite").find("Есть соединение  2 Script= INSERT INTO nowhere VALUES (2)"), std::string::npos)
        << Log("lite");
}

// The number in every "dropped" line of a log, summed.
std::size_t DroppedInLog(const std::string& log) {
    const std::string mark = "удалено старых запросов: ";
    std::size_t total = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        total += std::stoul(log.substr(at + mark.size()));
    return total;
}

TEST_F(SqlThreadTest, AnUnreachableDatabaseKeepsItsStatementsUpToTheBound) {
    AddConnector("gone", "SQLite", {"Database=/nonexistent/dir/x.db"});
    Start_SQL_threads();
    for (std::size_t i = 0; i < kConnectorQueueLimit + 5; ++i)
        AddSqlToConnectorQueue("gone", "INSERT INTO t VALUES (" + std::to_string(i) + ")");
    EXPECT_EQ(QueueSize(), kConnectorQueueLimit) << "the bound holds as statements are queued";
    EXPECT_TRUE(WaitUntil([&] { return DroppedInLog(Log("gone")) >= 5; }, 30)) << Log("gone");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QueueSize(), kConnectorQueueLimit) << "nothing more is lost while the database is away";
    EXPECT_EQ(DroppedInLog(Log("gone")), 5u) << Log("gone");
}

// A file name with a blank, an apostrophe and "=" in a home folder with a blank; the connection is
// opened again (within a second or two) once the file can be made, with no statement queued.
TEST_F(SqlThreadTest, TheConnectionOpensOnceTheFileCanBeMadeInAFolderWithBlanks) {
    const std::filesystem::path home = home_ / "home dir";
    plat::SetHomeDir(home);
    AddConnector("lite", "SQLite", {"Database=sub 'x'\\my db=1.db"});
    Start_SQL_threads();
    TDatabase_connections& c = Store().Connectors[1];
    const auto connected = [&] {
        const auto token = c.section_t->Acquire(0);
        const bool up = Connector_connection(c)->Connected();
        c.section_t->Release(token);
        return up;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(connected()) << "the folder does not exist yet";
    std::filesystem::create_directories(home / "sub 'x'");
    EXPECT_TRUE(WaitUntil(connected, 10)) << Log("lite");
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "CREATE TABLE t (n INTEGER)"));
    ASSERT_TRUE(WaitUntil([] { return QueueSize() == 0; }, 10));
    EXPECT_TRUE(std::filesystem::exists(home / "sub 'x'" / "my db=1.db"));
}

}  // namespace
}  // namespace tarvik::core::test

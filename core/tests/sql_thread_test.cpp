// The SQL thread of a connector on SQLite: order, rejected statements, the run flag, the bound.
#include "core/tests/sql_thread_fixture.h"

namespace tarvik::core::test {
namespace {

// The tests queue statements by connector name and let the connector's thread run them on SQLite.
// They watch the queue length, the log and the table to see what was run, kept or dropped.
class SqlThreadTest : public SqlThreadFixture {};

TEST_F(SqlThreadTest, QueuedStatementsRunInOrderAndARejectedOneIsDropped) {
    AddConnector("lite", "SQLite", {"Database=scripts.db"});
    // Cleared before the threads start, so that no statement runs before the queue is counted.
    System_running = false;
    Start_SQL_threads();
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER)"));
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "INSERT INTO t (n) VALUES (1)"));
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "INSERT INTO nowhere VALUES (2)"));
    ASSERT_TRUE(AddSqlToConnectorQueue("lite", "INSERT INTO t (n) VALUES (3)"));
    // An unknown connector is refused and queues nothing, which is why four statements are counted
    // below, not five.
    EXPECT_FALSE(AddSqlToConnectorQueue("other", "SELECT 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QueueSize(), 4u) << "statements wait while the system is not running";
    System_running = true;
    ASSERT_TRUE(WaitUntil([] { return QueueSize() == 0; }));
    // A separate connection sees only what the thread has committed.
    TSqlConnection check(ConnectorSqlTarget("SQLite", {"Database=scripts.db"}));
    check.Open();
    const auto rows = check.Query("SELECT n FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0][0], "1");
    // The rejected statement neither stops the queue nor is tried for ever: 3 follows 1.
    EXPECT_EQ(*rows[1][0], "3");
    EXPECT_NE(Log("lite").find("Есть соединение  2 Script= INSERT INTO nowhere VALUES (2)"), std::string::npos)
        << Log("lite");
}

TEST_F(SqlThreadTest, AnUnreachableDatabaseKeepsItsStatementsUpToTheBound) {
    AddConnector("gone", "SQLite", {"Database=/nonexistent/dir/x.db"});
    Start_SQL_threads();
    // Queues five statements more than the limit; the log must report five old ones removed.
    for (std::size_t i = 0; i < kConnectorQueueLimit + 5; ++i)
        AddSqlToConnectorQueue("gone", "INSERT INTO t VALUES (" + std::to_string(i) + ")");
    ASSERT_TRUE(WaitUntil([] { return QueueSize() == kConnectorQueueLimit; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(QueueSize(), kConnectorQueueLimit) << "nothing more is lost while the database is away";
    // Waits for the log on its own, since the queue may reach its limit before the line is
    // written.
    EXPECT_TRUE(WaitUntil([&] { return Log("gone").find("удалено старых запросов: 5") != std::string::npos; }, 30))
        << Log("gone");
}

}  // namespace
}  // namespace tarvik::core::test

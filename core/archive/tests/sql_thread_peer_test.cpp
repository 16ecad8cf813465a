// The SQL thread of a connector on a real PostgreSQL server that restarts in the middle.
#include "core/archive/tests/sql_thread_fixture.h"
#include "tests/peers/db/pg_server.h"

namespace tarvik::core::test {
namespace {

class SqlThreadPeerTest : public SqlThreadFixture {};

TEST_F(SqlThreadPeerTest, EveryStatementArrivesOnceAcrossAServerRestart) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    const std::vector<std::string> params = {"Server=" + pg.Host(), "Port=" + std::to_string(pg.Port()),
                                             "Database=" + pg.Database(), "User_Name=" + pg.User()};
    {
        TSqlConnection setup(ConnectorSqlTarget("PG", params));
        setup.Open();
        setup.Execute("CREATE TABLE seq (id SERIAL PRIMARY KEY, n INTEGER NOT NULL)");
    }
    AddConnector("pg", "PG", params);
    Start_SQL_threads();
    constexpr int kCount = 60;
    const auto queue = [](int from, int to) {
        for (int k = from; k <= to; ++k)
            ASSERT_TRUE(AddSqlToConnectorQueue("pg", "INSERT INTO seq (n) VALUES (" + std::to_string(k) + ")"));
    };
    queue(1, 40);
    ASSERT_TRUE(WaitUntil([] { return QueueSize() <= 25; }));
    ASSERT_TRUE(pg.Stop());
    queue(41, 50);
    ASSERT_TRUE(WaitUntil([this] { return Log("pg").find("Нет соединения") != std::string::npos; }))
        << Log("pg");
    EXPECT_GE(QueueSize(), 10u) << "statements wait while the server is away";
    ASSERT_TRUE(pg.Start()) << pg.Error();
    queue(51, kCount);
    ASSERT_TRUE(WaitUntil([] { return QueueSize() == 0; })) << Log("pg");

    TSqlConnection check(ConnectorSqlTarget("PG", params));
    check.Open();
    std::vector<std::string> got;
    for (const TSqlRow& r : check.Query("SELECT n FROM seq ORDER BY id")) got.push_back(r[0].value_or("NULL"));
    std::vector<std::string> want;
    for (int k = 1; k <= kCount; ++k) want.push_back(std::to_string(k));
    EXPECT_EQ(got, want) << Log("pg");
    EXPECT_NE(Log("pg").find("Нет соединения"), std::string::npos) << Log("pg");
}

}  // namespace
}  // namespace tarvik::core::test

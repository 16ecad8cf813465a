// The server ends the writer's session in the middle of a batch (PostgreSQL and MariaDB started on
// 127.0.0.1): the batch runs again after the reconnection, no row is lost and none written twice.
#include <chrono>
#include <thread>

#include "core/archive/tests/archive_batch_fixture.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"

namespace tarvik::core::test {
namespace {

class ArchiveBatchPeerTest : public ArchiveBatchFixture {
  protected:
    // A second session of the same database ends the writer's session (idSql gives its id; "#"
    // in killSql and goneSql stands for it) and waits until goneSql counts no such session.
    void CutByTheServer(const std::string& idSql, const std::string& killSql, const std::string& goneSql) {
        const auto withId = [](std::string sql, const std::string& id) {
            return sql.replace(sql.find('#'), 1, id);
        };
        TSqlConnection admin(ArchiveSqlTarget(Store().Archive_dbs[0]));
        ASSERT_NO_THROW(admin.Open());
        std::string id;
        CutTheConnectionInTheMiddleOfABatch(
            [&](TArchiveDb& db) { id = One(db, idSql); },
            [&] {
                admin.Execute(withId(killSql, id));
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (std::chrono::steady_clock::now() < deadline) {
                    const auto rows = admin.Query(withId(goneSql, id));
                    if (!rows.empty() && rows[0][0] == "0") return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ADD_FAILURE() << "the session " << id << " did not end";
            });
    }
};

TEST_F(ArchiveBatchPeerTest, PostgresqlEndsTheSessionInTheMiddleOfABatch) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    AddArchiveDb("postgresql", pg.Host(), pg.Port(), pg.Database(), pg.User());
    CutByTheServer("SELECT pg_backend_pid()", "SELECT pg_terminate_backend(#)",
                   "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = #");
}

TEST_F(ArchiveBatchPeerTest, MariadbEndsTheSessionInTheMiddleOfABatch) {
    peers::TMariaDbServer maria;
    ASSERT_TRUE(maria.Ok()) << maria.Error();
    AddArchiveDb("mysql", maria.Host(), maria.Port(), maria.Database(), maria.User());
    CutByTheServer("SELECT CONNECTION_ID()", "KILL CONNECTION #",
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = #");
}

}  // namespace
}  // namespace tarvik::core::test

// The archive scenario on real PostgreSQL and MariaDB servers started on 127.0.0.1.
#include "core/tests/archive_fixture.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"

namespace tarvik::core::test {
namespace {

// The same archive scenario runs once for each server: the test starts a server, registers it as
// the archive database, then calls RunScenario.
class ArchivePeerTest : public ArchiveFixture {};

TEST_F(ArchivePeerTest, TheScenarioRunsOnPostgresql) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    AddArchiveDb("postgresql", pg.Host(), pg.Port(), pg.Database(), pg.User());
    RunScenario();
}

TEST_F(ArchivePeerTest, TheScenarioRunsOnMariadb) {
    peers::TMariaDbServer maria;
    ASSERT_TRUE(maria.Ok()) << maria.Error();
    // MariaDB speaks the MySQL protocol, so the database is registered under the type "mysql".
    AddArchiveDb("mysql", maria.Host(), maria.Port(), maria.Database(), maria.User());
    RunScenario();
}

}  // namespace
}  // namespace tarvik::core::test

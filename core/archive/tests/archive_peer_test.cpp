// The archive scenario on real PostgreSQL and MariaDB servers started on 127.0.0.1.
#include "core/archive/tests/archive_fixture.h"
#include "core/consumers/events_log.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"

namespace tarvik::core::test {
namespace {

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
    AddArchiveDb("mysql", maria.Host(), maria.Port(), maria.Database(), maria.User());
    RunScenario();
}

// MariaDB and SQLite side by side: each quotes for itself (a backslash ends no MySQL text), and
// each writes the change rows with its own ids. MariaDB is reached by a user whose password has a
// blank, an apostrophe and a backslash.
TEST_F(ArchivePeerTest, MariadbAndSqliteEachGetEveryRowInTheirOwnForm) {
    peers::TMariaDbServer maria;
    ASSERT_TRUE(maria.Ok()) << maria.Error();
    const std::string password = "p w'd\\x";
    {
        Tdatabase_connection_zeos root;
        root.Protocol = "mysql";
        root.HostName = maria.Host();
        root.Port = maria.Port();
        root.Database = maria.Database();
        root.User = maria.User();
        TSqlConnection admin(ArchiveSqlTarget(root));
        admin.Open();
        const TArchiveSqlForm form = ArchiveSqlFormOf("mysql");
        for (const char* host : {"127.0.0.1", "localhost"}) {
            admin.Execute("CREATE USER 'arch'@'" + std::string(host) + "' IDENTIFIED BY " + SqlQuoteValue(password, form));
            admin.Execute("GRANT ALL ON " + maria.Database() + ".* TO 'arch'@'" + host + "'");
        }
        // A server that reads backslashes literally: the archive's sessions turn that off.
        admin.Execute("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    }
    AddArchiveDb("mysql", maria.Host(), maria.Port(), maria.Database(), "arch");
    Store().Archive_dbs[0].Password = password;
    AddArchiveDb("sqlite-3", "", 0, "b.db", "");
    for (const char* name : {"T1", "T2"}) AddTag(name, false, 1, kQualityGood).archiv_to_bd_on_changing = true;
    Prepare_archive_settings(0);
    Prepare_archive_settings(1);
    TArchiveDb my(0), lite(1);
    lite.SetSleep([](int) { return false; });
    lite.Prepare_connection();
    lite.Connection().Execute(TagsAllCreateSql(lite.Form())[0]);
    for (int i = 1; i <= 20; ++i) lite.Connection().Execute(TagsAllInsertSql(lite.Form(), "X" + std::to_string(i), "", "", ""));
    StartWriter(my);
    StartWriter(lite);
    const std::string text = "a\\'b\\";
    Add_chg_insert(2, kQualityGood, 2.5, rtl::EncodeDateTime(2024, 3, 1, 10, 15, 32, 0));
    Add_event_to_events_log("g\\", "s'", "o", rtl::Now(), text, "d", 1, 0);
    Drain(my);
    Drain(lite);
    EXPECT_EQ(Rows(my, "SELECT id_p, val_p FROM chg_0"), (std::vector<std::vector<std::string>>{{"2", "2.5"}}));
    EXPECT_EQ(Rows(lite, "SELECT id_p, val_p FROM chg_1"), (std::vector<std::vector<std::string>>{{"22", "2.5"}}));
    for (TArchiveDb* db : {&my, &lite}) {
        EXPECT_EQ(Rows(*db, "SELECT group_ev, sub_group_ev, message_ev FROM events_log"),
                  (std::vector<std::vector<std::string>>{{"g\\", "s'", text}}));
        EXPECT_EQ(LogOf(*db).find("Error"), std::string::npos) << LogOf(*db);
    }
}

}  // namespace
}  // namespace tarvik::core::test

// The archive on SQLite: the shared scenario, the statements' forms, the slots of a table part,
// several archive databases and the writer threads at work.
#include <chrono>

#include "core/archive/archive_read.h"
#include "core/archive/tests/archive_fixture.h"
#include "core/consumers/events_log.h"
#include "tests/peers/wait.h"

namespace tarvik::core::test {
namespace {

class ArchiveSqliteTest : public ArchiveFixture {};

TEST_F(ArchiveSqliteTest, TheScenarioRunsOnSqlite) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    RunScenario();
    // The setting stays as the project holds it, so a save of the project keeps it relative.
    EXPECT_EQ(Store().Archive_dbs[0].Database, "arch.db");
    EXPECT_TRUE(std::filesystem::exists(home_ / "arch.db"));
}

TEST(ArchiveFormsTest, PeriodicRowsAreDueOnTheirIntervals) {
    struct Case {
        int interval, type, h, m, s;
        bool due;
    };
    const Case cases[] = {
        {15, 1, 10, 0, 0, true},   {15, 1, 10, 15, 0, true},  {15, 1, 10, 45, 0, true},
        {15, 1, 10, 20, 0, false}, {15, 1, 10, 15, 1, false}, {6, 0, 0, 0, 0, true},
        {6, 0, 18, 0, 0, true},    {6, 0, 7, 0, 0, false},    {6, 0, 6, 1, 0, false},
        {10, 2, 1, 2, 30, true},   {10, 2, 1, 2, 31, false},
        {0, 2, 1, 2, 31, true},  // an interval of 0 is the smallest interval, not a division by zero
        {0, 1, 1, 7, 0, true},     {-3, 0, 5, 0, 0, true},
    };
    for (const Case& c : cases) {
        Tretrospektiva r;
        r.Interval_arch = c.interval;
        r.type_arch = c.type;
        EXPECT_EQ(PeriodicDue(r, rtl::EncodeTime(c.h, c.m, c.s, 0)), c.due)
            << c.interval << " " << c.type << " " << c.h << ":" << c.m << ":" << c.s;
    }
}

TEST(ArchiveFormsTest, StatementsQuoteTextsAndNamesForTheirDatabase) {
    const TArchiveSqlForm pg = ArchiveSqlFormOf("postgresql");
    const TArchiveSqlForm my = ArchiveSqlFormOf("mysql");
    EXPECT_EQ(PeriodicValue(12.5), "12.500");
    EXPECT_EQ(PeriodicValue(1234567.123456), "1234567.123");
    EXPECT_EQ(PeriodicValue(std::nullopt), "NULL");
    EXPECT_EQ(PeriodicPartOf(45), 1);
    EXPECT_EQ(PeriodicPartOf(500), 2);
    EXPECT_EQ(ChgTableName(45), "chg_2");
    EXPECT_EQ(AddColumnSql(pg, "ar_1_2_1", "Select"), "ALTER TABLE \"ar_1_2_1\" ADD COLUMN \"select\" FLOAT;");
    EXPECT_EQ(AddColumnSql(my, "ar_1_2_1", "a`b"), "ALTER TABLE `ar_1_2_1` ADD COLUMN `a``b` FLOAT;");
    EXPECT_EQ(TagsAllUpdateSql(pg, "x'", "a'b", "g", "p"),
              "UPDATE tags_all SET name_rus='a''b', group_p='g',podgroup='p' WHERE name_p='x''';");
    EXPECT_EQ(PeriodicCreateSql(my, "ar_1_2_3_last", 2, 3, true),
              "CREATE TABLE IF NOT EXISTS `ar_1_2_3_last` (`dt_p` datetime NOT NULL, KEY `id_p_2_3_2` (`dt_p`));");
    EXPECT_EQ(PurgeSql(pg, "chg_1", rtl::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)),
              "DELETE FROM \"chg_1\" WHERE dt_p<'2024-01-02 03:04:05';");
}

// Tags whose numbers differ by 500 but whose archive ids share a part each get their own slot.
TEST_F(ArchiveSqliteTest, TagsOfOnePartWhoseNumbersDifferBy500KeepTheirOwnColumns) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    for (int n = 1; n <= 501; ++n) {
        Tx2& t = AddTag("T" + std::to_string(n), false, n, kQualityGood);
        t.archiv_to_bd = n == 1 || n == 501;
    }
    Prepare_archive_settings(0);
    TArchiveDb db(0);
    db.SetSleep([](int) { return false; });
    db.Prepare_connection();
    // An older archive listed T501 first, so tags 1 and 501 get ids 2 and 1: both in part 1.
    db.Connection().Execute(TagsAllCreateSql(db.Form())[0]);
    db.Connection().Execute(TagsAllInsertSql(db.Form(), "T501", "", "", ""));
    StartWriter(db);
    ASSERT_EQ(Store().Tags[501].id_p, 1);
    ASSERT_EQ(Store().Tags[1].id_p, 2);
    db.Build_periodic_rows(1, 1, rtl::Now());
    Drain(db);
    EXPECT_EQ(Rows(db, "SELECT T1, T501 FROM ar_1_2_1"), (std::vector<std::vector<std::string>>{{"1", "501"}}));
}

// Two databases whose tags_all differ: each writes the change rows with its own ids into its own
// change tables, and both get the same event texts.
TEST_F(ArchiveSqliteTest, EachArchiveDatabaseWritesEveryRowWithItsOwnIds) {
    AddArchiveDb("sqlite-3", "", 0, "a.db", "");
    AddArchiveDb("sqlite-3", "", 0, "b.db", "");
    for (const char* name : {"T1", "T2"}) AddTag(name, false, 1, kQualityGood).archiv_to_bd_on_changing = true;
    Prepare_archive_settings(0);
    Prepare_archive_settings(1);
    TArchiveDb a(0), b(1);
    // b.db was filled by an older project: T2 has id 25; T1 is listed twice (the last row counts).
    b.SetSleep([](int) { return false; });
    b.Prepare_connection();
    b.Connection().Execute(TagsAllCreateSql(b.Form())[0]);
    for (int i = 1; i <= 24; ++i) b.Connection().Execute(TagsAllInsertSql(b.Form(), "X" + std::to_string(i), "", "", ""));
    for (const char* name : {"T2", "T1", "T1"}) b.Connection().Execute(TagsAllInsertSql(b.Form(), name, "", "", ""));
    StartWriter(a);
    StartWriter(b);
    EXPECT_EQ(a.ArchiveId(1), 1);
    EXPECT_EQ(b.ArchiveId(1), 27);
    EXPECT_EQ(b.ArchiveId(2), 25);
    const std::string text = "a\\'b\\";
    Add_chg_insert(1, kQualityGood, 1.5, rtl::EncodeDateTime(2024, 3, 1, 10, 15, 31, 0));
    Add_chg_insert(2, kQualityGood, 2.5, rtl::EncodeDateTime(2024, 3, 1, 10, 15, 32, 0));
    Add_event_to_events_log("g'", "s", "o", rtl::Now(), text, "d", 1, 0);
    Drain(a);
    Drain(b);
    EXPECT_EQ(Rows(a, "SELECT id_p, val_p FROM chg_0 ORDER BY dt_p"),
              (std::vector<std::vector<std::string>>{{"1", "1.5"}, {"2", "2.5"}}));
    EXPECT_EQ(Rows(b, "SELECT id_p, val_p FROM chg_1 ORDER BY dt_p"),
              (std::vector<std::vector<std::string>>{{"27", "1.5"}, {"25", "2.5"}}));
    for (TArchiveDb* db : {&a, &b}) {
        EXPECT_EQ(Rows(*db, "SELECT group_ev, message_ev FROM events_log"),
                  (std::vector<std::vector<std::string>>{{"g'", text}}));
        EXPECT_EQ(One(*db, "SELECT message_ev FROM events_log_last"), text);
        EXPECT_EQ(LogOf(*db).find("Error"), std::string::npos) << LogOf(*db);
    }
    EXPECT_NE(Store().Archive_dbs[0].crit_sect_sqlite, Store().Archive_dbs[1].crit_sect_sqlite);
}

// SOCI reads the file name between double quotes: blanks, apostrophes and "=" are kept; "\" is "/".
TEST_F(ArchiveSqliteTest, SqliteFilesWithBlanksQuotesAndBackslashesOpen) {
    const std::filesystem::path home = home_ / "my 'arch' a=b";
    std::filesystem::create_directories(home / "sub dir");
    plat::SetHomeDir(home);
    struct Case {
        std::string name;
        std::filesystem::path file;
    };
    const Case cases[] = {{"x y's=1.db", home / "x y's=1.db"}, {"sub dir\\arch.db", home / "sub dir" / "arch.db"}};
    for (const Case& c : cases) {
        Store().Archive_dbs.clear();
        AddArchiveDb("sqlite-3", "", 0, c.name, "");
        Prepare_archive_settings(0);
        EXPECT_EQ(Store().Archive_dbs[0].Database, c.name);
        EXPECT_EQ(ArchiveSqliteFile(c.name), c.file.string());
        TArchiveDb db(0);
        StartWriter(db);
        const auto tables = db.Connection().TableNames();
        EXPECT_NE(std::find(tables.begin(), tables.end(), "tags_all"), tables.end()) << c.name;
        EXPECT_TRUE(std::filesystem::exists(c.file)) << c.file;
    }
    Store().Archive_dbs[0].Database = (home / "a\"b.db").string();
    TArchiveDb bad(0);
    bad.SetSleep([](int) { return false; });
    bad.Prepare_connection();
    EXPECT_FALSE(bad.Connection().Connected());
}

// The connection goes away before the schema sync: the sync stays pending, change rows wait for
// the ids, and the next pass reconnects, completes the sync and writes them.
TEST_F(ArchiveSqliteTest, ASyncCutByALostConnectionRunsAgainAfterTheReconnection) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    Tx2& t = AddTag("T1", false, 3, kQualityGood);
    t.archiv_to_bd = true;
    t.archiv_to_bd_on_changing = true;
    Prepare_archive_settings(0);
    TArchiveDb db(0);
    db.SetSleep([](int) { return true; });  // the reconnection waits pass at once
    db.Prepare_connection();
    db.Refresh_table_names();
    db.Archive_step(false);
    db.Connection().Close();
    db.Sync_archive_schema();
    EXPECT_TRUE(db.SchemaPending());
    Add_chg_insert(1, kQualityGood, 4.5, rtl::Now());
    db.Archive_step(false);
    EXPECT_EQ(db.RetroCount(), 1u) << "the row waits for the archive ids";
    ASSERT_TRUE(db.Writer_pass());
    EXPECT_FALSE(db.SchemaPending());
    EXPECT_EQ(db.ArchiveId(1), 1);
    Drain(db);
    EXPECT_EQ(One(db, "SELECT val_p FROM chg_0"), "4.5");
    EXPECT_EQ(db.Connection().ColumnNames("ar_1_2_1_last").size(), 2u);
    EXPECT_NE(LogOf(db).find("Восстановление соединения"), std::string::npos) << LogOf(db);
}

// A tag whose column cannot be added gets no slot in its part, so the rows of the part still run.
TEST_F(ArchiveSqliteTest, ATagWithoutItsColumnGetsNoSlot) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    AddTag("K1", false, 1, kQualityGood).archiv_to_bd = true;
    AddTag("T2", false, 2, kQualityGood).archiv_to_bd = true;
    Prepare_archive_settings(0);
    TArchiveDb db(0);
    db.SetSleep([](int) { return false; });
    db.Prepare_connection();
    // An older archive: K1's column exists, and the "_last" table is a view that takes none.
    db.Connection().Execute("CREATE TABLE ar_1_2_1 (dt_p datetime NOT NULL, K1 FLOAT)");
    db.Connection().Execute("CREATE VIEW ar_1_2_1_last AS SELECT dt_p, K1 FROM ar_1_2_1");
    StartWriter(db);
    const auto& slots = Store().Archive_dbs[0].database_tables_inf.at(1).noms_tx;
    EXPECT_NE(std::find(slots.begin(), slots.end(), 1), slots.end());
    EXPECT_EQ(std::find(slots.begin(), slots.end(), 2), slots.end());
    EXPECT_EQ(Store().Tags[2].nomer_table_zeos, 0);
    db.Build_periodic_rows(1, 1, rtl::Now());
    Drain(db);
    EXPECT_EQ(Rows(db, "SELECT K1, T2 FROM ar_1_2_1"), (std::vector<std::vector<std::string>>{{"1", "NULL"}}));
}

// The threads themselves, on the real clock: schema, change rows and periodic rows arrive.
TEST_F(ArchiveSqliteTest, TheWriterThreadsWriteChangeAndPeriodicRows) {
    rtl::SetNowSource(nullptr);
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    Tx2& t = AddTag("T1", false, 2.5, kQualityGood);
    t.archiv_to_bd = true;
    t.archiv_to_bd_on_changing = true;
    Start_archive_threads();
    ASSERT_EQ(Archive_read_count(), 1);
    const auto waitFor = [&](const std::string& sql, const std::string& want) {
        std::string got;
        auto reader = Archive_read_connection(0);
        const auto arrived = [&] {
            const auto token = reader->lock.Acquire(0);
            try {
                if (!reader->connection.Connected()) reader->connection.Open();
                const auto rows = reader->connection.Query(sql);
                got = rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
            } catch (const std::exception& e) {
                got = e.what();
            }
            reader->lock.Release(token);
            return got == want;
        };
        if (peers::WaitUntil(arrived, peers::kWaitBound, std::chrono::milliseconds(50))) return true;
        ADD_FAILURE() << sql << " gave " << got;
        return false;
    };
    ASSERT_TRUE(waitFor("SELECT COUNT(*) FROM tags_all", "1"));
    ASSERT_TRUE(waitFor("SELECT COUNT(*) FROM chg_0", "0"));
    Add_chg_insert(1, kQualityGood, 4.5, rtl::Now());
    EXPECT_TRUE(waitFor("SELECT val_p FROM chg_0 WHERE periodik_p=0", "4.5"));
    EXPECT_TRUE(waitFor("SELECT MIN(T1) FROM ar_1_2_1", "2.5"));
    Stop_archive_threads();
    EXPECT_EQ(Archive_read_count(), 0) << "the read connections end with the archive";
}

}  // namespace
}  // namespace tarvik::core::test

namespace tarvik::core::test {
namespace {

// While no writer takes them, records beyond the cap are dropped oldest first, and the take that
// follows says how many went.
TEST_F(ArchiveSqliteTest, AFullQueueDropsTheOldestRecordsAndTheNextTakeLogsHowMany) {
    TArchiveQueue queue;
    for (std::size_t i = 0; i < kArchiveQueueCap + 5; ++i)
        queue.Append(TArchiveChange{static_cast<std::int32_t>(i + 1), 192, 1.0, 46000.0});
    const auto taken = queue.TakeAll();
    ASSERT_EQ(taken.size(), kArchiveQueueCap);
    EXPECT_EQ(std::get<TArchiveChange>(taken.front()).nomer, 6);
    std::string log;
    ASSERT_TRUE(rtl::ReadTextFile(home_ / "log_service.txt", log));
    EXPECT_NE(log.find("Очередь архива переполнена, удалено старых записей: 5"), std::string::npos);
    EXPECT_TRUE(queue.TakeAll().empty());
}

}  // namespace
}  // namespace tarvik::core::test

// The batches of the archive writer on SQLite: many rows in one transaction, a connection cut in
// the middle of a batch, a statement the database refuses, and the cap that holds only while the
// database is away.
#include "core/archive/tests/archive_batch_fixture.h"

namespace tarvik::core::test {
namespace {

class ArchiveBatchSqliteTest : public ArchiveBatchFixture {};

TEST_F(ArchiveBatchSqliteTest, AConnectionClosedInTheMiddleOfABatchLosesNoRowAndWritesNoneTwice) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    TArchiveDb* writer = nullptr;
    CutTheConnectionInTheMiddleOfABatch([&](TArchiveDb& db) { writer = &db; },
                                        [&] { writer->Connection().Close(); });
}

// Rows of tag 25 go to chg_1, which does not exist: that statement is tried alone once more,
// logged and dropped; the rows before and after it are written once.
TEST_F(ArchiveBatchSqliteTest, ARefusedStatementIsLoggedAndDroppedAndTheOthersAreWrittenOnce) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    for (int n = 1; n <= 25; ++n) AddTag("T" + std::to_string(n), false, n, kQualityGood);
    Store().Tags[1].archiv_to_bd_on_changing = true;  // only chg_0 is created
    Prepare_archive_settings(0);
    TArchiveDb db(0);
    StartWriter(db);
    ASSERT_EQ(db.ArchiveId(25), 25);
    const rtl::TDateTime t = rtl::Now();
    for (const auto& [tag, value] : {std::pair{1, 1.0}, {1, 2.0}, {25, 9.0}, {1, 3.0}, {25, 8.0}, {1, 4.0}})
        Add_chg_insert(tag, kQualityGood, value, t);
    db.Archive_step(false);
    EXPECT_EQ(db.RetroCount(), 0u);
    EXPECT_EQ(Rows(db, "SELECT val_p FROM chg_0 ORDER BY val_p"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}}));
    const std::string log = LogOf(db);
    std::size_t refusals = 0;
    for (std::size_t at = log.find("script="); at != std::string::npos; at = log.find("script=", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2u) << "each refused statement is logged once\n" << log;
    EXPECT_NE(log.find("chg_1"), std::string::npos) << log;
}

// Past the cap, the minute's check empties the queue of a database that is away, and logs it; a
// database that answers keeps every record and writes it.
TEST_F(ArchiveBatchSqliteTest, TheQueueIsEmptiedPastItsCapOnlyWhileTheDatabaseIsAway) {
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    AddTag("T1", false, 0, kQualityGood).archiv_to_bd_on_changing = true;
    Prepare_archive_settings(0);
    TArchiveDb db(0);
    StartWriter(db);
    const std::size_t rows = kArchiveListCap + kArchiveBatch + 100;
    const auto queue = [&] {
        for (std::size_t i = 1; i <= rows; ++i)
            Add_chg_insert(1, kQualityGood, static_cast<double>(i), rtl::Now());
    };
    const auto nextMinute = [] { gArchiveClock = gArchiveClock.load() + 61 * rtl::kOneSecond; };

    queue();
    nextMinute();
    db.Archive_step(false);  // one batch, then the minute's check with more than the cap queued
    EXPECT_EQ(db.RetroCount(), rows - kArchiveBatch);
    Drain(db);
    EXPECT_EQ(One(db, "SELECT COUNT(DISTINCT val_p) FROM chg_0"), std::to_string(rows));
    EXPECT_EQ(LogOf(db).find("Очищен буфер"), std::string::npos) << LogOf(db);

    queue();
    TSqlTarget gone = db.Connection().Target();
    gone.error = "the database is away";
    db.Connection().SetTarget(gone);
    int waits = 0;
    db.SetSleep([&](int) { return ++waits < 2; });  // one attempt to reconnect, then the stop
    nextMinute();
    EXPECT_FALSE(db.Connect_archive_db());
    EXPECT_EQ(db.RetroCount(), 0u);
    for (const std::string& line :
         {"Подготовка к очистке буфера Retro_events_stl, т.к. он большой = " + std::to_string(rows),
          std::string("Очищен буфер Retro_events_stl, т.к. он большой = 0")})
        EXPECT_NE(LogOf(db).find(" Нет соединения. " + line), std::string::npos) << LogOf(db);
}

}  // namespace
}  // namespace tarvik::core::test

// The batches of the archive writer, on any kind of database: a connection cut in the middle of a
// batch loses no row and writes none twice.
#pragma once

#include <functional>
#include <string>

#include "core/archive/tests/archive_fixture.h"
#include "core/consumers/events_log.h"

namespace tarvik::core::test {

class ArchiveBatchFixture : public ArchiveFixture {
  protected:
    // Queues kRows change rows of one tag (values 1..kRows) and kEvents events, cuts the
    // connection with `cut` while the first batch runs, and runs passes until the queue is
    // empty: every row arrives once. The database is the only archive database of the store.
    void CutTheConnectionInTheMiddleOfABatch(const std::function<void(TArchiveDb&)>& prepare,
                                             const std::function<void()>& cut) {
        constexpr int kRows = 2500;
        constexpr int kEvents = 10;
        Tx2& t = AddTag("T1", false, 0, kQualityGood);
        t.archiv_to_bd_on_changing = true;
        ASSERT_GT(Prepare_archive_settings(0), 0);
        TArchiveDb db(0);
        StartWriter(db);
        db.SetSleep([](int) { return true; });  // the reconnection waits pass at once
        if (prepare) prepare(db);
        for (int i = 1; i <= kRows; ++i) Add_chg_insert(1, kQualityGood, i, rtl::Now());
        for (int i = 1; i <= kEvents; ++i)
            Add_event_to_events_log("g", "s", "o", rtl::Now(), "m" + std::to_string(i), "d", 1, 0);
        bool cutDone = false;
        db.SetBatchHook([&](std::size_t statement) {
            if (cutDone || statement != kArchiveBatch / 2) return;
            cutDone = true;
            cut();
        });
        for (int pass = 0; pass < 100 && (db.RetroCount() > 0 || Retro_events().Size() > 0); ++pass)
            ASSERT_TRUE(db.Writer_pass());
        ASSERT_TRUE(cutDone);
        EXPECT_EQ(db.RetroCount(), 0u);
        const std::string rows = std::to_string(kRows);
        EXPECT_EQ(
            Rows(db, "SELECT COUNT(*), COUNT(DISTINCT val_p) FROM chg_0 WHERE val_p BETWEEN 1 AND " + rows),
            (std::vector<std::vector<std::string>>{{rows, rows}}));
        EXPECT_EQ(One(db, "SELECT COUNT(*) FROM chg_0"), rows);
        for (const char* table : {"events_log", "events_log_last"})
            EXPECT_EQ(One(db, std::string("SELECT COUNT(DISTINCT message_ev) FROM ") + table +
                                  " HAVING COUNT(*) = " + std::to_string(kEvents)),
                      std::to_string(kEvents))
                << table;
        EXPECT_NE(LogOf(db).find("Восстановление соединения"), std::string::npos) << LogOf(db);
    }
};

}  // namespace tarvik::core::test

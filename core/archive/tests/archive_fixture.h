// Fixture of the archive tests: a temporary home folder, a clock the test sets, a small tag
// store, one archive database, and the scenario that every kind of database runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/archive_db.h"
#include "core/archive/archive_writers.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/archive_queue.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace tarvik::core::test {

inline std::atomic<double> gArchiveClock{0};
inline rtl::TDateTime ArchiveNow() { return gArchiveClock.load(); }

class ArchiveFixture : public ::testing::Test {
  protected:
    ArchiveFixture() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_archive_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        SetClock(2024, 3, 1, 10, 15, 30, 7);
        rtl::SetNowSource(&ArchiveNow);
        Store().Reset();
        ProjectSettings().Reset();
        Retro_events().Clear();
        ProjectSettings().Archive_enabled = true;
    }
    ~ArchiveFixture() override {
        Stop_archive_threads();
        rtl::SetNowSource(nullptr);
        Store().Reset();
        ProjectSettings().Reset();
        Retro_events().Clear();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    static void SetClock(int y, int mo, int d, int h, int mi, int s, int ms) {
        gArchiveClock = rtl::EncodeDateTime(y, mo, d, h, mi, s, ms);
    }

    // Archive database `i` with one periodic archive of 1 second (storage: main for ever,
    // "_last" 1 day) and change rows kept 30 days.
    static void AddArchiveDb(const std::string& protocol, const std::string& host, int port,
                             const std::string& database, const std::string& user) {
        TStore& st = Store();
        Tdatabase_connection_zeos db;
        db.Protocol = protocol;
        db.HostName = host;
        db.Port = port;
        db.Database = database;
        db.User = user;
        db.Time_storage_chg_tables = 30;
        db.Time_prinudit_arch = 0;  // raised to 120 s
        st.Archive_dbs.push_back(std::move(db));
        st.Archive_db_count = static_cast<std::int32_t>(st.Archive_dbs.size());
        if (st.Retro_count == 0) {
            if (st.Retro.size() < 2) st.Retro.resize(2);
            st.Retro[1].Interval_arch = 1;
            st.Retro[1].type_arch = 2;
            st.Retro[1].Time_storage = 0;
            st.Retro[1].Time_storage_last = 1;
            st.Retro_count = 1;
        }
    }

    static Tx2& AddTag(const std::string& name, bool discrete, double value, std::uint8_t quality) {
        TStore& st = Store();
        const std::int32_t n = ++st.Total;
        Tx2& t = st.Tags[n];
        t.perem = name;
        t.diskr_perem = discrete;
        t.analog_perem = !discrete;
        TTagValue v;
        v.AsFloat = value;
        v.Quality = quality;
        v.Text = rtl::FloatToStr(value);
        t.SetValue(v);
        return t;
    }

    // The first start of a writer, step by step as its thread runs it.
    static void StartWriter(TArchiveDb& db) {
        db.SetSleep([](int) { return false; });  // a lost database ends the test's waits at once
        db.Prepare_connection();
        ASSERT_TRUE(db.Connect_archive_db()) << "no connection to the archive database";
        db.Refresh_table_names();
        db.Archive_step(false);
        db.Sync_archive_schema();
    }

    // Runs passes of the writer until its lists are empty (bounded).
    static void Drain(TArchiveDb& db) {
        for (int i = 0; i < 10000 && (db.InsertCount() > 0 || db.RetroCount() > 0 || Retro_events().Size() > 0 ||
                                      db.CreateCount() > 0);
             ++i)
            db.Archive_step(false);
    }

    static std::vector<std::vector<std::string>> Rows(TArchiveDb& db, const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        for (const TSqlRow& r : db.Connection().Query(sql)) {
            std::vector<std::string> row;
            for (const auto& v : r) row.push_back(v ? *v : "NULL");
            out.push_back(std::move(row));
        }
        return out;
    }

    static std::string One(TArchiveDb& db, const std::string& sql) {
        const auto rows = Rows(db, sql);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }

    std::string LogOf(const TArchiveDb& db) const {
        std::string text;
        rtl::ReadTextFile(home_ / db.LogFileName(), text);
        return text;
    }

    // The scenario every kind of database runs: schema, a second start, change, forced and
    // periodic rows, the purge and texts with apostrophes.
    void RunScenario();

    std::filesystem::path home_;
};

inline void ArchiveFixture::RunScenario() {
    Tx2& t1 = AddTag("T1", false, 12.5, kQualityGood);
    t1.archiv_to_bd = true;
    t1.archiv_to_bd_on_changing = true;
    t1.Rus_name = "Насос 'Главный'";
    t1.Obj_Rus_Name = "Цех №1";
    t1.Pod_Group = "Под'группа\\1";
    Tx2& k1 = AddTag("K1", true, 1, kQualityGood);
    k1.archiv_to_bd_TS = true;
    Tx2& bad = AddTag("Order", false, 7, kQualityBad);  // a key word as tag name, bad quality
    bad.archiv_to_bd = true;
    Tx2& dtp = AddTag("dt_p", false, 3, kQualityGood);  // never archived
    dtp.archiv_to_bd = true;
    dtp.archiv_to_bd_on_changing = true;
    ASSERT_EQ(Prepare_archive_settings(0) > 0, true);
    EXPECT_EQ(Store().Archive_dbs[0].Time_prinudit_arch, 120);

    std::vector<std::string> tablesAfterFirst;
    {
        TArchiveDb db(0);
        StartWriter(db);
        Drain(db);
        tablesAfterFirst = db.Connection().TableNames();
        for (const char* table : {"tags_all", "events_log", "events_log_last", "ar_1_2_1", "ar_1_2_1_last", "chg_0"})
            EXPECT_NE(std::find(tablesAfterFirst.begin(), tablesAfterFirst.end(), table), tablesAfterFirst.end())
                << table;
        EXPECT_EQ(One(db, "SELECT COUNT(*) FROM tags_all"), "4");
        EXPECT_EQ(One(db, "SELECT name_rus FROM tags_all WHERE name_p='T1'"), "Насос 'Главный'");
        EXPECT_EQ(One(db, "SELECT podgroup FROM tags_all WHERE name_p='T1'"), "Под'группа\\1");
        EXPECT_EQ(t1.id_p, 1);
        EXPECT_EQ(t1.nomer_table_zeos, 1);
        EXPECT_EQ(dtp.nomer_table_zeos, 0);
        const auto columns = db.Connection().ColumnNames("ar_1_2_1");
        EXPECT_EQ(columns.size(), 4u) << "dt_p, T1, K1 and Order";
    }
    // A second start creates nothing new and changes nothing.
    Store().Archive_dbs[0].table_names1.clear();
    TArchiveDb db(0);
    StartWriter(db);
    Drain(db);
    auto tables = db.Connection().TableNames();
    std::sort(tables.begin(), tables.end());
    std::sort(tablesAfterFirst.begin(), tablesAfterFirst.end());
    EXPECT_EQ(tables, tablesAfterFirst);
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM tags_all"), "4");
    EXPECT_EQ(db.Connection().ColumnNames("ar_1_2_1_last").size(), 4u);
    EXPECT_EQ(LogOf(db).find("Error"), std::string::npos) << LogOf(db);

    // A change row as the change handler queues it.
    Add_chg_insert(1, kQualityGood, -3.25, rtl::EncodeDateTime(2024, 3, 1, 10, 15, 31, 250));
    Drain(db);
    EXPECT_EQ(Rows(db, "SELECT val_p, quality_p, periodik_p, millisec_p, dt_p FROM chg_0 WHERE periodik_p=0"),
              (std::vector<std::vector<std::string>>{{"-3.25", "192", "0", "250", "2024-03-01 10:15:31"}}));

    // One second's rows: the periodic row and, the first time, the forced change rows.
    SetClock(2024, 3, 1, 10, 20, 5, 120);
    db.Build_second_rows(rtl::Now());
    Drain(db);
    TArchiveSqlForm form = db.Form();
    const std::string cols = SqlQuoteIdent("T1", form) + ", " + SqlQuoteIdent("K1", form) + ", " +
                             SqlQuoteIdent("Order", form);
    for (const char* table : {"ar_1_2_1", "ar_1_2_1_last"})
        EXPECT_EQ(Rows(db, "SELECT dt_p, " + cols + " FROM " + table),
                  (std::vector<std::vector<std::string>>{{"2024-03-01 10:20:05", "12.5", "1", "NULL"}}))
            << table;
    EXPECT_EQ(Rows(db, "SELECT id_p, val_p, quality_p, millisec_p, dt_p FROM chg_0 WHERE periodik_p=1"),
              (std::vector<std::vector<std::string>>{{"1", "12.5", "192", "120", "2024-03-01 10:20:05"}}));
    // The next second has a periodic row but no forced rows (120 s have not passed).
    SetClock(2024, 3, 1, 10, 20, 6, 0);
    db.Build_second_rows(rtl::Now());
    Drain(db);
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM ar_1_2_1"), "2");
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM chg_0 WHERE periodik_p=1"), "1");

    // The purge: old change rows and old "_last" periods go; the main table keeps everything.
    for (const std::string& sql : std::vector<std::string>{
             "INSERT INTO chg_0 (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) VALUES "
             "('2024-01-01 00:00:00', 1, 5, 192, 0, 0)",
          "INSERT INTO ar_1_2_1 (dt_p) VALUES ('2024-02-01 00:00:00')",
          "INSERT INTO ar_1_2_1_last (dt_p) VALUES ('2024-02-01 00:00:00')"})
        db.Connection().Execute(sql);
    SetClock(2024, 3, 1, 12, 0, 0, 0);
    for (int i = 0; i < 100 && (i == 0 || db.DeleteCount() > 0); ++i) {
        gArchiveClock = gArchiveClock.load() + 61 * rtl::kOneSecond;
        db.Archive_step(true);
    }
    EXPECT_EQ(db.DeleteCount(), 0u);
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM chg_0"), "2") << "the two recent rows stay";
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM ar_1_2_1"), "3");
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM ar_1_2_1_last"), "2");
    EXPECT_NE(LogOf(db).find("Удаление старых записей"), std::string::npos);
}

}  // namespace tarvik::core::test

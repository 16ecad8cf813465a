// The archive documents without a database server: the statements each database gets, the
// time range of the query keys, the column-wise chart document, and the day-file documents
// analog and chart on files written by the history writer and on damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/consumers/history_files.h"
#include "core/project/project_settings.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"
#include "web/operators/archive_queries.h"
#include "web/operators/day_archive.h"
#include "web/operators/web_main.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

using nlohmann::json;

class ArchiveQueriesTest : public WebTest {
  protected:
    ArchiveQueriesTest() {
        auto& s = core::Store();
        s.Retro.resize(3);
        s.Retro[1] = {};
        s.Retro[1].Interval_arch = 10;
        s.Retro[1].type_arch = 2;
        s.Retro[1].Time_storage_last = 3;
        s.Retro[2] = {};
        s.Retro[2].Interval_arch = 1;
        s.Retro[2].type_arch = 1;
        s.Retro[2].Time_storage_last = 3;
        s.Retro_count = 2;
        for (const auto& [name, rus, unit, table] :
             {std::tuple{"T1", "Давление P1.2", "кПа", 1}, std::tuple{"T2", "Уровень \"Л\"", "", 1},
              std::tuple{"Order", "", "", 2}}) {
            core::Tx2& t = Tag(name, "1", false, rus);
            t.unit_of_measure = unit;
            t.nomer_table_zeos = table;
            t.id_p = table == 2 ? 45 : 3;
        }
        Group("Tseh_A", "Цех \"А\"; линия 1", {1});
    }
    static core::TArchiveSqlForm Form(const char* protocol) { return core::ArchiveSqlFormOf(protocol); }
    const rtl::TDateTime now_ = rtl::EncodeDateTime(2024, 3, 10, 12, 30, 45, 0);
};

TEST_F(ArchiveQueriesTest, RangesFollowTheKeysAndTheirDefaults) {
    const auto text = [](rtl::TDateTime t) { return rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", t); };
    struct TCase {
        const char* query;
        bool periodic;
        const char *from, *to;
    } cases[] = {
        {"", false, "2024-03-10 00:00:00", "2024-03-10 12:30:59"},
        {"", true, "2024-03-09 00:00:00", "2024-03-10 12:30:45"},
        {"p_year=2023&p_mounth=12&p_day=31&p_Hour=23&p_Min=5&p_Sec=7&p_year_to=2024&p_mounth_to=1&p_day_to=2",
         false, "2023-12-31 23:05:07", "2024-01-02 12:30:59"},
        {"p_year=x&p_mounth=&p_day=y&p_Hour=z", false, "2019-01-01 00:00:00", "2024-03-10 12:30:59"},
    };
    for (const TCase& c : cases) {
        const TArchiveRange r = Web_query_range(c.query, c.periodic, now_);
        EXPECT_EQ(text(r.from), c.from) << c.query;
        EXPECT_EQ(text(r.to), c.to) << c.query;
    }
    // Ten minutes before midnight the range ends on the next day.
    const TArchiveRange late = Web_query_range("", false, rtl::EncodeDateTime(2024, 3, 10, 23, 55, 0, 0));
    EXPECT_EQ(text(late.to), "2024-03-11 23:55:59");
    EXPECT_THROW(Web_query_range("p_day=31&p_mounth=2", false, now_), std::invalid_argument);
    EXPECT_THROW(Web_query_range("p_Hour_to=25", true, now_), std::invalid_argument);
}

TEST_F(ArchiveQueriesTest, ChangeStatementsNameTheTagsTableAndOrder) {
    const TArchiveSql q = Web_sql_chg("arch_chg_z", "rh[]=Order&rh[]=T1", -1, Form("mysql"), now_);
    EXPECT_EQ(q.tag, "Order");
    EXPECT_EQ(q.sql,
              "SELECT millisec_p, dt_p, id_p, quality_p, val_p FROM chg_2 WHERE dt_p BETWEEN '2024-03-10 00:00:00' "
              "AND '2024-03-10 12:30:59' AND id_p = 45 AND periodik_p = 0 ORDER BY dt_p, millisec_p");
    const TArchiveSql second = Web_sql_chg("chart_chg_z", "rh[]=Order&rh[]=T1", 1, Form("postgresql"), now_);
    EXPECT_EQ(second.tag, "T1");
    EXPECT_EQ(second.rus_name, "Давление P1.2");
    EXPECT_EQ(second.unit, "кПа");
    EXPECT_EQ(second.sql.find("periodik_p"), std::string::npos);
    EXPECT_TRUE(second.sql.ends_with("ORDER BY dt_p")) << second.sql;
    EXPECT_TRUE(Web_sql_chg("arch_chg_z", "rh[]=nope", -1, Form("mysql"), now_).sql.empty());
    EXPECT_TRUE(Web_sql_chg("arch_chg_z", "rh[]=T1", 3, Form("mysql"), now_).sql.empty());
}

TEST_F(ArchiveQueriesTest, EventsBindGroupAndObjectAndPickTheirTable) {
    const auto events = [&](const std::string& query) { return Web_sql_events(query, Form("sqlite-3"), now_); };
    const TArchiveSql byGroup = events("group=Tseh_A&object=all_objects");
    EXPECT_EQ(byGroup.params, std::vector<std::string>{"Цех \"А\"; линия 1"});
    EXPECT_NE(byGroup.sql.find("FROM events_log_last WHERE"), std::string::npos);
    EXPECT_NE(byGroup.sql.find("group_ev = :grp"), std::string::npos);
    EXPECT_EQ(byGroup.sql.find("линия"), std::string::npos) << "the name is bound, never pasted";
    EXPECT_EQ(events("object=T1&group=Tseh_A").params, std::vector<std::string>{"Давление P1.2"});
    EXPECT_EQ(events("object=Order").params, std::vector<std::string>{"Order"}) << "no display name";
    EXPECT_EQ(events("object=x';DROP TABLE t;--").params, std::vector<std::string>{"x';DROP TABLE t;--"});
    EXPECT_EQ(events("group=Unknown").params, std::vector<std::string>{"Unknown"});
    EXPECT_TRUE(events("").params.empty());
    EXPECT_NE(events("p_year=2024&p_mounth=1&p_day=1").sql.find("FROM events_log WHERE"), std::string::npos)
        << "70 days back";
    EXPECT_NE(events("p_year=2024&p_mounth=3&p_day=9").sql.find("FROM events_log_last WHERE"), std::string::npos);
}

TEST_F(ArchiveQueriesTest, PeriodicStatementsJoinEachDatabaseItsWay) {
    const std::string three = "rh[]=T1&rh[]=T2&rh[]=Order";
    const TArchiveSql pg = Web_sql_ar("chart_z", three, Form("postgresql"), now_);
    EXPECT_EQ(pg.sql,
              "SELECT a0.dt_p AS \"Время\", a0.\"t1\" AS \"Давление P1_2 (кПа)\", a1.\"t2\" AS \"Уровень _Л_\", "
              "a2.\"order\" AS \"Order\" FROM (SELECT dt_p, \"t1\" FROM \"ar_10_2_1_last\" WHERE dt_p BETWEEN "
              "'2024-03-09 00:00:00' AND '2024-03-10 12:30:45') a0 INNER JOIN (SELECT dt_p, \"t2\" FROM "
              "\"ar_10_2_1_last\" WHERE dt_p BETWEEN '2024-03-09 00:00:00' AND '2024-03-10 12:30:45') a1 ON a1.dt_p "
              "= a0.dt_p INNER JOIN (SELECT dt_p, \"order\" FROM \"ar_10_2_2_last\" WHERE dt_p BETWEEN "
              "'2024-03-09 00:00:00' AND '2024-03-10 12:30:45') a2 ON a2.dt_p = a0.dt_p ORDER BY a0.dt_p");
    for (const char* protocol : {"mysql", "sqlite-3"}) {
        const std::string sql = Web_sql_ar("arch_z", three + "&retro=1_1&p_day=1", Form(protocol), now_).sql;
        EXPECT_NE(sql.find(") a2 ON a1.dt_p = a0.dt_p AND a2.dt_p = a0.dt_p ORDER BY a0.dt_p"), std::string::npos)
            << sql;
        EXPECT_NE(sql.find("ar_1_1_1"), std::string::npos) << "the archive named by retro, main table: " << sql;
        EXPECT_EQ(sql.find("_last"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("(кПа)"), std::string::npos) << "arch_z labels carry no unit";
    }
    const std::string one = Web_sql_ar("arch_z", "rh[]=T2&retro=7_7", Form("mysql"), now_).sql;
    EXPECT_EQ(one, "SELECT dt_p AS `Дата/Время`, `T2` AS `Уровень _Л_` FROM `ar_10_2_1_last` WHERE dt_p BETWEEN "
                   "'2024-03-09 00:00:00' AND '2024-03-10 12:30:45' ORDER BY dt_p")
        << "an unknown retro uses the first archive";
    EXPECT_TRUE(Web_sql_ar("chart_z", "rh[]=nope", Form("mysql"), now_).sql.empty());
}

TEST_F(ArchiveQueriesTest, DatasetColumnsAreJsonWhateverTheCells) {
    core::TSqlTable t;
    t.columns = {{"Время", core::TSqlKind::DateTime}, {"A", core::TSqlKind::Floating}, {"B", core::TSqlKind::Text}};
    t.rows = {{"2024-03-10 01:02:03.500", "1.5", "2,25"}, {"2024-03-10 01:02:04", std::nullopt, "abc\"d"}};
    const std::string doc = Web_dataset_columns_json(t, "");
    ASSERT_TRUE(IsJson(doc)) << doc;
    EXPECT_EQ(json::parse(doc), json::parse(R"([["Время","10.03.2024 01:02:03","10.03.2024 01:02:04"],
        ["A",1.5,null],["B",2.25,"abc\"d"]])"));
}

// The history writer's day file of today, then the file as a test writes it.
class DayArchiveTest : public ArchiveQueriesTest {
  protected:
    std::filesystem::path TodayFile() { return core::History_day_folder(rtl::Date()) / "archiv.csv"; }
    // The text in the ANSI code page, as the history writer writes it.
    void WriteToday(const std::string& text) {
        std::filesystem::create_directories(TodayFile().parent_path());
        std::ofstream(TodayFile(), std::ios::binary | std::ios::trunc) << rtl::Utf8ToAnsi(text);
    }
    static std::string Doc(const std::string& name, const std::string& query) {
        return Web_json_document({name, query, 0, false});
    }
};

TEST_F(DayArchiveTest, TheWritersFileGivesTableAndChart) {
    for (std::int32_t n = 1; n <= core::Store().Total; ++n) core::Store().Tags[n].Arch_Interval = n < 3;
    core::Write_history_periodic();
    SetTagValue(core::Store().Tags[1], "2.345");
    core::Write_history_periodic();
    const json table = json::parse(Doc("analog", ""));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1]["Давление P1_2"], "2.35");
    EXPECT_EQ(table[0]["Давление P1_2"], "1.00");

    const std::string text = Doc("chart", "rh[]=T1&rh[]=Order");  // Order has no column
    ASSERT_TRUE(IsJson(text)) << text;
    const json chart = json::parse(text);
    ASSERT_EQ(chart["data"]["datasets"].size(), 1u);
    EXPECT_EQ(chart["data"]["datasets"][0]["data"], json::parse(R"([1.0, 2.35])"));
    EXPECT_EQ(chart["data"]["datasets"][0]["label"], "Давление P1.2");
    EXPECT_EQ(chart["data"]["labels"].size(), 2u);
    EXPECT_EQ(chart["options"]["title"]["text"], "График за " + rtl::FormatDateTime("dd.mm.yyyy", rtl::Date()));
    EXPECT_EQ(chart["options"]["scales"]["xAxes"][0]["scaleLabel"]["labelString"], "Время");
    EXPECT_TRUE(Doc("analog", "p_year=2001").empty()) << "no file: 404";
    EXPECT_THROW(Doc("analog", "p_day=31&p_mounth=2"), std::invalid_argument);
}

constexpr char kBinary[] = "\"Время\";\"Давление P1.2\";\r\n\x01\x02\"\\;\xff\x00;\r\n10:00:01;3;";

TEST_F(DayArchiveTest, DamagedFilesStillGiveJson) {
    struct TCase {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"header without quotes", "Время;Давление P1.2;\r\n10:00:00;1;\r\n10:00:01;2;\r\n"},
        {"binary bytes", std::string(kBinary, sizeof kBinary - 1)},
        {"rows longer than the header", "\"Время\";\"Давление P1.2\";\r\n10:00:00;1;2;3;4;\r\n10:00:01;;\r\n"},
        {"a row shorter than the header", "\"Время\";\"Давление P1.2\";\"x\";\r\n10:00:00;\r\n10:00:01;5;\r\n"},
    };
    for (const TCase& c : cases) {
        WriteToday(c.bytes);
        for (const char* name : {"analog", "chart"}) {
            const std::string doc = Doc(name, "rh[]=T1&rh[]=T2");
            EXPECT_TRUE(IsJson(doc)) << c.what << " " << name << ":\n" << doc;
        }
    }
    WriteToday("\"Время\";\"Давление P1.2\";\r\n10:00:00;1;2;3;4;\r\n");
    const json chart = json::parse(Doc("chart", "rh[]=T1"));
    ASSERT_EQ(chart["data"]["datasets"].size(), 1u) << chart;
    EXPECT_EQ(chart["data"]["datasets"][0]["data"], json::parse("[1.0]")) << "cells beyond the header are ignored";
    WriteToday("Время;\r\n10:00:00;1;\r\n");
    EXPECT_EQ(json::parse(Doc("analog", "")), json::parse("[{}]")) << "no columns: empty objects";
    WriteToday("\"Время\";\r\n");
    EXPECT_TRUE(Doc("analog", "").empty()) << "fewer than two lines: 404";
}

TEST_F(ArchiveQueriesTest, WithoutAnArchiveTheDocumentsAreNotFound) {
    for (const char* name : {"arch_z", "arch_ev", "chart_z", "arch_chg_z", "chart_chg_z", "chart_chg_all"})
        EXPECT_TRUE(Web_json_document({name, "rh[]=T1", 0, false}).empty()) << name;
    core::ProjectSettings().Chart_zoom = true;
    EXPECT_EQ(Web_json_document({"grafik_prop", "", 0, false}), "{ \"grafik_zoom\":\"true\"}\r\n");
}

}  // namespace
}  // namespace tarvik::web::test

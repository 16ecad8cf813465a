// tarviksrv with its archive in SQLite, PostgreSQL and MariaDB: tags changed through
// /control.php come back in the change, chart, periodic and event documents of the operators'
// web server, read on the archive's read connections while the writer threads write; the
// periodic file history gives analog.json and chart.json; bad queries get the error line with
// status 500; a stopped PostgreSQL gives 404 and the documents answer again after its restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/archive_sql.h"
#include "platform/rtl/datetime.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::e2e {
namespace {

using nlohmann::json;

const std::string kGroupName = "Цех \"А\"; линия 1";

struct TAnswer {
    int status = 0;
    std::string body;
};

class ArchiveDocumentsDaemonTest : public ::testing::Test {
  protected:
    void WriteHome(core::Tdatabase_connection_zeos db) {
        core::TStore& store = core::Store();
        store.Reset();
        core::ProjectSettings().Reset();
        struct TTagSpec {
            const char *name, *rus, *unit;
            bool periodic;
        };
        for (const TTagSpec& s : {TTagSpec{"T1", "Давление", "кПа", true}, TTagSpec{"T2", "Уровень", "", true},
                                  TTagSpec{"T3", "Расход", "", true}, TTagSpec{"T4", "Без архива", "", false}}) {
            core::Tx2& t = store.Tags[++store.Total];
            t.perem = s.name;
            t.Rus_name = s.rus;
            t.unit_of_measure = s.unit;
            t.slot = core::kSlotInternal;
            t.analog_perem = true;
            t.Text = "0";
            t.Obj_Rus_Name = kGroupName;
            t.archiv_to_bd_on_changing = s.periodic;
            t.archiv_to_bd = s.periodic;
            t.Arch_Interval = s.periodic;
        }
        store.Archive_dbs = {std::move(db)};
        store.Archive_db_count = 1;
        store.Retro.resize(2);
        store.Retro[1].Interval_arch = 1;
        store.Retro[1].type_arch = 2;
        store.Retro[1].Time_storage = 0;
        store.Retro[1].Time_storage_last = 1;
        store.Retro_count = 1;
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Archive_enabled = true;
        ps.File_history_unit = 0;
        ps.File_history_period = 1;
        ps.Chart_zoom = true;
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort_;
        ps.Diag_web_port = peers::FreeLoopbackPort();
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        store.Reset();
        ps.Reset();
        ASSERT_TRUE(written);
    }

    TAnswer Get(const std::string& target) const {
        httplib::Client client = peers::LoopbackClient(webPort_);
        const auto reply = client.Get(target);
        return reply ? TAnswer{reply->status, reply->body} : TAnswer{};
    }
    // The document parsed, or a discarded value when it is not there or not JSON.
    json Doc(const std::string& target) const {
        const TAnswer a = Get(target);
        return a.status == 200 ? json::parse(a.body, nullptr, false) : json(json::value_t::discarded);
    }
    // Waits until the document satisfies `done`; the last document.
    template <class Done>
    json WaitDoc(const std::string& target, Done&& done) const {
        json doc;
        peers::WaitUntil([&] { return doc = Doc(target), !doc.is_discarded() && done(doc); }, peers::kWaitBound,
                         std::chrono::milliseconds(200));
        return doc;
    }

    void RunScenario(const core::Tdatabase_connection_zeos& db);

    const TTestHome home_{"archdocs"};  // first member: outlives the server in it
    const int webPort_ = peers::FreeLoopbackPort();
    std::unique_ptr<TDaemon> daemon_;
};

std::vector<std::string> Column(const json& rows, const char* key) {
    std::vector<std::string> out;
    if (!rows.is_array()) return out;
    for (const json& r : rows) out.push_back(r.is_object() ? r.value(key, std::string("<none>")) : "<none>");
    return out;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void ArchiveDocumentsDaemonTest::RunScenario(const core::Tdatabase_connection_zeos& db) {
    const core::TArchiveSqlForm form = core::ArchiveSqlFormOf(db.Protocol);
    WriteHome(db);
    if (HasFatalFailure()) return;
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    // Changes reach the archive once the writer has made its tables; a tag's first value after
    // the start is its initial state, not a change.
    int warm = 0;
    ASSERT_TRUE(peers::WaitUntil(
        [&] {
            ++warm;
            for (const char* tag : {"T1", "T2", "T3"}) PostCommand(webPort_, tag, std::to_string(warm));
            return !Column(Doc("/arch_chg_z.json?rh[]=T2"), "Значение").empty();
        },
        peers::kWaitBound, std::chrono::milliseconds(500)))
        << Get("/arch_chg_z.json?rh[]=T2").body;
    for (const auto& [tag, value] : {std::pair{"T1", "1.5"}, std::pair{"T2", "2.5"}, std::pair{"T3", "3.5"}}) {
        ASSERT_EQ(PostCommand(webPort_, tag, value), 200);
        ASSERT_EQ(WaitForTexts(webPort_, {{tag, value}}), "");
    }
    ASSERT_EQ(PostCommand(webPort_, "T1", "4.25"), 200);

    // Today's changes of T1 in time order; each time's fraction is the row's millisec_p.
    const json changes = WaitDoc("/arch_chg_z.json?rh[]=T1", [](const json& d) {
        return Contains(Column(d, "Значение"), "4.25");
    });
    ASSERT_TRUE(changes.is_array()) << changes;
    const std::vector<std::string> values = Column(changes, "Значение");
    const auto first = std::find(values.begin(), values.end(), "1.50");
    ASSERT_NE(first, values.end()) << changes;
    EXPECT_LT(first - values.begin(), std::find(values.begin(), values.end(), "4.25") - values.begin());
    core::TSqlConnection direct(core::ArchiveSqlTarget(db));
    direct.Open();
    const auto one = [&](const std::string& sql) {
        const auto rows = direct.Query(sql);
        return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
    };
    const int id = std::stoi(one("SELECT id_p FROM tags_all WHERE name_p = 'T1'"));
    std::vector<std::string> millis;
    for (const auto& r : direct.Query("SELECT millisec_p FROM " + core::ChgTableName(id) + " WHERE id_p = " +
                                      std::to_string(id) + " AND periodik_p = 0 ORDER BY dt_p, millisec_p")) {
        const int ms = std::stoi(r[0].value_or("0"));
        millis.push_back((ms < 10 ? "00" : ms < 100 ? "0" : "") + std::to_string(ms));
    }
    std::vector<std::string> times = Column(changes, "Время");
    ASSERT_EQ(times.size(), millis.size()) << changes;
    for (std::size_t i = 0; i < times.size(); ++i) {
        ASSERT_EQ(times[i].size(), 23u) << times[i];
        EXPECT_EQ(times[i].substr(20), millis[i]) << "row " << i << " " << changes;
        if (i > 0) {
            const auto key = [](const std::string& t) { return t.substr(6, 4) + t.substr(3, 2) + t.substr(0, 2) + t.substr(11); };
            EXPECT_LE(key(times[i - 1]), key(times[i])) << changes;
        }
    }

    // A change of bad quality: "null", or empty with p_null=empty.
    direct.Execute(core::ChgInsertSql(form, id, 0, 9, rtl::Now(), 0));
    EXPECT_EQ(Column(Doc("/arch_chg_z.json?rh[]=T1"), "Значение").back(), "null");
    EXPECT_EQ(Column(Doc("/arch_chg_z.json?rh[]=T1&p_null=empty"), "Значение").back(), "");

    // The periodic tables of three tags joined on dt_p, as chart columns of equal length.
    const json chart = WaitDoc("/chart_z.json?rh[]=T1&rh[]=T2&rh[]=T3", [](const json& d) {
        return d.size() == 4 && d[1].size() > 1 && d[1].back() == 4.25;
    });
    ASSERT_EQ(chart.size(), 4u) << chart;
    EXPECT_EQ(chart[0][0], "Время");
    EXPECT_EQ(chart[1][0], "Давление (кПа)");
    EXPECT_EQ(chart[3][0], "Расход");
    EXPECT_EQ(chart[1].size(), chart[3].size());
    EXPECT_EQ(chart[3].back(), 3.5);
    EXPECT_EQ(Doc("/arch_z.json?rh[]=T1&retro=9_9").at(0), Doc("/arch_z.json?rh[]=T1").at(0))
        << "an archive that is not configured: the first";

    const json all = Doc("/chart_chg_all.json?rh[]=T1&rh[]=T2");
    ASSERT_EQ(all.size(), 2u) << all;
    EXPECT_EQ(all[0]["name_en"], "T1");
    EXPECT_EQ(all[0]["name_ru"], "Давление (кПа)");
    EXPECT_EQ(all[1]["name_ru_clear"], "Уровень");
    EXPECT_TRUE(Contains(Column(all[0]["data"], "val_p"), "4.250")) << all;
    EXPECT_TRUE(Contains(Column(all[0]["data"], "val_p"), "null")) << "the bad row";
    EXPECT_EQ(Column(all[1]["data"], "val_p").back(), "2.500");

    // Events of the group whose display name holds a quote and a semicolon, bound as parameters.
    std::string groupId;
    for (const json& g : Doc("/grouplist.json"))
        if (g.value("rusname", "") == kGroupName) groupId = g.value("name", "");
    ASSERT_FALSE(groupId.empty());
    const json events = WaitDoc("/arch_ev.json?group=" + groupId, [](const json& d) { return d.size() >= 4; });
    ASSERT_GE(events.size(), 4u) << events;
    // Text cells lose their double quotes, as the documents always wrote them.
    for (const std::string& g : Column(events, "group_ev")) EXPECT_EQ(Trimmed(g), "Цех А; линия 1");
    EXPECT_EQ(Doc("/arch_ev.json?group=nogroup").size(), 0u);
    // A range starting 70 days back reads events_log.
    const rtl::TDateTime old = rtl::Now() - 69;
    direct.Execute("INSERT INTO events_log (millisec_p, dt_p, group_ev, object_ev, message_ev, importance, value_ev) "
                   "VALUES (5, " +
                   core::SqlQuoteValue(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", old), form) + ", " +
                   core::SqlQuoteValue(kGroupName, form) + ", 'T1', 'старое событие', 1, 0)");
    int oy, om, od;
    rtl::DecodeDate(rtl::Now() - 70, oy, om, od);
    const json oldEvents = Doc("/arch_ev.json?group=" + groupId + "&p_year=" + std::to_string(oy) +
                               "&p_mounth=" + std::to_string(om) + "&p_day=" + std::to_string(od));
    ASSERT_FALSE(oldEvents.empty()) << oldEvents;
    EXPECT_EQ(Trimmed(oldEvents[0].value("message_ev", "")), "старое событие");
    EXPECT_EQ(oldEvents[0].value("dt_p", "").substr(19), ".005");

    // The periodic file history of today.
    const json analog = WaitDoc("/analog.json", [](const json& d) { return d.size() >= 2; });
    ASSERT_GE(analog.size(), 2u);
    EXPECT_EQ(analog.back().value("Давление", ""), "4.25");
    const json day = Doc("/chart.json?rh[]=T1&rh[]=T3");
    ASSERT_EQ(day["data"]["datasets"].size(), 2u) << day;
    EXPECT_GE(day["data"]["labels"].size(), analog.size());
    EXPECT_EQ(Doc("/grafik_prop.json"), json::parse(R"({"grafik_zoom":"true"})"));

    // Bad queries: a day that does not exist, a failing statement, 200 items.
    for (const char* target : {"/arch_chg_z.json?rh[]=T1&p_day=31&p_mounth=2", "/arch_z.json?rh[]=T4"}) {
        const TAnswer a = Get(target);
        EXPECT_EQ(a.status, 500) << target;
        EXPECT_NE(a.body.find("   Error = "), std::string::npos) << a.body;
        EXPECT_NE(a.body.find(". SQL Query = "), std::string::npos) << a.body;
    }
    std::string many = "/chart_chg_all.json?";
    for (int i = 0; i < 200; ++i) many += "rh[]=T2&";
    EXPECT_EQ(Doc(many).size(), 101u);
    EXPECT_TRUE(daemon_->Running());
}

TEST_F(ArchiveDocumentsDaemonTest, Sqlite) {
    core::Tdatabase_connection_zeos db;
    db.Protocol = "sqlite-3";
    db.Database = (home_ / "archive.db").string();
    RunScenario(db);
    EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(ArchiveDocumentsDaemonTest, MariaDb) {
    peers::TMariaDbServer my;
    ASSERT_TRUE(my.Ok()) << my.Error();
    core::Tdatabase_connection_zeos db;
    db.Protocol = "mysql";
    db.HostName = my.Host();
    db.Port = my.Port();
    db.Database = my.Database();
    db.User = my.User();
    RunScenario(db);
    EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(ArchiveDocumentsDaemonTest, PostgresqlAndItsRestart) {
    peers::TPgServer pg;
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    core::Tdatabase_connection_zeos db;
    db.Protocol = "postgresql";
    db.HostName = pg.Host();
    db.Port = pg.Port();
    db.Database = pg.Database();
    db.User = pg.User();
    RunScenario(db);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pg.Stop());
    EXPECT_EQ(Get("/arch_chg_z.json?rh[]=T1").status, 404);
    ASSERT_TRUE(pg.Start()) << pg.Error();
    EXPECT_TRUE(peers::WaitUntil([&] { return Get("/arch_chg_z.json?rh[]=T1").status == 200; }, peers::kWaitBound,
                                 std::chrono::milliseconds(200)))
        << "the documents answer again";
    EXPECT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e

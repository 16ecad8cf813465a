// Operator commands and settings requests over HTTP on loopback, with the service's main loop
// running an alarm update meanwhile: commands with their journal lines and events rows (in an
// SQLite archive), toggles, acknowledgement of a scheme, each setting column of /newparam.php,
// the save of main.gpr and the two network settings files.
#include "web/operators/operator_commands.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/archive/archive_db.h"
#include "core/archive/archive_writers.h"
#include "core/project/project_file.h"
#include "core/service/service.h"
#include "core/service/shell_calls.h"
#include "core/values/source_path.h"
#include "platform/mainloop.h"
#include "tests/peers/loopback_http.h"
#include "web/operators/web_main.h"
#include "web/tests/golden.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

namespace fs = std::filesystem;
using core::Tx2;
using TRows = std::vector<std::vector<std::string>>;

class OperatorCommandsTest : public WebTest {
  protected:
    OperatorCommandsTest() {
        Users();
        core::TServices services;
        services.web = &web_;
        core::SetServices(services);
    }
    ~OperatorCommandsTest() override {
        StopServer();
        StopLoop();
        archive_.reset();
        core::ResetServices();
    }

    // The server starts at the first request, once the test has set the store up: its
    // connection threads begin after that. A test that changes the store the connection threads
    // read (the users) stops the server first; the join orders the change after their reads.
    void StopServer() { server_.Stop(); }
    int Port() { return server_.Start(); }

    // The main loop runs the alarm update every millisecond, as the one-second work does.
    // The server runs the loop already when it was started first.
    void StartLoop() {
        const auto timer = [this] { alarm_update_.emplace(loop_, 1, [] { core::Update_Alarms(); }); };
        if (loop_.Running()) {
            loop_.Synchronize(timer);
            return;
        }
        timer();
        loop_thread_ = std::thread([this] { loop_.Run(); });
        peers::WaitUntil([this] { return loop_.Running(); }, peers::kWaitBound, std::chrono::milliseconds(1));
    }
    void StopLoop() {
        if (!loop_thread_.joinable()) {
            if (loop_.Running()) loop_.Synchronize([this] { alarm_update_.reset(); });
            return;
        }
        loop_.Stop();
        loop_thread_.join();
        alarm_update_.reset();
    }

    // User 1 "op"/"pw" (Смена 1) with the rights given as letters (c control, a acknowledge,
    // s settings); user 2 "op2"/"pw" with every right and no comment.
    void Users(const std::string& rights = "cas") {
        StopServer();
        auto& s = core::Store();
        s.Users.assign(3, {});
        s.User_count = 2;
        s.Users[1] = UserWithRights("op", "pw", "Смена 1", rights);
        s.Users[2] = UserWithRights("op2", "pw", "", "cas");
    }

    httplib::Result Post(const std::string& target, const std::string& body = "",
                         const std::string& user = "op", const char* type = "text/plain") {
        httplib::Client client = peers::LoopbackClient(Port(), 30);
        client.set_url_encode(false);  // the raw query as a browser sends it
        client.set_basic_auth(user.c_str(), "pw");
        return client.Post(target.c_str(), body, type);
    }
    static int Status(const httplib::Result& r) { return r ? r->status : -1; }

    // Archived analogue T1 (group Насосная, display name Насос 1) and discrete T2 (value 0),
    // both with the day journal; T3 with the value "???".
    void CommandTags() {
        Tx2& t1 = Tag("T1", "0", false, "Насос 1");
        t1.analog_perem = true;
        t1.Obj_Rus_Name = "Насосная";
        t1.Pod_Group = "Линия 'А'";
        t1.archiv_to_bd_on_changing = true;
        t1.Arch_Ghurnal = true;
        Tx2& t2 = Tag("T2", "0", true, "Задвижка");
        t2.Obj_Rus_Name = "Насосная";
        t2.archiv_to_bd = true;
        t2.Arch_Ghurnal = true;
        Tag("T3", "???", true, "Клапан").Arch_Ghurnal = true;
    }

    // An SQLite archive database in the home folder with its schema made, as its writer
    // starts.
    void StartArchive() {
        core::ProjectSettings().Archive_enabled = true;
        auto& s = core::Store();
        s.Archive_dbs.resize(1);
        s.Archive_db_count = 1;
        s.Archive_dbs[0].Protocol = "sqlite-3";
        s.Archive_dbs[0].Database = "archive.db";
        ASSERT_GT(core::Prepare_archive_settings(0), 0);
        archive_.emplace(0);
        archive_->SetSleep([](int) { return false; });
        archive_->Prepare_connection();
        ASSERT_TRUE(archive_->Connect_archive_db());
        archive_->Refresh_table_names();
        archive_->Archive_step(false);
        archive_->Sync_archive_schema();
        Drain();
    }
    void Drain() {
        for (int i = 0; i < 10000 && (archive_->InsertCount() > 0 || archive_->RetroCount() > 0 ||
                                      core::Retro_events().Size() > 0 || archive_->CreateCount() > 0);
             ++i)
            archive_->Archive_step(false);
    }
    TRows Rows(const std::string& sql) {
        Drain();
        TRows out;
        for (const core::TSqlRow& r : archive_->Connection().Query(sql)) {
            std::vector<std::string> row;
            for (const auto& v : r) row.push_back(v ? *v : "NULL");
            out.push_back(std::move(row));
        }
        return out;
    }
    // The operators' command rows of events_log.
    TRows CommandRows() {
        return Rows(
            "SELECT group_ev, sub_group_ev, object_ev, message_ev, disp_ev, value_ev FROM events_log "
            "WHERE importance = 100 ORDER BY rowid");
    }

    std::vector<std::string> Journal() { return Lines("history/2024/03/01/reg.txt"); }
    static std::string Text(std::int32_t n) { return core::Store().Tags[n].GetText(); }

    TWebMain web_;
    plat::TMainLoop loop_;
    std::optional<plat::TTimer> alarm_update_;
    std::thread loop_thread_;
    core::TShellCalls calls_;
    core::Ttarvikscada service_{loop_, calls_};
    std::optional<core::TArchiveDb> archive_;
    peers::TLoopbackServer server_{service_.IdHTTPServer_main()};
};

TEST_F(OperatorCommandsTest, CurlCommandReachesTheTagWithItsJournalLineAndEventsRow) {
    CommandTags();
    StartArchive();
    const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/control.php";
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' -u op:pw --data-binary 'T1&1' " + url;
    FILE* curl = ::popen(command.c_str(), "r");
    ASSERT_NE(curl, nullptr);
    char status[16] = {};
    const std::size_t got = std::fread(status, 1, sizeof status - 1, curl);
    ASSERT_FALSE(::pclose(curl) != 0 && got == 0) << "the curl program is needed (scripts/install-deps.sh)";
    EXPECT_STREQ(status, "200");

    EXPECT_EQ(Text(1), "1");
    ASSERT_FALSE(Journal().empty());
    EXPECT_EQ(Journal()[0], "10:15:30 Насосная Насос 1 Команда Включить");
    // An analogue tag's command is a value entry: two blanks before the operator's name.
    EXPECT_EQ(CommandRows(),
              (TRows{{"Насосная", "Линия 'А'", "Насос 1", "Ввод значения 1  (Смена 1)", "Смена 1", "0"}}));
    EXPECT_EQ(Rows("SELECT message_ev FROM events_log_last WHERE importance = 100"),
              (TRows{{"Ввод значения 1  (Смена 1)"}}));
}

TEST_F(OperatorCommandsTest, AValueWithQuotesAndSemicolonsArrivesAsTextAndChangesNoStatement) {
    CommandTags();
    StartArchive();
    const std::string value = "5'); DROP TABLE events_log; --\\' \"x\";";
    ASSERT_EQ(Status(Post("/control.php", "T1&" + value)), 200);
    EXPECT_EQ(Text(1), value);
    EXPECT_EQ(CommandRows(), (TRows{{"Насосная", "Линия 'А'", "Насос 1",
                                     "Ввод значения " + value + "  (Смена 1)", "Смена 1", "0"}}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM events_log_last"), (TRows{{"1"}}));
    EXPECT_TRUE(Journal().empty()) << "only 1 and 0 are journal commands";

    // A NUL byte, which would cut the statement short, is left out of the row.
    archive_->Connection().Execute("DELETE FROM events_log");
    ASSERT_EQ(Status(Post("/control.php", std::string("T1&a\0b", 6))), 200);
    EXPECT_EQ(Text(1), std::string("a\0b", 3));
    EXPECT_EQ(CommandRows(),
              (TRows{{"Насосная", "Линия 'А'", "Насос 1", "Ввод значения ab  (Смена 1)", "Смена 1", "0"}}));
}

TEST_F(OperatorCommandsTest, CommandsAndTogglesAsTheOperatorSendsThem) {
    CommandTags();
    StartArchive();
    struct TCase {
        const char* path;
        std::string body;
        const char* user;
        std::string t1, t2, t3;  // values afterwards
        std::vector<std::string> journal;
        TRows rows;  // message and operator of the command rows
    };
    const std::string on = "10:15:30 Насосная Задвижка Команда Включить";
    const std::string off = "10:15:30 Насосная Задвижка Команда Отключить";
    const TCase cases[] = {
        {"/control.php", "&1", "op", "0", "0", "???", {}, {}},
        {"/control.php", "T2", "op", "0", "0", "???", {}, {}},
        {"/control.php", "T2&1", "op", "0", "1", "???", {on}, {{"Команда Включить (Смена 1)", "Смена 1"}}},
        {"/control.php", "T2&0", "op2", "0", "0", "???", {off}, {{"Команда Отключить", ""}}},
        {"control.php", "T1&2.5&x", "op2", "2.5&x", "0", "???", {}, {{"Ввод значения 2.5&x ", ""}}},
        {"/control.php", "Nope&1", "op", "0", "0", "???", {}, {}},
        // A tag without the archive flags gets a journal line and no row.
        {"/control.php", "T3&1", "op", "0", "0", "1", {"10:15:30  Клапан Команда Включить"}, {}},
        {"/recontrol.php", "T2", "op", "0", "1", "???", {on}, {{"Команда Включить (Смена 1)", "Смена 1"}}},
        {"/recontrol.php", "T3", "op", "0", "0", "???", {}, {}},
        {"/recontrol.php", "Nope", "op", "0", "0", "???", {}, {}},
        {"recontrol.php",
         "T1",
         "op",
         "1",
         "0",
         "???",
         {"10:15:30 Насосная Насос 1 Команда Включить"},
         {{"Команда Включить (Смена 1)", "Смена 1"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        for (std::int32_t n = 1; n <= 3; ++n) SetTagValue(core::Store().Tags[n], n == 3 ? "???" : "0");
        core::Store().Prev_texts.assign(core::Store().Prev_texts.size(), "");
        fs::remove_all(home_ / "history");
        archive_->Connection().Execute("DELETE FROM events_log");
        ASSERT_EQ(Status(Post(c.path, c.body, c.user)), 200);
        EXPECT_EQ(Text(1), c.t1);
        EXPECT_EQ(Text(2), c.t2);
        EXPECT_EQ(Text(3), c.t3);
        EXPECT_EQ(Journal(), c.journal);
        TRows rows;
        for (const auto& r : CommandRows()) rows.push_back({r[3], r[4]});
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(OperatorCommandsTest, WithoutTheControlRightNothingIsSent) {
    CommandTags();
    Users("as");
    EXPECT_EQ(Status(Post("/control.php", "T2&1")), 200);
    EXPECT_EQ(Status(Post("/recontrol.php", "T2")), 200);
    EXPECT_EQ(Text(2), "0");
    EXPECT_TRUE(Journal().empty());
}

TEST_F(OperatorCommandsTest, SchemeAcknowledgementReadsTheBodyAsANumber) {
    Tag("K1", "1", true).Need_kvitir = true;
    auto& s = core::Store();
    s.Schemes.resize(2);
    s.Scheme_count = 1;
    s.Schemes[1].tx_a = {0, 1};
    s.Schemes[1].Kol_tx_a = 1;
    EXPECT_EQ(Status(Post("/kvitirts.php", "x1")), 200);
    EXPECT_TRUE(s.Tags[1].Need_kvitir);
    EXPECT_EQ(Status(Post("/kvitirts.php", "1")), 200);
    EXPECT_FALSE(s.Tags[1].Need_kvitir);
}

// --- /newparam.php

TEST_F(OperatorCommandsTest, EachSettingColumnHasItsEffect) {
    StartLoop();  // the change is made on the main loop, between two alarm updates
    Tx2& analog = Tag("A1", "5");
    analog.analog_perem = true;
    analog.importance = 1;
    Tx2& discrete = Tag("D1", "0", true);
    discrete.drebezg.permiss_Count_of_operation = 3;
    discrete.drebezg.Second = 0;

    using TRead = std::function<std::string(const Tx2&)>;
    const auto num = [](double v) { return rtl::FloatToStr(v); };
    const auto slot = [num](const Tx2& t) {
        return std::string(t.Is_control_Diapazon ? "watched" : "not watched") + " slot " +
               num(t.Nomer_Alarm) + " of " + num(core::Store().Current_alarm_count);
    };
    struct TCase {
        std::string query;  // after "id=<n>&perem=<name>&"
        std::int32_t tag;
        TRead read;
        std::string expected;
    };
    const TCase cases[] = {
        {"Column=formula&newValue=%22ABC%22", 1, [](const Tx2& t) { return t.Formula + "|" + t.ItemName; },
         "\"ABC\"|\"ABC\""},
        {"Column=formula&newValue=x*2+1", 1, [](const Tx2& t) { return t.Formula; }, "x*2+1"},
        {"Column=LoLoLevel&newValue=0", 1, [&](const Tx2& t) { return num(t.LoLoLevel) + " " + slot(t); },
         "0 not watched slot 0 of 0"},
        {"Column=HiLevel&newValue=80", 1, [&](const Tx2& t) { return num(t.HiLevel) + " " + slot(t); },
         "80 watched slot 1 of 1"},
        {"Column=HiHiLevel&newValue=95.5", 1, [&](const Tx2& t) { return num(t.HiHiLevel) + " " + slot(t); },
         "95.5 watched slot 1 of 1"},
        {"Column=LoLevel&newValue=abc", 2, [&](const Tx2& t) { return num(t.LoLevel) + " " + slot(t); },
         "0 watched slot 2 of 2"},
        {"Column=Aperture&newValue=0.25", 1, [&](const Tx2& t) { return num(t.Apertura); }, "0.25"},
        {"Column=Aperture&newValue=1,5", 1, [&](const Tx2& t) { return num(t.Apertura); }, "0"},
        // An analogue tag: an average of one point per 10 s, the window raised to 10 s.
        {"Column=Drebezg_sec&newValue=5", 1,
         [&](const Tx2& t) {
             return num(t.drebezg.Second) + " avg " + num(t.tx_avg.is_avg) + " points " +
                    num(t.tx_avg.count_of_points) + " vals " + num(static_cast<double>(t.tx_avg.vals.size()));
         },
         "10 avg 1 points 1 vals 3"},
        {"Column=Drebezg_sec&newValue=35", 1,
         [&](const Tx2& t) { return num(t.drebezg.Second) + " points " + num(t.tx_avg.count_of_points); },
         "35 points 3"},
        {"Column=Drebezg_sec&newValue=x", 1,
         [&](const Tx2& t) { return num(t.drebezg.Second) + " avg " + num(t.tx_avg.is_avg); }, "0 avg 0"},
        // A discrete tag: debounce on once both settings are above 0.
        {"Column=Drebezg_sec&newValue=5", 2,
         [&](const Tx2& t) {
             return num(t.drebezg.Second) + " debounce " + num(t.drebezg.is_control_drebezg);
         },
         "5 debounce 1"},
        {"Column=Drebezg_count&newValue=0", 2,
         [&](const Tx2& t) {
             return num(t.drebezg.permiss_Count_of_operation) + " debounce " +
                    num(t.drebezg.is_control_drebezg);
         },
         "0 debounce 0"},
        {"Column=group_p&newValue=%D0%9D%D0%B0%D1%81%D0%BE%D1%81%D0%BD%D0%B0%D1%8F+2", 1,
         [](const Tx2& t) { return t.Obj_Rus_Name; }, "Насосная 2"},
        {"Column=unit_of_measure&newValue=%C2%B0C", 1, [](const Tx2& t) { return t.unit_of_measure; }, "°C"},
        {"Column=importance&newValue=3", 1, [&](const Tx2& t) { return num(t.importance); }, "3"},
        {"Column=importance&newValue=high", 1, [&](const Tx2& t) { return num(t.importance); }, "3"},
        {"Column=format&newValue=0.00", 1,
         [&](const Tx2& t) { return t.format_v + " " + num(t.is_format_v); }, "0.00 1"},
        {"Column=format&newValue=", 1, [&](const Tx2& t) { return t.format_v + "." + num(t.is_format_v); },
         ".0"},
        {"Column=Unknown&newValue=1", 1, [](const Tx2& t) { return t.Formula; }, "x*2+1"},
    };
    for (const TCase& c : cases) {
        const Tx2& tag = core::Store().Tags[c.tag];
        const std::string query = "id=" + std::to_string(c.tag) + "&perem=" + tag.perem.Get() + "&" + c.query;
        SCOPED_TRACE(query);
        ASSERT_EQ(Status(Post("/newparam.php?" + query)), 202);
        EXPECT_EQ(c.read(tag), c.expected);
    }
    EXPECT_EQ(core::Store().Current_alarms[1].nomer_tx, 1);
    EXPECT_EQ(core::Store().Current_alarms[2].nomer_tx, 2);
}

// The request waits for the tag's lock on its own thread: the main loop's timers go on meanwhile,
// and the setting is made once the lock is free.
TEST_F(OperatorCommandsTest, ASettingWaitsForTheTagsLockWithoutStoppingTheMainLoop) {
    Tx2& tag = Tag("A1", "5");
    tag.HiLevel = 7;
    std::atomic<int> ticks{0};
    plat::TTimer counter(loop_, 1, [&] { ++ticks; });
    StartLoop();
    Port();
    const plat::TLeaseLock::TToken lease = tag.section_tx.Acquire(0);
    std::atomic<bool> answered{false};
    int status = 0;
    std::thread request([&] {
        status = Status(Post("/newparam.php?id=1&perem=A1&Column=HiLevel&newValue=80"));
        answered = true;
    });
    const int before = ticks;
    peers::WaitUntil([&] { return ticks >= before + 20 || answered; }, peers::kWaitBound,
                     std::chrono::milliseconds(1));
    EXPECT_FALSE(answered) << "answered while the tag was locked";
    EXPECT_GE(ticks, before + 20) << "the main loop stood still";
    tag.section_tx.Release(lease);
    request.join();
    EXPECT_EQ(status, 202);
    EXPECT_EQ(tag.HiLevel, 80);
    StopLoop();  // before the counter goes
}

TEST_F(OperatorCommandsTest, RefusedSettingRequestsAnswer404AndChangeNothing) {
    Tag("T1", "0");
    Tag("T5", "0").HiLevel = 7;
    for (const std::string target : {
             "/newparam.php?id=2&perem=T6&Column=HiLevel&newValue=80",  // not the tag's name
             "/newparam.php?id=0&perem=T5&Column=HiLevel&newValue=80",
             "/newparam.php?id=3&perem=T5&Column=HiLevel&newValue=80",
             "/newparam.php?id=x&perem=T5&Column=HiLevel&newValue=80",
             "/newparam.php?id=2&perem=T5&Column=&newValue=80",
             "/newparam.php?id=2&perem=T5&newValue=80",
             "/newparam.php?id=2&xperem=T5&Column=HiLevel&newValue=80",  // "perem=" inside another key
             "/newparam.php?i=",
             "/newparam.php",
         }) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Status(Post(target)), 404);
        EXPECT_EQ(core::Store().Tags[2].HiLevel, 7);
        EXPECT_EQ(core::Store().Current_alarm_count, 0);
    }
    Users("ca");
    EXPECT_EQ(Status(Post("/newparam.php?id=2&perem=T5&Column=HiLevel&newValue=80")), 404);
    EXPECT_EQ(core::Store().Tags[2].HiLevel, 7);
}

TEST(WebQueryParamTest, TakesTheKeyAtAParameterStartUpToTheNextAmpersand) {
    EXPECT_EQ(Web_query_param("id=5&perem=T5", "id", "d"), "5");
    EXPECT_EQ(Web_query_param("pid=4&id=5", "id", "d"), "5");
    EXPECT_EQ(Web_query_param("id=5&perem=", "perem", "d"), "");
    EXPECT_EQ(Web_query_param("id=5", "perem", "d"), "d");
    EXPECT_EQ(Web_query_param("a=%22b%22&c", "a", "d"), "%22b%22");
}

// Settings change while the alarm update runs on the main loop, values arrive through the
// source path and commands through the command path (the sanitizer builds check the locks).
TEST_F(OperatorCommandsTest, SettingsChangeWhileTheAlarmUpdateAndValuesRun) {
    Tx2& tag = Tag("A1", "5");
    tag.analog_perem = true;
    StartLoop();
    std::atomic<bool> done{false};
    std::thread values([&] {
        for (int i = 0; !done; ++i) {
            const std::string text = std::to_string(i % 100);
            core::SetNewValueToPeremNomer("A1", 1, text, i % 100, 0, core::kQualityGood, rtl::Now(),
                                          rtl::Now());
        }
    });
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(
            Status(Post("/newparam.php?id=1&perem=A1&Column=Drebezg_sec&newValue=" + std::to_string(i * 10))),
            202);
        ASSERT_EQ(Status(Post("/newparam.php?id=1&perem=A1&Column=HiLevel&newValue=" + n)), 202);
        ASSERT_EQ(Status(Post("/newparam.php?id=1&perem=A1&Column=formula&newValue=x*" + n)), 202);
        ASSERT_EQ(Status(Post("/control.php", "A1&" + n)), 200);
    }
    done = true;
    values.join();
    StopLoop();
    EXPECT_EQ(tag.drebezg.Second, 390);
    EXPECT_EQ(tag.tx_avg.count_of_points, 39);
    EXPECT_EQ(tag.Formula, "x*39");
    EXPECT_EQ(core::Store().Current_alarm_count, 1) << "one slot, however often the limits change";
}

// --- /save_config.php

TEST_F(OperatorCommandsTest, SavedProjectFileReadsBackEqualWithTheWebEdits) {
    ASSERT_TRUE(core::ReadProjectFileAt(TARVIK_PROJECT_FIXTURES "/full.gpr", false).complete);
    Users();
    ASSERT_EQ(core::Store().Tags[1].perem.Get(), "Насос1");
    const std::string tag1 =
        "id=1&perem=%D0%9D%D0%B0%D1%81%D0%BE%D1%811&Column=";  // Насос1 as a browser sends it
    ASSERT_EQ(Status(Post("/newparam.php?" + tag1 + "HiLevel&newValue=80")), 202);
    ASSERT_EQ(Status(Post("/newparam.php?" + tag1 + "unit_of_measure&newValue=%D0%BC")), 202);
    const std::string expected = core::ProjectFileText();

    ASSERT_EQ(Status(Post("/save_config.php")), 202);
    const fs::path file = home_ / "main.gpr";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(rtl::AnsiToUtf8(ReadBytes(file)), expected);
    for (const auto& entry : fs::directory_iterator(home_))
        EXPECT_TRUE(entry.path().filename() == "main.gpr" || entry.is_directory()) << entry.path();

    core::Store().Reset();
    core::ProjectSettings().Reset();
    const core::TProjectReadResult read = core::ReadProjectFileAt(file, false);
    EXPECT_TRUE(read.complete) << read.message;
    EXPECT_EQ(core::Store().Tags[1].HiLevel, 80);
    EXPECT_EQ(core::Store().Tags[1].unit_of_measure, "м");
    EXPECT_EQ(core::ProjectFileText(), expected);
}

TEST_F(OperatorCommandsTest, AProjectFileThatCannotBeWrittenAnswers500) {
    Tag("T1", "0");
    fs::create_directories(home_ / "main.gpr");
    const auto answer = Post("/save_config.php");
    EXPECT_EQ(Status(answer), 500);
    EXPECT_TRUE(fs::is_directory(home_ / "main.gpr"));
}

// --- /save_ip.php and /save_ip_r.php

constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST_F(OperatorCommandsTest, NetworkFilesAreWrittenBelowTheHomeFolderByDefault) {
    ASSERT_EQ(Status(Post("/save_ip.php", "ip=10.0.0.5&mask=255.255.255.0&gw=10.0.0.1", "op", kForm)), 202);
    EXPECT_EQ(ReadBytes(home_ / "interfaces"),
              "# interfaces(5) file used by ifup(8) and ifdown(8)\n"
              "# Include files from /etc/network/interfaces.d:\n"
              "source-directory /etc/network/interfaces.d\n"
              "auto eth0\n"
              "iface eth0 inet static\n"
              "address 10.0.0.5\n"
              "gateway 10.0.0.1\n"
              "netmask 255.255.255.0\n");
    ASSERT_EQ(Status(Post("/save_ip_r.php", "ip=10.0.0.5&mask=255.255.255.0&gw=10.0.0.1", "op", kForm)), 202);
    EXPECT_EQ(ReadBytes(home_ / "dhcpcd.conf"),
              "# Inform the DHCP server of our hostname for DDNS.\n"
              "hostname\n"
              "# Use the hardware address of the interface for the Client ID.\n"
              "clientid\n"
              "# Persist interface configuration when dhcpcd exits.\n"
              "persistent\n"
              "option rapid_commit\n"
              "option domain_name_servers, domain_name, domain_search, host_name\n"
              "option classless_static_routes\n"
              "option interface_mtu\n"
              "require dhcp_server_identifier\n"
              "slaac private\n"
              "nodhcp\n"
              "interface eth0\n"
              "static ip_address=10.0.0.5/24\n"
              "#\n"
              "static routers=10.0.0.1\n"
              "#\n");
}

TEST_F(OperatorCommandsTest, TheDhcpcdPrefixIsThatOfAStandardMaskElse16) {
    for (const auto& [mask, prefix] :
         std::vector<std::pair<std::string, std::string>>{{"255.255.255.0", "/24"},
                                                          {"255.255.0.1", "/16"},
                                                          {"128.0.0.0", "/1"},
                                                          {"255.255.255.255", "/32"},
                                                          {"255.255.255.252", "/30"},
                                                          {"0.0.0.0", "/16"},
                                                          {"255.255.255.00", "/16"}}) {
        SCOPED_TRACE(mask);
        ASSERT_EQ(
            Status(Post("/save_ip_r.php", "ip=192.168.1.2&mask=" + mask + "&gw=192.168.1.1", "op", kForm)),
            202);
        EXPECT_NE(ReadBytes(home_ / "dhcpcd.conf").find("\nstatic ip_address=192.168.1.2" + prefix + "\n"),
                  std::string::npos);
    }
}

TEST_F(OperatorCommandsTest, PlatformIniNamesTheNetworkFiles) {
    const fs::path elsewhere = home_.string() + "_etc";
    fs::create_directories(elsewhere);
    fs::create_directories(home_ / "net");
    std::ofstream(home_ / "platform.ini", std::ios::binary)
        << "[network]\r\ninterfaces=" << (elsewhere / "interfaces").string()
        << "\r\ndhcpcd=net/dhcpcd.conf\r\n";
    const std::string form = "ip=10.1.2.3&mask=255.0.0.0&gw=10.0.0.1";
    EXPECT_EQ(Status(Post("/save_ip.php", form, "op", kForm)), 202);
    EXPECT_EQ(Status(Post("/save_ip_r.php", form, "op", kForm)), 202);
    EXPECT_NE(ReadBytes(elsewhere / "interfaces").find("\naddress 10.1.2.3\n"), std::string::npos);
    EXPECT_NE(ReadBytes(home_ / "net/dhcpcd.conf").find("\nstatic ip_address=10.1.2.3/8\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home_ / "interfaces"));
    EXPECT_FALSE(fs::exists(home_ / "dhcpcd.conf"));
    fs::remove_all(elsewhere);
}

TEST_F(OperatorCommandsTest, NetworkRequestsThatWriteNothingAnswerAnError) {
    std::ofstream(home_ / "interfaces", std::ios::binary) << "before";
    std::ofstream(home_ / "dhcpcd.conf", std::ios::binary) << "before";
    struct TCase {
        std::string body;
        int status;
    };
    const TCase cases[] = {
        {"ip=10.0.0.300&mask=255.255.255.0&gw=10.0.0.1", 500},
        {"ip=10.0.0.5&mask=255.255.255.0", 500},
        {"ip=10.0.0.5", 500},
        {"", 500},
        {"ip=10.0.0.5%0Aauto+wlan0&mask=255.255.255.0&gw=10.0.0.1", 500},  // a line of its own
        {"ip=10.0.0&mask=255.255.255.0&gw=10.0.0.1", 500},
        {"ip=10.0.0.5&mask=255.255.255.0&gw=10.0.0.1x", 500},
        {"ip=+10.0.0.5&mask=255.255.255.0&gw=10.0.0.1", 500},
    };
    for (const TCase& c : cases) {
        for (const char* path : {"/save_ip.php", "/save_ip_r.php"}) {
            SCOPED_TRACE(std::string(path) + " " + c.body);
            EXPECT_EQ(Status(Post(path, c.body, "op", kForm)), c.status);
        }
    }
    EXPECT_EQ(ReadBytes(home_ / "interfaces"), "before");
    EXPECT_EQ(ReadBytes(home_ / "dhcpcd.conf"), "before");

    // A file that cannot be replaced.
    fs::remove(home_ / "interfaces");
    fs::create_directories(home_ / "interfaces");
    EXPECT_EQ(Status(Post("/save_ip.php", "ip=10.0.0.5&mask=255.255.255.0&gw=10.0.0.1", "op", kForm)), 500);
    // Without the settings right: 404 and nothing written.
    Users("ca");
    EXPECT_EQ(Status(Post("/save_ip_r.php", "ip=10.0.0.5&mask=255.255.255.0&gw=10.0.0.1", "op", kForm)), 404);
    EXPECT_EQ(ReadBytes(home_ / "dhcpcd.conf"), "before");
}

}  // namespace
}  // namespace tarvik::web::test

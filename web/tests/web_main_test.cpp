// The operators' web server over HTTP on loopback, behind the service's own HTTP server: login,
// rights, logout and inactivity, the routing tables, acknowledgement, static files (streamed)
// and paths that leave web_main, handler errors, and golden tag documents.
#include "web/operators/web_main.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/base/service_state.h"
#include "core/service/service.h"
#include "core/service/shell_calls.h"
#include "platform/mainloop.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/wait.h"
#include "web/operators/tag_documents.h"
#include "web/operators/web_login.h"
#include "web/tests/golden.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kScript = "application/x-javascript; charset=utf-8";
constexpr const char* kCached = "max-age=8600";
constexpr const char* kNoCache = "no-cache";

// The operators' router with the commands and settings requests recorded instead of carried out.
class TRecordingWeb : public TWebMain {
  public:
    std::string fail;  // when set, writing the project file throws this text

    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  protected:
    void Web_control_command(const std::string& body, std::int32_t user) override {
        Note("control " + body + " " + std::to_string(user));
    }
    void Web_toggle_command(const std::string& body, std::int32_t user) override {
        Note("toggle " + body + " " + std::to_string(user));
    }
    bool Web_new_param(std::string_view query, const TWebParams& params) override {
        Note("newparam " + std::string(query) + " " + std::to_string(params.size()));
        return query.find("refuse") == std::string_view::npos;
    }
    void Web_save_config() override {
        if (!fail.empty()) throw std::runtime_error(fail);
        Note("save_config");
    }
    void Web_save_interfaces(const TWebParams& params) override { Note("save_ip " + Ip(params)); }
    void Web_save_dhcpcd(const TWebParams& params) override { Note("save_ip_r " + Ip(params)); }

  private:
    static std::string Ip(const TWebParams& params) {
        std::string text;
        for (const char* key : {"ip", "mask", "gw"})
            if (auto it = params.find(key); it != params.end())
                text += std::string(key) + "=" + it->second + " ";
        return text;
    }
    void Note(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class WebServerTest : public WebTest {
  protected:
    WebServerTest() {
        Write("web_main/js/app.js", "var a = 1;");
        Write("web_main/css/site.css", "body{}");
        Write("web_main/css/empty.css", "");
        for (const char* pic : {"pic.bmp", "pic.png", "pic.jpg", "pic.gif", "pic.svg"})
            Write("web_main/img/" + std::string(pic), "P");
        Write("web_main/fonts/f.ttf", "F");
        Write("web_main/fonts/f.woff", "W");
        Write("main.gpr", "secret");
        fs::create_symlink(home_ / "main.gpr", home_ / "web_main/link.js");
        core::TServices services;
        services.web = &web_;
        core::SetServices(services);
        loopback_.Start();
    }
    ~WebServerTest() override {
        loopback_.Stop();
        core::ResetServices();
        plat::TMainLoop::SetExceptionHook({});
    }
    void Write(const std::string& rel, const std::string& text) {
        fs::create_directories((home_ / rel).parent_path());
        std::ofstream(home_ / rel, std::ios::binary) << text;
    }
    // User 1 "op"/"pw" (Иванов) with the rights given as letters (c control, a acknowledge,
    // s settings); user 2 "op"/"other" (Петров) without rights.
    static void Users(const std::string& rights) {
        auto& s = core::Store();
        s.Users.assign(3, {});
        s.User_count = 2;
        s.Users[1] = UserWithRights("op", "pw", "Иванов", rights);
        s.Users[2] = UserWithRights("op", "other", "Петров", "");
    }
    // Any method; no password: no credentials.
    httplib::Result Send(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::string& password = "pw") {
        httplib::Client client = peers::LoopbackClient(loopback_.Port());
        if (!password.empty()) client.set_basic_auth("op", password.c_str());
        constexpr const char* kForm = "application/x-www-form-urlencoded";
        if (method == "GET") return client.Get(path);
        if (method == "POST") return client.Post(path, body, kForm);
        if (method == "PUT") return client.Put(path, body, kForm);
        if (method == "PATCH") return client.Patch(path, body, kForm);
        if (method == "DELETE") return client.Delete(path);
        if (method == "OPTIONS") return client.Options(path);
        return client.Head(path);
    }
    httplib::Result Get(const std::string& path, const std::string& password = "pw") {
        return Send("GET", path, "", password);
    }
    httplib::Result Post(const std::string& path, const std::string& password = "pw",
                         const std::string& body = "") {
        return Send("POST", path, body, password);
    }
    static int Status(const httplib::Result& r) { return r ? r->status : -1; }
    std::vector<std::string> Events() {
        std::vector<std::string> rows;
        for (const auto& q : Queue())
            if (q.starts_with("INSERT INTO events_log ")) rows.push_back(q);
        return rows;
    }

    // Tag T1 with a current alarm slot waiting for acknowledgement; K1 waits for it on scheme 1.
    void AlarmsWaitingForAcknowledgement() {
        auto& s = core::Store();
        if (s.Total == 0) {
            Tag("T1", "1").Nomer_Alarm = 1;
            Tag("K1", "0", true).Kvitir1 = true;
            s.Current_alarms.resize(2);
            s.Current_alarm_count = 1;
            s.Current_alarms[1].nomer_tx = 1;
            s.Schemes.resize(2);
            s.Scheme_count = 1;
            s.Schemes[1].tx_a = {0, 2};
            s.Schemes[1].Kol_tx_a = 1;
        }
        s.Current_alarms[1].Kvitir_need = true;
        s.Tags[2].Need_kvitir = true;
    }
    // What a request did: the recorded commands, then the acknowledgements and the logout.
    std::string Effects() {
        std::string text;
        for (const auto& call : web_.Calls()) text += (text.empty() ? "" : "; ") + call;
        auto& s = core::Store();
        auto add = [&](bool done, const char* what) {
            if (done) text += (text.empty() ? "" : "; ") + std::string(what);
        };
        add(!s.Current_alarms[1].Kvitir_need, "ack all");
        add(!s.Tags[2].Need_kvitir, "ack scheme");
        add(s.Users[1].Un_login, "logout");
        return text;
    }

    TRecordingWeb web_;
    plat::TMainLoop loop_;
    core::TShellCalls calls_;
    core::Ttarvikscada service_{loop_, calls_};
    peers::TLoopbackServer loopback_{service_.IdHTTPServer_main()};
};

TEST_F(WebServerTest, CredentialsAreAskedWithTheRealmAndScriptsServedWithTheirTypeAndCache) {
    Users("");
    const auto refused = Get("/js/app.js", "");
    ASSERT_EQ(Status(refused), 401);
    EXPECT_EQ(refused->get_header_value("WWW-Authenticate"),
              "Basic realm=\"TarvikVezur. Enter your password \"");
    EXPECT_EQ(Status(Get("/js/app.js", "wrong")), 401);

    const auto script = Get("/js/app.js");
    ASSERT_EQ(Status(script), 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), kScript);
    EXPECT_EQ(script->get_header_value("Cache-Control"), kCached);
    EXPECT_EQ(script->body, "var a = 1;");
    EXPECT_TRUE(Events().empty());  // the first request after the start logs no login
}

// Every failed login is logged with its user name and client address; after five failures of
// one address within a minute its requests are refused unchecked, first for a second, then for
// twice as long with each further failure; a request without credentials counts for nothing.
TEST_F(WebServerTest, FailedLoginsAreLoggedAndSlowedPerClientAddress) {
    Users("");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(Get("/js/app.js", "")), 401);  // no credentials
    for (int i = 0; i < kLoginFailuresAllowed; ++i) EXPECT_EQ(Status(Get("/js/app.js", "guess\r\nx")), 401);
    EXPECT_EQ(Status(Get("/js/app.js", "pw")), 401) << "the right password must wait now";
    std::ifstream in(home_ / "log_login.txt", std::ios::binary);
    const std::string log = rtl::AnsiToUtf8(std::string(std::istreambuf_iterator<char>(in), {}));
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find("Неудачный вход: пользователь \"op\", адрес 127.0.0.1", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << "identical lines within a second are written once with their count\n" << log;
    EXPECT_NE(log.find("Вход с адреса 127.0.0.1 отложен на 1 с"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw"), std::string::npos) << "no password is logged";
    EXPECT_TRUE(peers::WaitUntil([&] { return Status(Get("/js/app.js", "pw")) == 200; }, std::chrono::seconds(5),
                                 std::chrono::milliseconds(100)));
    EXPECT_EQ(LoginThrottle().Size(), 0u) << "a login clears its address";
}

TEST(LoginThrottleTest, DelayDoublesFromTheSixthFailureWithinAMinute) {
    TLoginThrottle t;
    struct Step {
        double at;        // seconds
        const char* what;  // f failed, s succeeded, w waiting?, r not waiting?
        double delay;     // of a failure
    };
    const Step steps[] = {
        {0, "f", 0},  {1, "f", 0}, {2, "f", 0},  {3, "f", 0},  {4, "f", 1},  // fifth: wait 1 s
        {4.5, "w", 0}, {5.1, "r", 0}, {5.2, "f", 2}, {7.1, "w", 0}, {7.3, "f", 4}, {12, "f", 8},
        {100, "f", 0},  // the window is over: the failures before it no longer count
        {101, "s", 0}, {101, "r", 0},
    };
    for (const Step& s : steps) {
        const std::string what = s.what;
        if (what == "f") {
            EXPECT_EQ(t.Failed("10.0.0.1", s.at), s.delay) << s.at;
        } else if (what == "s") {
            t.Succeeded("10.0.0.1");
        } else {
            EXPECT_EQ(t.Waiting("10.0.0.1", s.at), what == "w") << s.at;
        }
        EXPECT_FALSE(t.Waiting("10.0.0.2", s.at)) << "other addresses go on";
    }
    for (int i = 0; i < 20; ++i) t.Failed("10.0.0.3", 200 + i * 0.1);
    EXPECT_LE(t.Failed("10.0.0.3", 203), kLoginMaxDelaySeconds);
}

TEST_F(WebServerTest, SameNameOtherPasswordIsTheOtherUser) {
    Users("c");
    EnableArchive("sqlite-3");
    EXPECT_EQ(Status(Post("/log_out.php", "other")), 200);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Events()[0].find("'Выход пользователя Петров'"), std::string::npos);
    EXPECT_EQ(Status(Get("/js/app.js", "pw")), 200);
}

TEST_F(WebServerTest, AfterLogoutTheNextRequestIsRefusedOnceThenLoggedIn) {
    Users("");
    EnableArchive("sqlite-3");
    EXPECT_EQ(Status(Post("/log_out.php")), 200);
    EXPECT_EQ(Status(Get("/js/app.js")), 401);
    EXPECT_EQ(Status(Get("/js/app.js")), 200);
    EXPECT_EQ(Status(Get("/js/app.js")), 200);
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(
        events[0].find("'Регистрация', '', 'Иванов', 'Выход пользователя Иванов', 'Иванов', '101', '0'"),
        std::string::npos)
        << events[0];
    EXPECT_NE(events[1].find("'Вход пользователя Иванов'"), std::string::npos) << events[1];
}

TEST_F(WebServerTest, InactivityOverAnHourIsRefusedOnce) {
    Users("");
    EnableArchive("sqlite-3");
    Advance(59 * 60);
    EXPECT_EQ(Status(Get("/js/app.js")), 200);
    Advance(61 * 60);
    EXPECT_EQ(Status(Get("/js/app.js")), 401);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Status(Get("/js/app.js")), 200);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Events()[0].find("'Вход пользователя Иванов'"), std::string::npos);
}

TEST_F(WebServerTest, WithoutUsersOnlyLoopbackClientsGetEveryRight) {
    EnableArchive("sqlite-3");
    EXPECT_EQ(Status(Get("/js/app.js", "")), 200);
    EXPECT_EQ(Status(Post("/save_config.php", "")), 202);
    EXPECT_EQ(Status(Post("/log_out.php", "")), 200);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Events()[0].find("'Выход пользователя ', ''"), std::string::npos);
    EXPECT_EQ(Status(Get("/js/app.js", "")), 200);
    for (const char* addr : {"10.0.0.5", "192.168.1.2", "::ffff:10.0.0.5", "2001:db8::1", "", "128.0.0.1"})
        EXPECT_FALSE(Web_check_user("", "", addr).accepted) << addr;
    for (const char* addr : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(Web_check_user("", "", addr).settings) << addr;
}

// Every row of the GET and POST routing tables, and the methods without handling. Documents and
// commands that other parts of the server build answer here as their route does without them.
TEST_F(WebServerTest, RoutingTablesAnswerByRight) {
    AlarmsWaitingForAcknowledgement();
    Group("g1", "pumps", {1});
    core::Store().Tags[1].archiv_to_bd = true;
    std::ofstream(home_ / "interfaces") << "address 10.0.0.5\n";
    std::ofstream(home_ / "dhcpcd.conf") << "static ip_address=10.0.0.5/16\n";
    // The classic pages come from the diagnostic page set, which installs their builder.
    web_.Set_classic_pages([](const std::string& doc, std::string_view query) {
        return "<p>" + doc + "?" + std::string(query) + "</p>";
    });
    struct Case {
        const char* method;
        const char* path;
        const char* rights;  // c control, a acknowledge, s settings
        const char* body;
        int status;
        const char* type;
        const char* cache;
        const char* what;  // GET: the route that answered; other methods: the effect
    } cases[] = {
        // GET, JSON table in its order.
        {"GET", "/namesgroupdb_g1.json", "", "", 200, kJson, kNoCache, "namesgroupdb_"},
        {"GET", "/namesgroupdb_all_groups.json?type=analog", "", "", 200, kJson, kNoCache, "namesgroupdb_"},
        {"GET", "/namesgroup_g1.json", "", "", 200, kJson, kNoCache, "namesgroup_"},
        {"GET", "/grouplist.json", "", "", 200, kJson, kNoCache, "grouplist"},
        {"GET", "/group_pumps.json", "", "", 200, kJson, kNoCache, "group_"},
        {"GET", "/group_none.json", "", "", 404, kJson, kNoCache, "user script"},
        {"GET", "/0.json", "", "", 200, kJson, kNoCache, "scheme"},
        {"GET", "/1.json", "", "", 200, kJson, kNoCache, "scheme"},
        {"GET", "/2.json", "", "", 404, kJson, kNoCache, "user script"},
        {"GET", "/reg.json?p_day=5", "", "", 200, kJson, kNoCache, "reg"},
        {"GET", "/analog.json", "", "", 404, kJson, kNoCache, "analog"},
        {"GET", "/perem.json", "", "", 200, kJson, kNoCache, "perem"},
        {"GET", "/chart.json", "", "", 404, kJson, kNoCache, "chart"},
        {"GET", "/all.json", "", "", 200, kJson, kNoCache, "all"},
        {"GET", "/.json", "", "", 200, kJson, kNoCache, "all"},
        {"GET", "/%5C.json", "", "", 200, kJson, kNoCache, "\\"},
        {"GET", "//.json", "", "", 200, kJson, kNoCache, "/"},
        {"GET", "/getval.json?val[]=T1", "", "", 200, kJson, kNoCache, "getval"},
        {"GET", "/alarms.json", "", "", 200, kJson, kNoCache, "alarms"},
        {"GET", "/arch_z.json", "", "", 404, kJson, kNoCache, "arch_z"},
        {"GET", "/arch_ev.json", "", "", 404, kJson, kNoCache, "arch_ev"},
        {"GET", "/chart_z.json", "", "", 404, kJson, kNoCache, "chart_z"},
        {"GET", "/arch_chg_z.json", "", "", 404, kJson, kNoCache, "arch_chg_z"},
        {"GET", "/chart_chg_z.json", "", "", 404, kJson, kNoCache, "chart_chg_z"},
        {"GET", "/chart_chg_all.json", "", "", 200, kJson, kNoCache, "chart_chg_all"},  // no items: []
        {"GET", "/grafik_prop.json", "", "", 200, kJson, kNoCache, "grafik_prop"},
        {"GET", "/retro_list.json", "", "", 200, kJson, kNoCache, "retro_list"},
        {"GET", "/config_main.json", "ca", "", 200, kJson, kNoCache, "config_main"},  // "Нет прав"
        {"GET", "/config_main.json", "s", "", 200, kJson, kNoCache, "config_main"},
        {"GET", "/ip_config.json", "", "", 200, kJson, kNoCache, "ip_config"},
        {"GET", "/ip_config_r.json", "", "", 200, kJson, kNoCache, "ip_config_r"},
        {"GET", "/rus_names_j.json", "", "", 200, kJson, kNoCache, "rus_names_j"},
        {"GET", "/history_alarms.json", "", "", 200, kJson, kNoCache, "history_alarms"},
        {"GET", "/history_alarm_id.json", "", "", 200, kJson, kNoCache, "history_alarm_id"},
        {"GET", "/user_permission.json", "", "", 200, kJson, kNoCache, "user_permission"},
        {"GET", "/report.json?x=1", "", "", 404, kJson, kNoCache, "user script"},
        // GET: pages, classic pages, static files.
        {"GET", "/", "", "", 200, kHtml, kNoCache, "page"},
        {"GET", "/index.html", "", "", 200, kHtml, kNoCache, "page"},
        {"GET", "/pump.html", "", "", 200, kHtml, kNoCache, "page"},
        {"GET", "/alarm.php", "", "", 200, kHtml, kNoCache, "classic"},
        {"GET", "/cli.php", "", "", 200, kHtml, kNoCache, "classic"},
        {"GET", "/arch.php?ti=1", "", "", 200, kHtml, kNoCache, "classic"},
        {"GET", "/css/site.css", "", "", 200, "text/css", kCached, "static"},
        {"GET", "/css/empty.css", "", "", 404, "text/css", kCached, "static"},
        {"GET", "/js/app.js", "", "", 200, kScript, kCached, "static"},
        {"GET", "/img/pic.jpg", "", "", 200, "image/jpeg", "", "static"},
        {"GET", "/img/pic.gif", "", "", 200, "image/gif", "", "static"},
        {"GET", "/img/pic.png", "", "", 200, "image/png", "", "static"},
        {"GET", "/img/pic.svg", "", "", 200, "image/svg+xml", "", "static"},
        {"GET", "/fonts/f.ttf", "", "", 200, "font/ttf", kCached, "static"},
        {"GET", "/fonts/f.woff", "", "", 200, "application/x-font-woff", kCached, "static"},
        {"GET", "/img/pic.bmp", "", "", 404, "", "", "static"},
        {"GET", "/img/none.png", "", "", 404, "", "", "static"},
        // POST: commands and acknowledgement answer 200 with or without the right.
        {"POST", "/control.php", "c", "T1&1", 200, "", "", "control T1&1 1"},
        {"POST", "control.php", "c", "T1&1", 200, "", "", "control T1&1 1"},
        {"POST", "/control.php", "as", "T1&1", 200, "", "", ""},
        {"POST", "/recontrol.php", "c", "K1", 200, "", "", "toggle K1 1"},
        {"POST", "/recontrol.php", "as", "K1", 200, "", "", ""},
        {"POST", "/kvitir.php", "a", "", 200, "", "", "ack all"},
        {"POST", "kvitir.php", "a", "", 200, "", "", "ack all"},
        {"POST", "/kvitir.php", "cs", "", 200, "", "", ""},
        {"POST", "/kvitirts.php", "a", "1", 200, "", "", "ack scheme"},
        {"POST", "/kvitirts.php", "a", "2", 200, "", "", ""},
        {"POST", "/kvitirts.php", "a", "x", 200, "", "", ""},
        {"POST", "/kvitirts.php", "cs", "1", 200, "", "", ""},
        {"POST", "/log_out.php", "", "", 200, "", "", "logout"},
        // POST: settings answer 202 with the right, 404 without it or when refused.
        {"POST", "/newparam.php?id=1&perem=T1&Column=HiLevel&newValue=80", "s", "", 202, "", "",
         "newparam id=1&perem=T1&Column=HiLevel&newValue=80 4"},
        {"POST", "/newparam.php?refuse", "s", "", 404, "", "", "newparam refuse 1"},
        {"POST", "/newparam.php?id=1&perem=T1&Column=HiLevel&newValue=80", "ca", "", 404, "", "", ""},
        {"POST", "/save_config.php", "s", "", 202, "", "", "save_config"},
        {"POST", "save_config.php", "s", "", 202, "", "", "save_config"},
        {"POST", "/save_config.php", "ca", "", 404, "", "", ""},
        {"POST", "/restart.php", "s", "", 202, "", "", ""},
        {"POST", "/restart.php", "ca", "", 404, "", "", ""},
        {"POST", "/save_ip.php", "s", "ip=10.0.0.5&mask=255.255.255.0&gw=10.0.0.1", 202, "", "",
         "save_ip ip=10.0.0.5 mask=255.255.255.0 gw=10.0.0.1 "},
        {"POST", "/save_ip.php", "ca", "ip=10.0.0.5", 404, "", "", ""},
        {"POST", "/save_ip_r.php", "s", "ip=10.0.0.5&mask=255.255.0.0&gw=10.0.0.1", 202, "", "",
         "save_ip_r ip=10.0.0.5 mask=255.255.0.0 gw=10.0.0.1 "},
        {"POST", "/save_ip_r.php", "ca", "ip=10.0.0.5", 404, "", "", ""},
        // POST: any other path changes nothing.
        {"POST", "/unknown.php", "cas", "T1&1", 200, "", "", ""},
        {"POST", "/all.json", "cas", "", 200, "", "", ""},
        // Other methods: no handling.
        {"PUT", "/control.php", "cas", "T1&1", 200, "", "", ""},
        {"PATCH", "/control.php", "cas", "T1&1", 200, "", "", ""},
        {"DELETE", "/all.json", "cas", "", 200, "", "", ""},
        {"OPTIONS", "/all.json", "cas", "", 200, "", "", ""},
        {"HEAD", "/all.json", "cas", "", 200, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " rights=" + c.rights);
        const std::string method = c.method;
        Users(c.rights);
        AlarmsWaitingForAcknowledgement();
        web_.Clear();
        const auto refused = Send(method, c.path, c.body, "");
        EXPECT_EQ(Status(refused), 401);
        EXPECT_EQ(Effects(), "");

        const auto r = Send(method, c.path, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(r->get_header_value("Cache-Control"), c.cache);
        if (method != "GET") {
            EXPECT_EQ(r->body, "");
            EXPECT_EQ(Effects(), c.what);
            continue;
        }
        EXPECT_EQ(r->body.empty(), c.status == 404);
        std::string path = c.path, query;
        if (const auto q = path.find('?'); q != std::string::npos) query = path.substr(q + 1), path.erase(q);
        if (path == "/%5C.json") path = "/\\.json";
        std::string route;
        Web_main_get(path, query, 1, core::Store().Users[1].Can_set_new_parametr, &route);
        EXPECT_EQ(route, c.what);
    }
    Users("ca");
    EXPECT_EQ(Get("/config_main.json")->body,
              "[\r\n{\"id\":1, \"name\":\"Нет прав\", \"name_rus\":\"Нет прав\"} \r\n]\r\n");
    EXPECT_EQ(Get("/arch.php?p_day=5")->body, "<p>/arch.php?p_day=5</p>");  // the raw query
    web_.Set_classic_pages({});  // without the diagnostic page set they are not found
    for (const char* path : {"/alarm.php", "/cli.php", "/arch.php"}) EXPECT_EQ(Status(Get(path)), 404) << path;
}

TEST_F(WebServerTest, AcknowledgementsReachTheStoreAsTheOperator) {
    Users("a");
    EnableArchive("sqlite-3");
    core::Store().Archive_dbs[0].Log_kvitir = true;
    AlarmsWaitingForAcknowledgement();
    core::Store().Tags[2].Rus_name = "Насос";

    EXPECT_EQ(Status(Post("/kvitirts.php", "pw", "1")), 200);
    EXPECT_FALSE(core::Store().Tags[2].Need_kvitir);
    EXPECT_TRUE(core::Store().Current_alarms[1].Kvitir_need);
    EXPECT_EQ(Status(Post("/kvitir.php")), 200);
    EXPECT_FALSE(core::Store().Current_alarms[1].Kvitir_need);

    const auto events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("'Насос', 'Квитирование оператором (Иванов)', 'Иванов'"), std::string::npos)
        << events[0];
    EXPECT_NE(events[1].find("'Алармы', 'Квитирование алармов (Иванов)', 'Иванов'"), std::string::npos)
        << events[1];
}

TEST_F(WebServerTest, AThemedStyleSheetReplacesThePlainOneWhenItExists) {
    Users("");
    Write("web_main/css/jquery-ui.css", "plain");
    Write("web_main/css/jquery-ui-dark.css", "dark");
    struct Case {
        const char* theme;
        const char* body;
    } cases[] = {
        {"", "plain"}, {"white", "plain"}, {"dark", "dark"}, {"blue", "plain"}, {"../../main", "plain"}};
    for (const auto& c : cases) {
        core::ProjectSettings().Web_theme = c.theme;
        const auto r = Get("/css/jquery-ui.css");
        ASSERT_EQ(Status(r), 200) << c.theme;
        EXPECT_EQ(r->body, c.body) << c.theme;
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/css");
    }
}

TEST_F(WebServerTest, StaticFilesAreStreamedFromDisk) {
    Users("");
    std::string big(300 * 1024 + 17, 0);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    Write("web_main/js/big.js", big);
    Write("web_main/css/big.css", big);
    for (const char* path : {"/js/big.js", "/css/big.css"}) {
        httplib::Request request;
        request.method = "GET";
        request.path = path;
        request.target = path;
        request.remote_addr = "127.0.0.1";
        request.headers.emplace("Authorization", "Basic b3A6cHc=");  // op:pw
        httplib::Response response;
        web_.Web_main_request(request, response);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_TRUE(response.body.empty()) << path;  // nothing read into memory yet
        EXPECT_TRUE(response.content_provider_) << path;
        EXPECT_EQ(response.content_length_, big.size()) << path;

        const auto r = Get(path);
        ASSERT_EQ(Status(r), 200) << path;
        EXPECT_TRUE(r->body == big) << path;
        EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(big.size())) << path;
    }
}

// The handler itself, as the server calls it, for a client on another machine.
TEST_F(WebServerTest, WithoutUsersAClientOnAnotherMachineIsAskedForCredentials) {
    httplib::Request request;
    request.method = "GET";
    request.path = "/js/app.js";
    request.target = "/js/app.js";
    request.remote_addr = "192.0.2.1";
    httplib::Response response;
    web_.Web_main_request(request, response);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.get_header_value("WWW-Authenticate"),
              "Basic realm=\"TarvikVezur. Enter your password \"");
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.content_provider_);
}

TEST(BasicCredentialsTest, StrictBase64) {
    struct Case {
        const char* header;
        bool ok;
        const char* password;
    } cases[] = {
        {"Basic b3A6cHc=", true, "pw"},       // "op:pw"
        {"basic b3A6cHc=", true, "pw"},       // the scheme name in any case
        {"Basic b3A6cHc", true, "pw"},        // unpadded
        {"Basic b3A6cA==", true, "p"},        // "op:p"
        {"Basic b3A6cA", true, "p"},          // unpadded
        {"Basic b3A6cHc==", false, ""},       // padding past the group of four
        {"Basic b3A6cHc=====", false, ""},    // any number of "="
        {"Basic b3A6cA===", false, ""},       // three "="
        {"Basic b3A6c", false, ""},           // one character left over
        {"Basic b3A6c===", false, ""},        // ...padded to four
        {"Basic b3A6cB==", false, ""},        // leftover bits not zero
        {"Basic b3A6cHd=", false, ""},        // leftover bits not zero
        {"Basic b3A=6cHc", false, ""},        // "=" inside
        {"Basic b3A6 cHc=", false, ""},       // outside the alphabet
    };
    for (const auto& c : cases) {
        std::string name, password;
        EXPECT_EQ(BasicCredentials(c.header, name, password), c.ok) << c.header;
        if (c.ok) {
            EXPECT_EQ(name, "op") << c.header;
            EXPECT_EQ(password, c.password) << c.header;
        }
    }
}

TEST_F(WebServerTest, AHandlerErrorAnswers500WithItsTextAndIsLogged) {
    Users("cas");
    plat::TMainLoop::SetExceptionHook(core::ApplicationEvents1Exception);
    web_.fail = "Нет места на диске";
    const auto r = Post("/save_config.php");
    ASSERT_EQ(Status(r), 500);
    EXPECT_EQ(r->body, "Нет места на диске");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    const auto log = Lines("error_s.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(": Нет места на диске . Class Name = "), std::string::npos) << log[0];

    web_.fail.clear();  // the server goes on
    EXPECT_EQ(Status(Post("/save_config.php")), 202);
}

// A body over the limit is refused before it is read, logged in or not; the server goes on.
TEST_F(WebServerTest, ABodyOverTheLimitIs413AndTheServerGoesOn) {
    Users("cas");
    for (const char* password : {"", "pw"}) {
        const auto r = Post("/control.php", password, std::string(core::kHttpMainMaxBody + 1, 'x'));
        EXPECT_EQ(Status(r), 413) << password;
    }
    EXPECT_TRUE(web_.Calls().empty());
    EXPECT_EQ(Status(Post("/control.php", "pw", "T1&1")), 200);
    EXPECT_EQ(web_.Calls(), std::vector<std::string>{"control T1&1 1"});
}

TEST_F(WebServerTest, PathsLeavingWebMainAreNotFound) {
    Users("cas");
    for (const char* path : {"/../main.gpr", "/%2e%2e/main.gpr", "/%2E%2E%2Fmain.gpr",
                             "/js/..%2F..%2Fmain.gpr", "/js/%2e%2e/%2e%2e/main.gpr", "/..%5Cmain.gpr",
                             "//../main.gpr", "/link.js", "/%2Fetc%2Fpasswd.js", "/js/../../main.gpr.js"}) {
        const auto r = Get(path);
        EXPECT_EQ(Status(r), 404) << path;
        if (r) {
            EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(Status(Get("/js/./app.js")), 200);
}

// The documents arrive byte for byte as their builders make them and as their golden texts
// (with CR LF line ends), including a group named in Cyrillic and percent-encoded in the path.
TEST_F(WebServerTest, TagDocumentsArriveAsBuiltAndEqualTheirGoldenTexts) {
    Users("");
    auto& t1 = Tag("T1", "12.3456", false, "Температура");
    t1.unit_of_measure = "°C";
    t1.archiv_to_bd = true;
    Tag("K1", "1", true, "Насос \"1\"").archiv_to_bd_TS = true;
    auto& p1 = Tag("P\"1", "7,891", false, "Давление, кгс/см2");
    p1.unit_of_measure = "кгс/см2";
    p1.archiv_to_bd_on_changing = true;
    auto& e1 = Tag("E1", "1.2345E-5");
    e1.unit_of_measure = "м3/с";
    e1.archiv_to_bd = true;
    Tag("T2", "??", true, "Авария. Котёл").archiv_to_bd_TS = true;
    Group("pumps", "Насосная", {2, 3, 5});
    Group("boiler", "Котельная", {1, 4});
    core::THistory_Alarms alarm;
    alarm.importance = -1;  // a class that is never switched off
    core::Add_history_alarm(alarm);
    core::Add_history_alarm(alarm);

    struct Case {
        const char* path;
        const char* golden;
        void (*build)(TLines& lines);
    } cases[] = {
        {"/getval.json?val[]=T1&val[]=T2", "getval.json",
         [](TLines& l) { Web_getval_json("val[]=T1&val[]=T2", l); }},
        {"/all.json", "all.json", [](TLines& l) { Web_all_json(l); }},
        {"/group_%D0%9D%D0%B0%D1%81%D0%BE%D1%81%D0%BD%D0%B0%D1%8F.json", "group_values.json",
         [](TLines& l) { Web_group_values_json("group_Насосная", l); }},
        {"/namesgroupdb_all_groups.json?type=diskret", "namesgroupdb_all_groups.json",
         [](TLines& l) { Web_namesgroupdb_json("namesgroupdb_all_groups", "type=diskret", l); }},
    };
    for (const auto& c : cases) {
        TLines lines;
        c.build(lines);
        ASSERT_FALSE(lines.empty()) << c.path;
        const auto r = Get(c.path);
        ASSERT_EQ(Status(r), 200) << c.path;
        EXPECT_EQ(r->get_header_value("Content-Type"), kJson);
        EXPECT_EQ(r->body, JoinLines(lines)) << c.path;
        ExpectGolden(TARVIK_WEB_TAG_GOLDEN, c.golden, r->body);
        EXPECT_NE(r->body.find("\r\n"), std::string::npos) << c.path;
        EXPECT_TRUE(IsJson(r->body)) << c.path;
    }
}

}  // namespace
}  // namespace tarvik::web::test

// The operators' web server over HTTP on loopback: login, rights, logout and inactivity, the
// routing tables, static files and paths that leave web_main, and golden tag documents.
#include "web/operators/web_main.h"

#include <httplib.h>

#include <fstream>
#include <thread>

#include "web/operators/web_login.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

namespace fs = std::filesystem;

class WebServerTest : public WebTest {
  protected:
    WebServerTest() {
        Write("web_main/js/app.js", "var a = 1;");
        Write("web_main/css/site.css", "body{}");
        Write("web_main/img/pic.bmp", "BM");
        Write("web_main/img/pic.png", "PNG");
        Write("main.gpr", "secret");
        fs::create_symlink(home_ / "main.gpr", home_ / "web_main/link.js");
        server_.Get(".*", [this](const httplib::Request& rq, httplib::Response& rs) {
            web_.Web_main_request(rq, rs);
        });
        server_.Post(".*", [this](const httplib::Request& rq, httplib::Response& rs) {
            web_.Web_main_request(rq, rs);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~WebServerTest() override {
        server_.stop();
        thread_.join();
    }
    void Write(const std::string& rel, const std::string& text) {
        fs::create_directories((home_ / rel).parent_path());
        std::ofstream(home_ / rel, std::ios::binary) << text;
    }
    // User 1 "op"/"pw" with the given rights; user 2 "op"/"other" without rights.
    void Users(bool control, bool ack, bool settings) {
        auto& s = core::Store();
        s.Users.assign(3, {});
        s.User_count = 2;
        s.Users[1] = {"op", "pw", "Иванов", {}, control, ack, settings, rtl::Now(), false, false};
        s.Users[2] = {"op", "other", "Петров", {}, false, false, false, rtl::Now(), false, false};
    }
    httplib::Result Get(const std::string& path, const std::string& password = "pw") {
        httplib::Client client("127.0.0.1", port_);
        if (!password.empty()) client.set_basic_auth("op", password.c_str());
        return client.Get(path.c_str());
    }
    httplib::Result Post(const std::string& path, const std::string& password = "pw") {
        httplib::Client client("127.0.0.1", port_);
        if (!password.empty()) client.set_basic_auth("op", password.c_str());
        return client.Post(path.c_str(), "T1&1", "application/x-www-form-urlencoded");
    }
    int Status(const httplib::Result& r) { return r ? r->status : -1; }
    std::vector<std::string> Events() {
        std::vector<std::string> rows;
        for (const auto& q : Queue())
            if (q.starts_with("INSERT INTO events_log ")) rows.push_back(q);
        return rows;
    }

    TWebMain web_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(WebServerTest, CredentialsAreAskedWithTheRealmAndScriptsServedWithTheirTypeAndCache) {
    Users(false, false, false);
    const auto refused = Get("/js/app.js", "");
    ASSERT_EQ(Status(refused), 401);
    EXPECT_EQ(refused->get_header_value("WWW-Authenticate"),
              "Basic realm=\"TarvikVezur. Enter your password \"");
    EXPECT_EQ(Status(Get("/js/app.js", "wrong")), 401);

    const auto script = Get("/js/app.js");
    ASSERT_EQ(Status(script), 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "application/x-javascript; charset=utf-8");
    EXPECT_EQ(script->get_header_value("Cache-Control"), "max-age=8600");
    EXPECT_EQ(script->body, "var a = 1;");
    EXPECT_TRUE(Events().empty());  // the first request after the start logs no login
}

TEST_F(WebServerTest, SameNameOtherPasswordIsTheOtherUser) {
    Users(true, false, false);
    EnableArchive("sqlite-3");
    EXPECT_EQ(Status(Post("/log_out.php", "other")), 200);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Events()[0].find("'Выход пользователя Петров'"), std::string::npos);
    EXPECT_EQ(Status(Get("/js/app.js", "pw")), 200);
}

TEST_F(WebServerTest, AfterLogoutTheNextRequestIsRefusedOnceThenLoggedIn) {
    Users(false, false, false);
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
    Users(false, false, false);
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
    EXPECT_EQ(Status(Post("/restart.php", "")), 202);
    EXPECT_EQ(Status(Post("/log_out.php", "")), 200);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Events()[0].find("'Выход пользователя ', ''"), std::string::npos);
    EXPECT_EQ(Status(Get("/js/app.js", "")), 200);
    for (const char* addr : {"10.0.0.5", "192.168.1.2", "::ffff:10.0.0.5", "2001:db8::1"})
        EXPECT_FALSE(Web_check_user("", "", addr).accepted) << addr;
    for (const char* addr : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(Web_check_user("", "", addr).settings) << addr;
}

TEST_F(WebServerTest, RoutingTablesAnswerByRight) {
    Tag("T1", "1");
    Group("g1", "Группа", {1});
    struct Case {
        const char* method;
        const char* path;
        bool withRights;
        int status;
    } cases[] = {
        // GET: documents built here, documents not served yet, pages and static files.
        {"GET", "/all.json", false, 200},
        {"GET", "/.json", false, 200},
        {"GET", "/getval.json", false, 200},
        {"GET", "/perem.json", false, 200},
        {"GET", "/rus_names_j.json", false, 200},
        {"GET", "/grouplist.json", false, 200},
        {"GET", "/namesgroup_g1.json", false, 200},
        {"GET", "/namesgroup_none.json", false, 200},
        {"GET", "/namesgroupdb_g1.json", false, 200},
        {"GET", "/namesgroupdb_none.json", false, 404},
        {"GET", "/group_pumps.json", false, 404},
        {"GET", "/config_main.json", true, 404},
        {"GET", "/alarms.json", false, 404},
        {"GET", "/1.json", false, 404},
        {"GET", "/index.html", false, 404},
        {"GET", "/alarm.php", false, 404},
        {"GET", "/css/site.css", false, 200},
        {"GET", "/img/pic.png", false, 200},
        {"GET", "/img/pic.bmp", false, 404},
        {"GET", "/img/none.png", false, 404},
        // POST: commands answer 200 with or without the right; settings 404 without it.
        {"POST", "/control.php", true, 200},
        {"POST", "/control.php", false, 200},
        {"POST", "control.php", false, 200},
        {"POST", "/recontrol.php", false, 200},
        {"POST", "/kvitir.php", true, 200},
        {"POST", "/kvitirts.php", false, 200},
        {"POST", "/restart.php", true, 202},
        {"POST", "/restart.php", false, 404},
        {"POST", "/newparam.php", false, 404},
        {"POST", "/save_config.php", false, 404},
        {"POST", "/save_ip.php", false, 404},
        {"POST", "/save_ip_r.php", false, 404},
        {"POST", "/unknown.php", false, 200},
    };
    for (const auto& c : cases) {
        Users(c.withRights, c.withRights, c.withRights);
        const auto r = std::string(c.method) == "GET" ? Get(c.path) : Post(c.path);
        EXPECT_EQ(Status(r), c.status) << c.method << " " << c.path;
    }
    ASSERT_EQ(PostRoutes().size(), 10u);
    const auto css = Get("/css/site.css");
    EXPECT_EQ(css->get_header_value("Content-Type"), "text/css");
    EXPECT_EQ(css->body, "body{}");
    EXPECT_EQ(Get("/img/pic.png")->get_header_value("Cache-Control"), "");
    EXPECT_EQ(Get("/all.json")->get_header_value("Cache-Control"), "no-cache");
}

TEST_F(WebServerTest, AThemedStyleSheetReplacesThePlainOneWhenItExists) {
    Users(false, false, false);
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
    }
}

TEST_F(WebServerTest, OtherMethodsGetAnEmptyAnswer) {
    Users(false, false, false);
    httplib::Client client("127.0.0.1", port_);
    client.set_basic_auth("op", "pw");
    const auto head = client.Head("/all.json");
    ASSERT_EQ(Status(head), 200);
    EXPECT_TRUE(head->body.empty());
}

TEST_F(WebServerTest, PathsLeavingWebMainAreNotFound) {
    Users(true, true, true);
    for (const char* path : {"/../main.gpr", "/%2e%2e/main.gpr", "/%2E%2E%2Fmain.gpr",
                             "/js/..%2F..%2Fmain.gpr", "/js/%2e%2e/%2e%2e/main.gpr", "/..%5Cmain.gpr",
                             "//../main.gpr", "/link.js", "/%2Fetc%2Fpasswd.js"}) {
        const auto r = Get(path);
        EXPECT_EQ(Status(r), 404) << path;
        if (r) {
            EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(Status(Get("/js/./app.js")), 200);
}

TEST_F(WebServerTest, TagDocumentsEqualTheirGoldenTexts) {
    Users(false, false, false);
    Tag("T1", "12.3456", false, "Температура").archiv_to_bd = true;
    Tag("K1", "1", true, "Насос \"1\"").archiv_to_bd_TS = true;
    Tag("T2", "??");
    Group("pumps", "Насосная", {2, 3});
    struct Case {
        const char* path;
        const char* golden;
    } cases[] = {
        {"/getval.json?val[]=T1&val[]=T2",
         "{\r\n    \"val\":{\r\n        \"T1\": \"12.34\",\r\n        \"T2\": \"??\"\r\n        }\r\n}\r\n"},
        {"/all.json",
         "{\r\n    \"val\":{\r\n        \"T1\": \"12.34\",\r\n        \"K1\": \"1\",\r\n        \"T2\": "
         "\"??\"\r\n"
         "        }\r\n,\r\n        \"current_alarm_id\":{\"id\":0}\r\n}\r\n"},
        {"/group_%D0%9D%D0%B0%D1%81%D0%BE%D1%81%D0%BD%D0%B0%D1%8F.json",
         "{\r\n    \"val\":{\r\n        \"K1\": \"1\",\r\n        \"T2\": \"??\"\r\n        }\r\n}\r\n"},
        {"/namesgroupdb_all_groups.json?type=diskret",
         "[{\"name\": \"T1\",\"rusname\": \"Температура\",\"diskret\": 0,\"rusname_with_measure\": "
         "\"Температура\"},"
         "{\"name\": \"K1\",\"rusname\": \"Насос _1_\",\"diskret\": 1,\"rusname_with_measure\": \"Насос "
         "_1_\"}]\r\n"},
    };
    for (const auto& c : cases) {
        const auto r = Get(c.path);
        ASSERT_EQ(Status(r), 200) << c.path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r->body, c.golden) << c.path;
        EXPECT_TRUE(IsJson(r->body)) << c.path;
    }
}

}  // namespace
}  // namespace tarvik::web::test

// The project exchange with a running tarviksrv (its diagnostic server answers and accepts the
// project files behind the upload password), and with small servers that answer what a broken
// server would: both files arrive before either replaces the one beside the program.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "configurator/model/project_exchange.h"
#include "configurator/model/tag_grid.h"
#include "configurator/model/tests/mimic_fixture.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "core/project/project_settings.h"
#include "modbus/modbus_cfg.h"
#include "modbus/model.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPassword = "Пароль выгрузки";

class ProjectExchangeTest : public MimicFixture {
  protected:
    void SetUp() override {
        MimicFixture::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        server_home = home / "server";
        fs::create_directories(server_home);
    }
    void TearDown() override {
        StopServer();
        MimicFixture::TearDown();
    }

    // The server's project: tags T1 and Насос, the diagnostic and operators' servers on free ports.
    void WriteServerProject() {
        diag_port = peers::FreeLoopbackPort();
        main_port = peers::FreeLoopbackPort();
        core::ProjectSettings().Diag_web_enabled = true;
        core::ProjectSettings().Diag_web_port = diag_port;
        core::ProjectSettings().Main_web_enabled = true;
        core::ProjectSettings().Main_web_port = main_port;
        core::ProjectSettings().Config_upload_password = kPassword;
        AddTag("T1", true, false);
        AddTag("Насос", false, true);
        ASSERT_TRUE(core::WriteProjectFileAt(server_home / "main.gpr", false));
        modbus::MB().Reset();
        ASSERT_TRUE(modbus::Save_Modbus_cfg(server_home / "Modbus.cfg"));
        // The configurator's own project: one tag OLD, no device list yet.
        core::Store().Reset();
        core::ProjectSettings().Reset();
        AddTag("OLD", true, false);
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        std::ofstream(home / "Modbus.cfg", std::ios::binary) << "old devices";
        ReloadProject();
    }
    void StartServer() {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::unsetenv("NOTIFY_SOCKET");
            ::execl(TARVIKSRV_PATH, TARVIKSRV_PATH, "--dir", server_home.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(peers::WaitUntil(
            [this] {
                const auto r = peers::LoopbackClient(diag_port).Get("/mbd.php");
                return r && r->status == 200;
            },
            peers::kWaitBound, 50ms));
    }
    void StopServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (peers::WaitExit(pid_) == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    TExchangeDialog Dialog(int port, std::string password) {
        return [this, port, password](const std::string& caption, TExchangeSettings& s, std::string& pw) {
            captions.push_back(caption);
            shown_settings = s;
            s.address = "127.0.0.1";
            s.port = port;
            s.login = "engineer";
            if (!password.empty()) pw = password;
            remembered = pw;
            return true;
        };
    }
    std::vector<std::string> TagNames() const {
        std::vector<std::string> names;
        for (int n = 1; n <= core::Store().Total; ++n) names.push_back(core::Store().Tags[n].perem.str());
        return names;
    }

    fs::path server_home;
    int diag_port = 0, main_port = 0;
    pid_t pid_ = -1;
    TScriptedDialogs dialogs;
    std::vector<std::string> captions;
    TExchangeSettings shown_settings;
    std::string remembered;
};

TEST_F(ProjectExchangeTest, ReadAndWriteTheProjectOfARunningServer) {
    WriteServerProject();
    StartServer();
    TProjectExchange exchange(home);
    int rereads = 0;
    const auto reread = [&] {
        ReloadProject();
        ++rereads;
    };

    // A wrong password: the server's refusal, nothing replaced.
    const std::string before = ReadFile(home / "main.gpr");
    exchange.ReadConfigurationFromDevice(Dialog(diag_port, "wrong"), dialogs, reread);
    ASSERT_EQ(dialogs.errors, std::vector<std::string>{"Ошибка HTTP/1.1 401 Unauthorized"});
    EXPECT_EQ(captions.back(), "Считать конфигурацию");
    EXPECT_EQ(shown_settings.port, 810);  // first use: no conf_dev.ini yet
    EXPECT_EQ(shown_settings.address, "");
    EXPECT_EQ(rereads, 0);
    EXPECT_TRUE(ReadFile(home / "main.gpr") == before);
    EXPECT_EQ(ReadFile(home / "Modbus.cfg"), "old devices");

    exchange.ReadConfigurationFromDevice(Dialog(diag_port, kPassword), dialogs, reread);
    ASSERT_EQ(dialogs.errors.size(), 1u) << dialogs.errors.back();
    EXPECT_EQ(dialogs.shown.back(), "Конфигурация считана успешно ");
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(TagNames(), (std::vector<std::string>{"T1", "Насос"}));
    EXPECT_TRUE(ReadFile(home / "main.gpr") == ReadFile(server_home / "main.gpr"));
    EXPECT_TRUE(ReadFile(home / "Modbus.cfg") == ReadFile(server_home / "Modbus.cfg"));
    const std::string ini = ReadFile(home / "conf_dev.ini");
    for (const std::string& key :
         std::vector<std::string>{"[Ed]", "IP_addr=127.0.0.1", "login=engineer", "port=" + std::to_string(diag_port)})
        EXPECT_NE(ini.find(key), std::string::npos) << key;
    EXPECT_EQ(ini.find(kPassword), std::string::npos);

    // The next command offers what the last one stored, the password from memory only.
    TTagGrid grid;
    grid.Fill_tag_grid();
    grid.Add_tag_row(77);
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    exchange.WriteConfigurationToDevice(Dialog(diag_port, ""), dialogs);
    EXPECT_EQ(captions.back(), "Записать конфигурацию");
    EXPECT_EQ(shown_settings.address, "127.0.0.1");
    EXPECT_EQ(shown_settings.port, diag_port);
    EXPECT_EQ(remembered, kPassword);
    ASSERT_EQ(dialogs.errors.size(), 1u) << dialogs.errors.back();
    EXPECT_EQ(dialogs.shown.back(), "Конфигурация записана успешно ");
    // curl -u :password http://127.0.0.1:<port>/main.gpr
    httplib::Client curl = peers::LoopbackClient(diag_port);
    curl.set_basic_auth("", kPassword);
    const auto got = curl.Get("/main.gpr");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->body == ReadFile(home / "main.gpr"));

    // After a restart the server serves the new tag.
    StopServer();
    StartServer();
    const auto value = peers::LoopbackClient(main_port).Get("/getval.json?val[]=NewTag77");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->status, 200);
    EXPECT_NE(value->body.find("\"NewTag77\""), std::string::npos) << value->body;

    // Without a device list beside the program nothing is sent, not even the project.
    grid.Add_tag_row(78);
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    fs::remove(home / "Modbus.cfg");
    exchange.WriteConfigurationToDevice(Dialog(diag_port, ""), dialogs);
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors.back(), "Ошибка Не удалось прочитать файл " + (home / "Modbus.cfg").string());
    const auto kept = curl.Get("/main.gpr");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body.find("NewTag78"), std::string::npos);
    EXPECT_NE(kept->body.find("NewTag77"), std::string::npos);

    // A server that no longer answers.
    StopServer();
    std::ofstream(home / "Modbus.cfg", std::ios::binary) << "devices";
    exchange.WriteConfigurationToDevice(Dialog(diag_port, ""), dialogs);
    ASSERT_EQ(dialogs.errors.size(), 3u);
    EXPECT_EQ(dialogs.errors.back(), "Ошибка Нет соединения с 127.0.0.1:" + std::to_string(diag_port));
}

// What a fake server answers for Modbus.cfg after it sent main.gpr; nothing may be replaced.
TEST_F(ProjectExchangeTest, NothingIsReplacedUnlessBothFilesArriveWhole) {
    WriteServerProject();
    const std::string project = ReadFile(server_home / "main.gpr");
    const std::string before = ReadFile(home / "main.gpr");
    struct Case {
        const char* what;
        std::function<void(httplib::Response&)> devices;
        std::string error;  // the message's beginning
        bool stop_after_project = false;  // the server stops once main.gpr is sent
    };
    std::atomic<bool> release{false};
    const Case cases[] = {
        {"error status", [](httplib::Response& r) { r.status = 403; }, "Ошибка HTTP/1.1 403 Forbidden"},
        {"html page", [](httplib::Response& r) { r.set_content("<html>login</html>", "text/html"); },
         "Ошибка Сервер прислал страницу HTML вместо файла Modbus.cfg"},
        {"html page without its type",
         [](httplib::Response& r) { r.set_content("\r\n<!DOCTYPE HTML>\n<p>proxy", "application/octet-stream"); },
         "Ошибка Сервер прислал страницу HTML вместо файла Modbus.cfg"},
        {"too big", [](httplib::Response& r) { r.set_content(std::string(3 << 20, 'x'), "application/octet-stream"); },
         "Ошибка Файл Modbus.cfg больше допустимого"},
        {"silent", [&](httplib::Response& r) {
             peers::WaitUntil([&] { return release.load(); }, 20s, 20ms);
             r.set_content("late", "application/octet-stream");
         },
         "Ошибка Сервер 127.0.0.1:"},
        {"stopped", [](httplib::Response& r) { r.set_content("never", "application/octet-stream"); },
         "Ошибка Нет соединения с 127.0.0.1:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        release = false;
        httplib::Server fake;
        fake.Get("/test.cfg", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
        fake.Get("/main.gpr", [&](const httplib::Request& rq, httplib::Response& r) {
            // Basic authentication with an empty user name on the first request.
            EXPECT_EQ(rq.get_header_value("Authorization"), "Basic OmFiYw==");  // ":abc"
            // The listening socket closes before the answer goes out: the next request is refused.
            if (c.stop_after_project) fake.stop();
            r.set_content(project, "application/octet-stream");
        });
        fake.Get("/Modbus.cfg", [&](const httplib::Request&, httplib::Response& r) { c.devices(r); });
        peers::TLoopbackServer server(fake);
        const int port = server.Start();
        TProjectExchange exchange(home, {.connect = 5s, .transfer = 1s, .max_body = std::size_t{2} << 20});
        dialogs.errors.clear();
        int rereads = 0;
        exchange.ReadConfigurationFromDevice(Dialog(port, "abc"), dialogs, [&] { ++rereads; });
        release = true;
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_TRUE(dialogs.errors[0].starts_with(c.error)) << dialogs.errors[0];
        EXPECT_EQ(rereads, 0);
        EXPECT_TRUE(ReadFile(home / "main.gpr") == before);
        EXPECT_EQ(ReadFile(home / "Modbus.cfg"), "old devices");
    }
    EXPECT_EQ(TagNames(), std::vector<std::string>{"OLD"});
}

TEST_F(ProjectExchangeTest, AnEmptyProjectIsNotFoundAndADamagedOneOpensAsAtStart) {
    WriteServerProject();
    std::string served;
    httplib::Server fake;
    fake.Get("/main.gpr", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(served, "application/octet-stream");
    });
    fake.Get("/Modbus.cfg", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
    peers::TLoopbackServer server(fake);
    const int port = server.Start();
    TProjectExchange exchange(home);
    std::string damage;
    const auto reread = [&] { damage = ReloadProject(); };
    exchange.ReadConfigurationFromDevice(Dialog(port, "x"), dialogs, reread);
    EXPECT_EQ(dialogs.shown.back(), "Не найден файл на устройстве ");
    EXPECT_EQ(ReadFile(home / "Modbus.cfg"), "old devices");

    const std::string whole = ReadFile(server_home / "main.gpr");
    served = whole.substr(0, whole.size() / 2);
    exchange.ReadConfigurationFromDevice(Dialog(port, "x"), dialogs, reread);
    EXPECT_EQ(dialogs.shown.back(), "Конфигурация считана успешно ");
    EXPECT_TRUE(damage.starts_with("Файл проекта повреждён")) << damage;
    EXPECT_TRUE(ConfState().Ask_before_replace);
    EXPECT_EQ(ReadFile(home / "Modbus.cfg"), "old devices");  // an empty list replaces nothing
}

// On the Linux target the configurator reads and saves main.gprutf8: a read shows the fetched
// project, a write sends the saved one in the form main.gpr holds.
TEST_F(ProjectExchangeTest, TheLinuxTargetExchangesItsUtf8Project) {
    WriteServerProject();
    const std::string served = ReadFile(server_home / "main.gpr");
    ASSERT_NE(served.find(rtl::Utf8ToAnsi("Насос")), std::string::npos);
    std::string posted;
    httplib::Server fake;
    fake.Get("/main.gpr", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(served, "application/octet-stream");
    });
    fake.Get("/Modbus.cfg", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
    fake.Post("/main.gpr", [&](const httplib::Request& rq, httplib::Response&) { posted = rq.body; });
    fake.Post("/Modbus.cfg", [](const httplib::Request&, httplib::Response&) {});
    peers::TLoopbackServer server(fake);
    const int port = server.Start();
    core::Project_utf8 = true;
    TProjectExchange exchange(home);
    exchange.ReadConfigurationFromDevice(Dialog(port, "x"), dialogs, [] { ReloadProject(); });
    EXPECT_EQ(dialogs.shown.back(), "Конфигурация считана успешно ");
    EXPECT_EQ(TagNames(), (std::vector<std::string>{"T1", "Насос"}));
    EXPECT_TRUE(ReadFile(home / "main.gprutf8") == rtl::AnsiToUtf8(served));

    TTagGrid grid;
    grid.Fill_tag_grid();
    grid.Add_tag_row(5);
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    exchange.WriteConfigurationToDevice(Dialog(port, ""), dialogs);
    EXPECT_EQ(dialogs.shown.back(), "Конфигурация записана успешно ");
    EXPECT_TRUE(posted == rtl::Utf8ToAnsi(ReadFile(home / "main.gprutf8")));
    EXPECT_NE(posted.find("NewTag5"), std::string::npos);
    EXPECT_NE(posted.find("Nasos"), std::string::npos);  // the save transliterates tag names
}

TEST_F(ProjectExchangeTest, SettingsFileDefaults) {
    std::ofstream(home / "conf_dev.ini") << "[Ed]\r\nIP_addr=10.1.1.1\r\nport=восемь\r\n";
    const TExchangeSettings s = ReadExchangeSettings(home);
    EXPECT_EQ(s.address, "10.1.1.1");
    EXPECT_EQ(s.port, 810);
    EXPECT_EQ(s.login, "");
}

}  // namespace
}  // namespace tarvik::conf

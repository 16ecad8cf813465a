// The diagnostic server of the built tarviksrv on loopback: the pages in windows-1251, the
// watchdog document, the lock hooks and the configurator's project exchange with the password.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/project/project_file.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"
#include "web/diagnostic/tests/diag_fixture.h"

namespace tarvik::web::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// tarviksrv on a home folder whose project enables the diagnostic server on a free port.
class DiagServerTest : public DiagTest {
  protected:
    DiagServerTest() {
        port_ = peers::FreeLoopbackPort();
        main_port_ = peers::FreeLoopbackPort();
        core::ProjectSettings().Diag_web_enabled = true;
        core::ProjectSettings().Diag_web_port = port_;
        core::ProjectSettings().Main_web_enabled = true;
        core::ProjectSettings().Main_web_port = main_port_;
        Tag("T1", "");
        Tag("Насос", "");
        EXPECT_TRUE(core::WriteProjectFileAt(home_ / "main.gpr", false));
        project_ = ReadFile("main.gpr");
        core::Store().Reset();  // the server has its own store; this process only asks it

        // A refused upload may close the connection while the client still writes its body.
        ::signal(SIGPIPE, SIG_IGN);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server never outlives the test, even when the test is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::unsetenv("NOTIFY_SOCKET");
            ::execl(TARVIKSRV_PATH, TARVIKSRV_PATH, "--dir", home_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        peers::WaitUntil([this] { return Status(Get("/mbd.php")) == 200; }, peers::kWaitBound, 50ms);
    }
    ~DiagServerTest() override {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (peers::WaitExit(pid_) == -1) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    httplib::Client Client(const char* password) const {
        // Its read time-out outlasts a lock hook's wait for a lock, which is as long as the watchdog's.
        httplib::Client client = peers::LoopbackClient(port_);
        if (password) client.set_basic_auth("", password);
        return client;
    }
    httplib::Result Get(const std::string& path, const char* password = nullptr) const {
        return Client(password).Get(path.c_str());
    }
    httplib::Result Post(const std::string& path, const std::string& body, const char* password) const {
        return Client(password).Post(path.c_str(), body, "application/x-www-form-urlencoded");
    }
    static int Status(const httplib::Result& r) { return r ? r->status : -1; }

    int port_ = 0;
    int main_port_ = 0;  // the operators' server
    pid_t pid_ = -1;
    std::string project_;
};

TEST_F(DiagServerTest, PagesComeInWindows1251WithTheHeadAndFooter) {
    ASSERT_EQ(Status(Get("/mbd.php")), 200) << "tarviksrv did not serve on port " << port_;
    for (const char* path : {"/", "/titek.php", "/tstek.php", "/reg.php", "/alarm.php", "/cli.php", "/mb.php",
                             "/mbd.php", "/mbcli.php", "/log.php", "/life.php", "/arch.php"}) {
        SCOPED_TRACE(path);
        const auto res = Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=windows-1251");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
        EXPECT_TRUE(res->body.starts_with("<!DOCTYPE html>\r\n<html lang=\"ru\">\r\n<head>\r\n"));
        EXPECT_TRUE(res->body.ends_with("</body>\r\n</html>\r\n"));
        // "Архивные и текущие значения VEZUR" of the head, "О программе" of the footer.
        EXPECT_NE(res->body.find(rtl::Utf8ToAnsi("<span>Архивные и текущие значения VEZUR</span>")),
                  std::string::npos);
        EXPECT_NE(res->body.find(rtl::Utf8ToAnsi("<li><a href=\"index-7.html\">О программе</a></li>")),
                  std::string::npos);
    }
    const auto titek = Get("/titek.php");
    EXPECT_NE(titek->body.find("<title>\xd2\xe5\xea\xf3\xf9\xe8\xe5 \xe8\xe7\xec\xe5\xf0\xe5\xed\xe8\xff. "),
              std::string::npos);
    EXPECT_NE(titek->body.find("<td>T1</td>"), std::string::npos);
    EXPECT_EQ(Status(Get("/nothing.css")), 404);
}

// The head of a request that carries neither Content-Length nor Transfer-Encoding (as
// `curl -X POST` sends it), written on a new connection to `port`; the status of the answer.
int PostWithoutBody(int port, const std::string& document) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};  // a server that waits for a body answers after its own read time-out
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    int status = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string head = "POST " + document + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
        const auto started = Clock::now();
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
            char reply[64] = {};
            const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
            if (n >= 12 && std::string(reply, 9) == "HTTP/1.1 ") status = std::atoi(reply + 9);
        }
        // The answer comes at once, not after a wait for a body that never comes.
        EXPECT_LT(Clock::now() - started, 3s) << document;
    }
    ::close(fd);
    return status;
}

TEST_F(DiagServerTest, PostsWithoutContentLengthGetTheirRoutesAnswers) {
    ASSERT_EQ(Status(Get("/mbd.php")), 200);
    EXPECT_EQ(PostWithoutBody(port_, "/titek.php"), 200);       // a POST is answered as a GET
    // Loopback with no users configured has every right.
    EXPECT_EQ(PostWithoutBody(main_port_, "/kvitir.php"), 200);    // acknowledge all
    EXPECT_EQ(PostWithoutBody(main_port_, "/restart.php"), 202);   // a settings request
    EXPECT_EQ(PostWithoutBody(main_port_, "/newparam.php"), 404);  // refused: names no tag
}

TEST_F(DiagServerTest, LogSwitchesNeedThePasswordAndTheWatchdogDocumentIsJson) {
    ASSERT_EQ(Status(Get("/mbd.php")), 200);
    EXPECT_EQ(Status(Get("/log.php?write_to_tags=1")), 401);
    const auto on = Get("/log.php?write_to_tags=1", kPassword);
    ASSERT_TRUE(on);
    EXPECT_NE(on->body.find("log.php?write_to_tags=0"), std::string::npos);
    EXPECT_NE(on->body.find(rtl::Utf8ToAnsi("    <p>Время таймера: ")), std::string::npos);

    const auto wd = Get("/wd.php?T1");
    ASSERT_TRUE(wd);
    EXPECT_EQ(wd->status, 200);
    const auto doc = nlohmann::json::parse(wd->body);
    EXPECT_EQ(doc["opc_ua_clients"], nlohmann::json::array());
    EXPECT_EQ(doc["plugins"], nlohmann::json::array());
    EXPECT_TRUE(doc["tag"].is_string());
    EXPECT_EQ(nlohmann::json::parse(Get("/wd.php?nobody")->body)["tag"], "");
}

TEST_F(DiagServerTest, LockHooksWorkOnlyWithThePassword) {
    ASSERT_EQ(Status(Get("/mbd.php")), 200);
    const std::string locked = "  <p>  1  T1 is locked</p>";
    auto life = [&] { return Get("/life.php")->body; };
    EXPECT_EQ(Status(Get("/crit_sect.php?T1")), 401);
    EXPECT_EQ(Status(Get("/crit_sect.php?T1", "wrong")), 401);
    EXPECT_EQ(life().find(locked), std::string::npos);
    EXPECT_EQ(Status(Get("/crit_sect.php?T1", kPassword)), 404);  // done; the hooks answer empty
    EXPECT_NE(life().find(locked), std::string::npos);
    EXPECT_EQ(Status(Get("/sbros_sect.php?T1")), 401);
    EXPECT_NE(life().find(locked), std::string::npos);
    EXPECT_EQ(Status(Get("/sbros_sect.php?T1", kPassword)), 404);
    EXPECT_EQ(life().find(locked), std::string::npos);
}

TEST_F(DiagServerTest, TheConfiguratorExchangesTheProjectFilesWithThePassword) {
    ASSERT_EQ(Status(Get("/mbd.php")), 200);
    WriteFile("Modbus.cfg", "devices\r\n");
    // curl -u :password http://127.0.0.1:<port>/main.gpr
    const auto got = Get("/main.gpr", kPassword);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(got->body == project_);
    EXPECT_EQ(Get("/Modbus.cfg", kPassword)->body, "devices\r\n");
    EXPECT_EQ(Status(Get("/test.cfg", kPassword)), 404);  // the probe of a server without the file

    const auto refused = Get("/main.gpr");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, "");
    EXPECT_TRUE(refused->get_header_value("WWW-Authenticate").starts_with("Basic realm=\""));
    EXPECT_EQ(Status(Get("/main.gpr", "wrong")), 401);
    EXPECT_EQ(Status(Post("/main.gpr", "evil", nullptr)), 401);
    // Without the login a project file's body is refused before it is read; any other body is
    // read only up to a small cap.
    const int bigRefused = Status(Post("/main.gpr", std::string(8 << 20, 'e'), nullptr));
    EXPECT_TRUE(bigRefused == 401 || bigRefused == -1) << bigRefused;  // -1: closed while writing
    EXPECT_EQ(Status(Post("/log.php", std::string(1 << 20, 'e'), kPassword)), 413);
    EXPECT_EQ(Status(Client(kPassword).Put("/main.gpr", "evil", "text/plain")), 200);  // a GET's answer
    EXPECT_TRUE(ReadFile("main.gpr") == project_);

    // The path forms that would leave the home folder.
    for (const char* path :
         {"/../main.gpr", "/main.gpr/../../main.gpr", "/%2e%2e/main.gpr", "/..%2fmain.gpr", "/..%5cmain.gpr",
          "/css/..%5c..%5cmain.gpr", "/main.gpr/%2e%2e/%2e%2e/etc/passwd", "/img/../../../../etc/passwd",
          "/main.gpr/../x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Status(Get(path, kPassword)), 404);
    }

    // Uploads replace the file whole: a reader never sees a part of one.
    const std::string a(3 << 20, 'a'), b(3 << 20, 'b');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string now = ReadFile("main.gpr");
            if (now != project_ && now != a && now != b) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Status(Post("/main.gpr", i % 2 ? b : a, kPassword)), 200);
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads;
    EXPECT_TRUE(ReadFile("main.gpr") == b);
    struct stat st {};
    ASSERT_EQ(::stat((home_ / "main.gpr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Get("/main.gpr", kPassword)->body == b);
    EXPECT_EQ(Status(Post("/Modbus.cfg", "new devices", kPassword)), 200);
    EXPECT_EQ(ReadFile("Modbus.cfg"), "new devices");
    for (const auto& entry : fs::directory_iterator(home_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(!name.starts_with("main.gpr") || name == "main.gpr") << name;
        EXPECT_TRUE(!name.starts_with("Modbus.cfg") || name == "Modbus.cfg") << name;
    }
}

}  // namespace
}  // namespace tarvik::web::test

// tarviksrv against a hostile client and a failing machine: one server per home folder, saved
// values that survive a kill, a save that fails, texts with line breaks, guessed passwords,
// project files that are no files or are damaged, a project save that keeps relative paths.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "platform/rtl/codepage.h"
#include "modbus/model.h"
#include "tests/e2e/modbus_project.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = TARVIKSRV_PATH;

struct THome {
    fs::path dir;
    int webPort = 0;
    int diagPort = 0;
};

struct TProject {
    bool user = false;          // user "op" / "pw" with every right; else no users (loopback only)
    bool sqliteArchive = false;  // archive database "arch.db", relative to the home folder
    std::string cnf;            // section [Server] of cnf.ini
};

std::vector<fs::path> gHomes;  // removed after each test

// A home folder with two internal tags, Level and Mode, both web servers on free ports.
THome MakeHome(const std::string& name, const TProject& p) {
    THome h;
    h.dir = fs::temp_directory_path() / ("tarvik_hardening_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(h.dir);
    fs::create_directories(h.dir);
    gHomes.push_back(h.dir);
    h.webPort = peers::FreeLoopbackPort();
    h.diagPort = peers::FreeLoopbackPort();

    core::TStore& store = core::Store();
    core::TProjectSettings& ps = core::ProjectSettings();
    store.Reset();
    ps.Reset();
    for (const char* tag : {"Level", "Mode"}) {
        core::Tx2& t = store.Tags[++store.Total];
        t.perem = tag;
        t.slot = core::kSlotInternal;
        t.Text = "???";
    }
    ps.Main_web_enabled = true;
    ps.Main_web_port = h.webPort;
    ps.Diag_web_enabled = true;
    ps.Diag_web_port = h.diagPort;
    if (p.user) {
        store.Users.assign(2, {});
        store.User_count = 1;
        store.Users[1] = {"op", "pw", "Оператор", {}, true, true, true, 0, false, false};
    }
    if (p.sqliteArchive) {
        ps.Archive_enabled = true;
        store.Archive_dbs.resize(1);
        store.Archive_db_count = 1;
        store.Archive_dbs[0].Protocol = "sqlite-3";
        store.Archive_dbs[0].Database = "arch.db";
    }
    const bool written = core::WriteProjectFileAt(h.dir / "main.gpr", false);
    store.Reset();
    ps.Reset();
    EXPECT_TRUE(written);
    std::ofstream(h.dir / "cnf.ini", std::ios::binary) << "[Server]\r\n" << p.cnf;
    return h;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

std::string Log(const fs::path& file) {
    return rtl::AnsiToUtf8(ReadFileBytes(file));
}

// Runs tarviksrv on `home` to its end (it must end within 30 s); its output and exit code.
struct TRun {
    std::string output;
    int code = -1;
};
TRun RunToEnd(const fs::path& home) {
    TRun r;
    const std::string command = "timeout -s KILL 30 " + kProgram + " --dir " + home.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) r.output += buf;
    const int status = ::pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class HardeningTest : public testing::Test {
  protected:
    ~HardeningTest() override {
        std::error_code ec;
        for (const fs::path& home : gHomes) fs::remove_all(home, ec);
        gHomes.clear();
    }
};

TEST_F(HardeningTest, SecondServerOnTheSameFolderSaysWhichProcessHoldsItAndEnds) {
    const THome h = MakeHome("lock", {});
    TDaemon first(kProgram, h.dir);
    ASSERT_TRUE(first.WaitFullStart());
    const std::string holder = ReadFileBytes(h.dir / "tarviksrv.lock");
    ASSERT_FALSE(holder.empty());
    const std::string pid = holder.substr(0, holder.find('\n'));

    const TRun second = RunToEnd(h.dir);
    EXPECT_EQ(second.code, 3) << second.output;
    EXPECT_NE(second.output.find("уже занята другим сервером (процесс " + pid + ")"), std::string::npos)
        << second.output;
    // The second wrote nothing, and the first still serves alone.
    EXPECT_EQ(Count(Log(h.dir / "log_service.txt"), "тарт сервиса"), 1u);
    EXPECT_EQ(PostCommand(h.webPort, "Level", "5"), 200);
    EXPECT_EQ(WaitForTexts(h.webPort, {{"Level", "5"}}), "");
    EXPECT_EQ(first.Stop(), 0);
    // The lock ends with the process: the folder can be started again.
    TDaemon again(kProgram, h.dir);
    EXPECT_TRUE(again.WaitFullStart());
    EXPECT_EQ(again.Stop(), 0);
}

TEST_F(HardeningTest, SavedValuesSurviveAKillAndInterruptedSavesAreCleanedUp) {
    const THome h = MakeHome("saved", {false, false, "Save_values_seconds=1\r\n"});
    {
        TDaemon server(kProgram, h.dir);
        ASSERT_TRUE(server.WaitFullStart());
        ASSERT_EQ(PostCommand(h.webPort, "Level", "42.5"), 200);
        ASSERT_EQ(PostCommand(h.webPort, "Mode", "1"), 200);
        // Saved while running, within the interval.
        EXPECT_TRUE(peers::WaitUntil([&] {
            const std::string saved = ReadFileBytes(h.dir / "tmp.val2");
            return saved.find("Level=42.5;") != std::string::npos && saved.find("Mode=1;") != std::string::npos;
        }));
        server.Kill();
    }
    // What an interrupted save leaves: a temporary file of a process that is gone.
    const fs::path stale = h.dir / "tmp.val2.tmp999999999_1_1";
    std::ofstream(stale, std::ios::binary) << "Level=1";

    TDaemon server(kProgram, h.dir);
    ASSERT_TRUE(server.WaitFullStart());
    EXPECT_EQ(WaitForTexts(h.webPort, {{"Level", "42.5"}, {"Mode", "1"}}), "");
    EXPECT_TRUE(fs::exists(h.dir / "tmp.val2")) << "kept after the restore";
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_NE(Log(h.dir / "log_service.txt").find("Удалён временный файл прерванного сохранения tmp.val2.tmp999999999_1_1"),
              std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(ReadFileBytes(h.dir / "tmp.val2").find("Level=42.5;"), std::string::npos);
}

// The values cannot be saved at stop (the file's place is taken): the failure is logged and the
// program ends with a failure exit code, not with 0 and no word.
TEST_F(HardeningTest, SaveThatFailsAtStopIsLoggedAndEndsWithAFailure) {
    const THome h = MakeHome("savefail", {false, false, "Save_values_seconds=0\r\n"});
    TDaemon server(kProgram, h.dir);
    ASSERT_TRUE(server.WaitFullStart());
    fs::create_directory(h.dir / "tmp.val2");
    EXPECT_EQ(server.Stop(), 1);
    EXPECT_NE(Log(h.dir / "log_service.txt").find("Ошибка сохранения значений тегов"), std::string::npos);
    EXPECT_NE(Log(h.dir / "log_service.txt").find("Сервис остановлен"), std::string::npos) << "the stop went on";
}

// A command value with CR LF stays inside its one line of write_to_tags.txt, and the log is
// kept within its size bound with one older file.
TEST_F(HardeningTest, CommandTextsStayOnTheirLineAndLogsStayWithinTheirBound) {
    const THome h = MakeHome("lines", {false, false, "Log_max_kb=4\r\n"});
    TDaemon server(kProgram, h.dir);
    ASSERT_TRUE(server.WaitFullStart());
    httplib::Client diag = peers::LoopbackClient(h.diagPort);
    const auto on = diag.Get("/log.php?write_to_tags=1");
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200);
    const std::string forged = "1\r\n01-01-2026 00:00:00.000 Запись в тэг Mode Val=0";
    ASSERT_EQ(PostCommand(h.webPort, "Level", forged), 200);
    const std::string first = Log(h.dir / "write_to_tags.txt");
    EXPECT_EQ(Count(first, "\r\n"), 1u) << first;
    EXPECT_NE(first.find("Запись в тэг Level Val=1\\r\\n01-01-2026"), std::string::npos) << first;

    for (int i = 0; i < 120; ++i) ASSERT_EQ(PostCommand(h.webPort, "Mode", std::to_string(i)), 200);
    EXPECT_TRUE(fs::exists(h.dir / "write_to_tags.txt.1"));
    EXPECT_LE(fs::file_size(h.dir / "write_to_tags.txt"), 4096u);
    EXPECT_LE(fs::file_size(h.dir / "write_to_tags.txt.1"), 4096u);
    EXPECT_NE(Log(h.dir / "write_to_tags.txt").find("Запись в тэг Mode Val=119"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(HardeningTest, FailedLoginsAreLoggedAndSlowedPerClientAddress) {
    const THome h = MakeHome("login", {true, false, ""});
    TDaemon server(kProgram, h.dir);
    ASSERT_TRUE(server.WaitFullStart());
    auto get = [&](const char* password) {
        httplib::Client c = peers::LoopbackClient(h.webPort);
        c.set_basic_auth("op", password);
        const auto r = c.Get("/getval.json?val%5B%5D=Level");
        return r ? r->status : 0;
    };
    // A request with a body is refused on its header; that is a failed login too.
    auto post = [&](const char* password) {
        httplib::Client c = peers::LoopbackClient(h.webPort);
        c.set_basic_auth("op", password);
        const auto r = c.Post("/control.php", "Level=1", "application/x-www-form-urlencoded");
        return r ? r->status : 0;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(i % 2 ? post("guess") : get("guess"), 401);
    EXPECT_EQ(get("pw"), 401) << "after five failures within a minute the address must wait";
    const std::string log = Log(h.dir / "log_login.txt");
    EXPECT_NE(log.find("Неудачный вход: пользователь \"op\", адрес 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Вход с адреса 127.0.0.1 отложен на 1 с"), std::string::npos) << log;
    EXPECT_TRUE(peers::WaitUntil([&] { return get("pw") == 200; }, peers::kWaitBound, std::chrono::milliseconds(200)));
    EXPECT_EQ(server.Stop(), 0);
}

// A line that comes many times a second (here the diagnostic server's test exception, logged
// with the same text by every request) is written once with a count; no request is lost from
// the count.
TEST_F(HardeningTest, RepeatedLogLinesAreWrittenOnceWithTheirCount) {
    const THome h = MakeHome("repeats", {});
    TDaemon server(kProgram, h.dir);
    ASSERT_TRUE(server.WaitFullStart());
    constexpr int kRequests = 200;
    httplib::Client diag = peers::LoopbackClient(h.diagPort);
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        const auto r = diag.Get("/except.php");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 404);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
    EXPECT_EQ(server.Stop(), 0);  // the count still held back is written at the stop

    // Every count line belongs to the line written before it.
    std::size_t written = 0, counted = 0;
    bool afterException = false;
    const std::string log = Log(h.dir / "log_service.txt");
    const std::string kCount = "Предыдущая строка повторена ещё ";
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find("\r\n", at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 2;
        if (const auto c = line.find(kCount); c != std::string::npos) {
            if (afterException) counted += std::stoul(line.substr(c + kCount.size()));
            continue;
        }
        afterException = line.find(" test exception  ") != std::string::npos;
        if (afterException) ++written;
    }
    EXPECT_EQ(written + counted, static_cast<std::size_t>(kRequests)) << log;
    // At most about one written line per second of requests.
    EXPECT_LE(written, static_cast<std::size_t>(seconds.count()) + 2) << log;
}

// A port that another process listens on (even one that offers to share it) is not shared: the
// start logs the failure with the start step's text and goes on; the other server still serves.
TEST_F(HardeningTest, TakenWebPortIsLoggedAndTheStartGoesOn) {
    const THome h = MakeHome("port", {});
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    const int yes = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(h.webPort));
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other, 16), 0);
    {
        TDaemon server(kProgram, h.dir);
        ASSERT_TRUE(server.WaitFullStart());
        const std::string log = Log(h.dir / "log_service.txt");
        EXPECT_NE(log.find("Ошибка Start_WebServ_main Could not bind socket. Port " + std::to_string(h.webPort)),
                  std::string::npos)
            << log;
        httplib::Client diag = peers::LoopbackClient(h.diagPort);
        const auto page = diag.Get("/titek.php");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // Every connection to the port reaches the process that had it first.
        for (int i = 0; i < 8; ++i) {
            httplib::Client c = peers::LoopbackClient(h.webPort);
            c.set_read_timeout(0, 200000);
            (void)c.Get("/getval.json");
            pollfd p{other, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            const int taken = ::accept(other, nullptr, nullptr);
            ASSERT_GE(taken, 0);
            ::close(taken);
        }
        EXPECT_EQ(server.Stop(), 0);
    }
    ::close(other);
}

// A FIFO or a link to an endless device in the place of main.gpr or Modbus.cfg neither hangs
// the start nor fills the memory; a damaged Modbus.cfg is logged with the line where reading
// stopped.
TEST_F(HardeningTest, ProjectFilesThatAreNoFilesOrDamagedAreLoggedAndTheStartGoesOn) {
    const THome h = MakeHome("files", {});
    fs::remove(h.dir / "main.gpr");
    ASSERT_EQ(::mkfifo((h.dir / "main.gpr").c_str(), 0644), 0);
    std::ofstream(h.dir / "Modbus.cfg", std::ios::binary) << "1\r\nDev\r\n2x\r\n";
    {
        TDaemon server(kProgram, h.dir);
        ASSERT_TRUE(server.WaitFullStart());
        EXPECT_EQ(server.Stop(), 0);
    }
    std::string log = Log(h.dir / "log_service.txt");
    EXPECT_NE(log.find("main.gpr: файл не читается: не обычный файл"), std::string::npos) << log;
    EXPECT_NE(log.find("Чтение Modbus.cfg остановлено в строке 3 (блок 2): не число \"2x\""), std::string::npos)
        << log;

    fs::remove(h.dir / "main.gpr");
    fs::create_symlink("/dev/zero", h.dir / "main.gpr");
    fs::remove(h.dir / "Modbus.cfg");
    ASSERT_EQ(::mkfifo((h.dir / "Modbus.cfg").c_str(), 0644), 0);
    {
        TDaemon server(kProgram, h.dir);
        ASSERT_TRUE(server.WaitFullStart());
        EXPECT_EQ(server.Stop(), 0);
    }
    log = Log(h.dir / "log_service.txt");
    EXPECT_EQ(Count(log, "main.gpr: файл не читается: не обычный файл"), 2u) << log;
    EXPECT_NE(log.find("Modbus.cfg не прочитан"), std::string::npos) << log;
}

// The archive database's relative file name is used in the home folder and saved as it stands.
TEST_F(HardeningTest, ProjectSaveKeepsARelativeArchivePathRelative) {
    const THome h = MakeHome("relative", {false, true, ""});
    TDaemon server(kProgram, h.dir);
    ASSERT_TRUE(server.WaitFullStart());
    EXPECT_TRUE(peers::WaitUntil([&] { return fs::exists(h.dir / "arch.db"); }));
    httplib::Client c = peers::LoopbackClient(h.webPort);
    const auto saved = c.Post("/save_config.php", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 202);
    const std::string gpr = ReadFileBytes(h.dir / "main.gpr");
    EXPECT_NE(gpr.find("\r\narch.db\r\n"), std::string::npos);
    EXPECT_EQ(gpr.find(h.dir.string() + "/arch.db"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

// A Modbus TCP device on loopback that answers every read of holding registers with register 1
// = 1234 and the rest 0, its header changed as `mode` says at the moment.
class TScriptedModbusDevice {
  public:
    enum TMode { kGood, kOtherTransactionHighByte, kOtherProtocol };
    std::atomic<TMode> mode{kGood};

    TScriptedModbusDevice() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TScriptedModbusDevice() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

  private:
    void Serve() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) fds.push_back({::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                std::uint8_t rq[260];
                const ssize_t n = ::read(fds[i].fd, rq, sizeof rq);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
                    continue;
                }
                if (n != 12 || rq[7] != 3) continue;  // reads of holding registers only
                const int count = (rq[10] << 8) | rq[11];
                std::vector<std::uint8_t> answer{rq[0], rq[1], 0, 0, 0, 0, rq[6], 3, static_cast<std::uint8_t>(2 * count)};
                for (int r = 0; r < count; ++r) {
                    const int value = r == 0 ? 1234 : 0;
                    answer.push_back(static_cast<std::uint8_t>(value >> 8));
                    answer.push_back(static_cast<std::uint8_t>(value & 0xFF));
                }
                const std::size_t length = answer.size() - 6;
                answer[4] = static_cast<std::uint8_t>(length >> 8);
                answer[5] = static_cast<std::uint8_t>(length & 0xFF);
                if (mode == kOtherTransactionHighByte) answer[0] = static_cast<std::uint8_t>(answer[0] + 1);
                if (mode == kOtherProtocol) answer[3] = 1;
                (void)!::write(fds[i].fd, answer.data(), answer.size());
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// tarviksrv polling a Modbus TCP device takes an answer only with the request's whole
// transaction identifier and protocol identifier 0: the same answer under another high byte of
// the identifier, or under another protocol, is no answer (the device's alarm), and the good
// answer gives the value.
TEST_F(HardeningTest, ModbusTcpMasterRefusesAnswersOfAnotherTransactionOrProtocol) {
    TScriptedModbusDevice device;
    device.mode = TScriptedModbusDevice::kOtherTransactionHighByte;
    static const TTagCase kTags[] = {{.name = "v", .kind = modbus::kHoldingRegisters, .reg = 1, .words = {1234}, .text = "1234"}};
    const fs::path home = fs::temp_directory_path() / ("tarvik_hardening_mbtcp_" + std::to_string(::getpid()));
    fs::remove_all(home);
    gHomes.push_back(home);
    const int webPort = peers::FreeLoopbackPort();
    WriteHome(home, {.devices = {{.name = "PLC", .protocol = 1, .tcpPort = device.Port(), .tags = kTags}},
                     .webPort = webPort});
    TDaemon server(kProgram, home);
    ASSERT_TRUE(server.WaitFullStart());
    const std::string value = TagName("PLC", "v"), alarm = TagName("PLC", "Alarm");
    EXPECT_EQ(WaitForTexts(webPort, {{alarm, "1"}}), "");
    EXPECT_NE(GetTagTexts(webPort, {value})[value], "1234");

    device.mode = TScriptedModbusDevice::kGood;
    EXPECT_EQ(WaitForTexts(webPort, {{value, "1234"}, {alarm, "0"}}), "");

    device.mode = TScriptedModbusDevice::kOtherProtocol;
    EXPECT_EQ(WaitForTexts(webPort, {{alarm, "1"}}), "");
    EXPECT_NE(GetTagTexts(webPort, {value})[value], "1234");
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e

// The built tarviksrv on a temporary home folder: it starts, runs its loop, and ends on SIGTERM
// or SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include "tests/peers/wait.h"

namespace {

using namespace std::chrono_literals;
using tarvik::peers::WaitExit;

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls until the file holds every piece or the time is up.
bool WaitForAll(const std::filesystem::path& path, std::initializer_list<std::string> pieces,
                std::chrono::milliseconds limit) {
    return tarvik::peers::WaitUntil(
        [&] {
            const std::string bytes = ReadBytes(path);
            return std::all_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
                return bytes.find(piece) != std::string::npos;
            });
        },
        limit);
}

// "Cтарт сервиса" (Latin C) and the stop line in Windows-1251, each a whole line.
const std::string kStartLine = " C\xf2\xe0\xf0\xf2 \xf1\xe5\xf0\xe2\xe8\xf1\xe0\r\n";
const std::string kSvgLine = " SVG\r\n";
const std::string kStoppedLine = " \xd1\xe5\xf0\xe2\xe8\xf1 \xee\xf1\xf2\xe0\xed\xee\xe2\xeb\xe5\xed\r\n";

// (main.gpr: "missing" or "empty", the stop signal)
class DaemonTest : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(DaemonTest, StartsRunsAndStopsOnTheSignal) {
    const auto& [project, signal] = GetParam();
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() /
        ("tarvik_daemon_" + std::to_string(getpid()) + "_" + project + "_" + std::to_string(signal));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    if (project == "empty") std::ofstream(home / "main.gpr");

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("NOTIFY_SOCKET");
        execl(TARVIKSRV_PATH, TARVIKSRV_PATH, "--dir", home.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    const auto log = home / "log_service.txt";
    const bool started = WaitForAll(log, {kStartLine, kSvgLine}, 30s);
    std::this_thread::sleep_for(300ms);  // a few passes of the loop
    const bool running = WaitExit(pid, 0ms) == -1;
    kill(pid, signal);
    const int code = WaitExit(pid, 30s);
    if (code == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    EXPECT_TRUE(started) << ReadBytes(log);
    EXPECT_TRUE(running);
    EXPECT_EQ(code, 0);
    const std::string bytes = ReadBytes(log);
    EXPECT_LT(bytes.find(kStartLine), bytes.find(kSvgLine));
    EXPECT_NE(bytes.find(kStoppedLine), std::string::npos) << bytes;
    std::filesystem::remove_all(home);
}

// A main.gpr that is a FIFO with no writer keeps the project read, and so the service, from
// going on: the first stop request cannot be served, the second ends the process at once.
TEST(Daemon, ASecondStopRequestEndsAHungServiceAtOnce) {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("tarvik_daemon_hung_" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ASSERT_EQ(mkfifo((home / "main.gpr").c_str(), 0600), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("NOTIFY_SOCKET");
        execl(TARVIKSRV_PATH, TARVIKSRV_PATH, "--dir", home.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto log = home / "log_service.txt";
    const bool started = WaitForAll(log, {kStartLine}, 30s);
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(300ms);
    const bool hung = WaitExit(pid, 0ms) == -1;
    // Sent again until it ends: two signals pending at once would count as one.
    int code = -1;
    for (int i = 0; i < 100 && code == -1; ++i) {
        kill(pid, SIGTERM);
        code = WaitExit(pid, 300ms);
    }
    if (code == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    EXPECT_TRUE(started) << ReadBytes(log);
    EXPECT_TRUE(hung);
    EXPECT_EQ(code, 1);
    // "Повторный запрос остановки" in Windows-1251.
    EXPECT_NE(ReadBytes(log).find("\xcf\xee\xe2\xf2\xee\xf0\xed\xfb\xe9 \xe7\xe0\xef\xf0\xee\xf1 "
                                  "\xee\xf1\xf2\xe0\xed\xee\xe2\xea\xe8"),
              std::string::npos);
    std::filesystem::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(MainGprAndSignal, DaemonTest,
                         ::testing::Combine(::testing::Values("missing", "empty"),
                                            ::testing::Values(SIGTERM, SIGINT)),
                         [](const auto& param_info) {
                             return std::get<0>(param_info.param) +
                                    (std::get<1>(param_info.param) == SIGTERM ? "_SIGTERM" : "_SIGINT");
                         });

}  // namespace

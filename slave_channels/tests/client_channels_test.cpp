// A channel thread against a loopback listener, its events delivered on a running main loop.
#include "slave_channels/client_channels.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "platform/home.h"
#include "platform/mainloop.h"
#include "tests/peers/wait.h"

namespace tarvik::slave_channels {
namespace {

using namespace std::chrono_literals;

struct TListener {
    TListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 2);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TListener() { ::close(fd); }
    int Accept() {
        if (!peers::WaitReadable(fd, 20s)) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd = -1, port = 0;
};

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(ClientChannels, AChannelConnectsCarriesBytesBothWaysAndLogsUnderItsOwnName) {
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_channels_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home);
    core::Shell().savelog = true;
    core::Server_started = true;
    plat::TMainLoop loop;
    std::thread loopThread([&] { loop.Run(); });

    std::mutex m;
    std::vector<std::string> events;
    core::TBytes received;
    auto note = [&](const std::string& e) {
        std::lock_guard lock(m);
        events.push_back(e);
    };
    TListener master;
    {
        TClientChannels channels;
        channels.SetEvents({[&](int n) { note("connect " + std::to_string(n)); },
                            [&](int n) { note("disconnect " + std::to_string(n)); },
                            [&](int n, const core::TBytes& b) {
                                EXPECT_TRUE(loop.IsLoopThread());
                                std::lock_guard lock(m);
                                events.push_back("read " + std::to_string(n));
                                received.insert(received.end(), b.begin(), b.end());
                            }});
        core::TClientThreadSettings s;
        s.Number_of_Thread = 3;
        s.Host_Thread = "127.0.0.1";
        s.Port_Thread = master.port;
        s.resume = true;
        channels.CreateClientThread(s);
        s.Number_of_Thread = 1;
        s.resume = false;
        channels.CreateClientThread(s);  // created, not started
        EXPECT_FALSE(channels.Running(1));

        const int peer = master.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(peers::WaitUntil([&] {
            std::lock_guard lock(m);
            return !events.empty();
        }, 10s));
        const std::uint8_t hello[] = {0x68, 4, 0x07, 0, 0, 0};
        ASSERT_EQ(::send(peer, hello, sizeof hello, 0), 6);
        ASSERT_TRUE(peers::WaitUntil([&] {
            std::lock_guard lock(m);
            return received.size() == 6;
        }, 10s));
        channels.WriteToChannel(3, {0x68, 4, 0x0B, 0, 0, 0});
        ASSERT_TRUE(peers::WaitReadable(peer, 10s));
        std::uint8_t answer[16];
        EXPECT_EQ(::recv(peer, answer, sizeof answer, 0), 6);
        EXPECT_EQ(answer[2], 0x0B);

        channels.DisconnectChannel(3);  // the station closes its link: the thread drops it
        ASSERT_TRUE(peers::WaitReadable(peer, 10s));
        EXPECT_EQ(::recv(peer, answer, sizeof answer, 0), 0);
        ::close(peer);
        ASSERT_TRUE(peers::WaitUntil([&] {
            std::lock_guard lock(m);
            return events.back() == "disconnect 3";
        }, 10s));
        channels.TerminateClientThreads();
    }
    {
        std::lock_guard lock(m);
        EXPECT_EQ(events.front(), "connect 3");
    }
    // The log is written in the ANSI code page: its Latin parts are compared.
    const std::string log = ReadAll(home / "ClientChannel3.txt");
    const std::string peerText = "127.0.0.1:" + std::to_string(master.port);
    EXPECT_NE(log.find(" Execute"), std::string::npos);
    EXPECT_NE(log.find(" WriteText len=6"), std::string::npos);
    EXPECT_NE(log.find(" -> 68 04 0B 00 00 00"), std::string::npos);
    EXPECT_GE(std::count_if(log.begin(), log.end(), [](char c) { return c == '\n'; }), 6);
    EXPECT_NE(log.rfind(peerText), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / "Thread2.txt"));  // the poll threads' names stay theirs

    loop.Stop();
    loopThread.join();
    core::Shell().savelog = false;
    core::Server_started = false;
    std::filesystem::remove_all(home);
}

TEST(ClientChannels, AThreadEndedBeforeTheServerStartedStillWritesItsLastLine) {
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_channels_end_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home);
    core::Shell().savelog = false;
    core::Server_started = false;
    {
        TClientChannels channels;
        core::TClientThreadSettings s;
        s.Number_of_Thread = 3;
        s.Host_Thread = "127.0.0.1";
        s.Port_Thread = 1;
        s.resume = true;
        channels.CreateClientThread(s);
        ASSERT_TRUE(peers::WaitUntil([&] { return channels.Running(3); }, 5s));
        channels.TerminateClientThreads();
    }
    // One line, whatever the log switch: the time, then the text in the ANSI code page.
    const std::string log = ReadAll(home / "ClientChannel3.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tarvik::slave_channels

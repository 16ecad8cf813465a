#include "platform/channel_thread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "tests/peers/wait.h"

namespace tarvik::plat {
namespace {

int OwnNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// A channel asked to run lower runs its events one step below the thread that started it; one
// not asked keeps that thread's priority.
TEST(ChannelThread, RunsOneStepLowerOnlyWhenAsked) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int own = OwnNice();

    for (const bool lower : {true, false}) {
        TChannelThreadSettings s;
        s.Number_of_Thread = 1;
        s.Host_Thread = "127.0.0.1";
        s.Port_Thread = ntohs(addr.sin_port);
        s.firstConnectPauseMs = 0;
        s.lowerPriority = lower;
        std::atomic<int> seen{-100};
        TChannelEvents events;
        events.onConnect = [&](int) { seen = OwnNice(); };
        Toprosdevice channel(std::move(s), std::move(events));
        channel.Start();
        EXPECT_TRUE(peers::WaitUntil([&] { return seen.load() != -100; }));
        EXPECT_EQ(seen.load(), lower ? std::min(own + 1, 19) : own) << "lower=" << lower;
        channel.Terminate();
        channel.WaitFor();
    }
    ::close(listener);
}

}  // namespace
}  // namespace tarvik::plat

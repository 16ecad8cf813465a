// The portrelay program under Xvfb, started as a user starts it: it listens on port 32000 and
// opens COM1 (here one end of a pseudo-terminal pair) at once, relays between both, and ends
// cleanly on SIGTERM. The screen is saved as build/screenshots/portrelay.png.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/peers/peer_process.h"
#include "tests/peers/wait.h"
#include "tests/peers/xvfb.h"
#include "tools/portrelay/tests/relay_fixture.h"

namespace tarvik::portrelay::test {
namespace {

// A connection to 127.0.0.1:port, -1 when none was taken.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

// Reads until the bytes received end with `tail`; false when they never did.
bool ReceiveUntil(int fd, const std::string& tail) {
    std::string got;
    while (!got.ends_with(tail) && peers::WaitReadable(fd)) {
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.ends_with(tail);
}

TEST(RelayProgramTest, RelaysBetweenTwoClientsAndThePortAndEndsOnSigterm) {
    TRelayHome home("program");
    peers::TXvfb xvfb;
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::setenv("TARVIK_HOME", home.dir.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    peers::TPeerProcess relay(PORTRELAY_PATH, {});

    int a = -1;
    ASSERT_TRUE(peers::WaitUntil([&] { return (a = Connect(32000)) >= 0; }, peers::kWaitBound,
                                 std::chrono::milliseconds(50)));
    const int b = Connect(32000);
    ASSERT_GE(b, 0);
    // Both are accepted once a byte from the port reaches each of them.
    ASSERT_TRUE(peers::WaitUntil(
        [&] {
            home.pty.WriteMaster("\x01", 1);
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            return ::poll(p, 2, 200) > 0 && (p[0].revents & POLLIN) && (p[1].revents & POLLIN);
        },
        peers::kWaitBound, std::chrono::milliseconds(1)));
    // Then a frame from the port reaches both, after what is left of the probe bytes.
    const std::string frame("\x01\x03\x02\x00\x07", 5);
    ASSERT_TRUE(home.pty.WriteMaster(frame.data(), frame.size()));
    EXPECT_TRUE(ReceiveUntil(a, frame));
    EXPECT_TRUE(ReceiveUntil(b, frame));
    ASSERT_EQ(::send(a, "\x01\x03", 2, 0), 2);
    EXPECT_EQ(home.pty.ReadMaster(2, 60000), std::string("\x01\x03", 2));
    ASSERT_EQ(::send(b, "\x05", 1, 0), 1);
    EXPECT_EQ(home.pty.ReadMaster(1, 60000), "\x05");

    const fs::path shot = fs::path(TARVIK_SCREENSHOT_DIR) / "portrelay.png";
    fs::create_directories(shot.parent_path());
    const std::string command = "xwd -root -silent -display " + xvfb.Display() +
                                " | xwdtopnm 2>/dev/null | pnmtopng > '" + shot.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);

    ::close(a);
    ::close(b);
    const int status = relay.Stop(SIGTERM, 30000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(home.ErrorLog(), "");
}

}  // namespace
}  // namespace tarvik::portrelay::test

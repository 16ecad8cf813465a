// The socket functions from DWScript scripts: a client against a loopback echo peer, a script
// that serves a listening socket for a test client, the numbering of the tables, a wrong peer,
// floods and a thousand connections, and the stop that closes what scripts left open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scripting/dws/tests/dws_io_fixture.h"
#include "scripting/library/socket_functions.h"
#include "tests/peers/free_port.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::dws::testing {
namespace {

using namespace std::chrono_literals;

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A descriptor closed with its owner.
struct TFd {
    int fd = -1;
    explicit TFd(int f = -1) : fd(f) {}
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `size` bytes came, the peer closed or the bound passed.
std::string ReadSome(int fd, std::size_t size, std::chrono::milliseconds bound = 20s) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (out.size() < size && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// True once the peer closed the connection within the bound.
bool PeerClosed(int fd) {
    return peers::WaitUntil([fd] {
        char c;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    });
}

// A loopback peer that accepts one connection after another on a reserved port and either echoes
// what comes or, as a flood, sends `flood` bytes without pause.
class TLoopbackPeer {
  public:
    explicit TLoopbackPeer(std::size_t flood = 0) : port_(peers::FreeLoopbackPort()), flood_(flood) {
        listen_.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listen_.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in a = Loopback(port_);
        if (::bind(listen_.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_.fd, 16) != 0)
            throw std::runtime_error("loopback peer: no listen");
        thread_ = std::thread([this] { Serve(); });
    }
    ~TLoopbackPeer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return port_; }
    bool SawEnd() const { return sawEnd_; }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{listen_.fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            TFd c(::accept(listen_.fd, nullptr, nullptr));
            if (c.fd < 0) continue;
            std::size_t sent = 0;
            const std::string chunk(65536, '\xAA');
            while (!stop_) {
                pollfd q{c.fd, static_cast<short>(POLLIN | (sent < flood_ ? POLLOUT : 0)), 0};
                if (::poll(&q, 1, 20) <= 0) continue;
                if (q.revents & POLLOUT) {
                    const ssize_t n = ::send(c.fd, chunk.data(), std::min(chunk.size(), flood_ - sent), MSG_NOSIGNAL);
                    if (n > 0) sent += static_cast<std::size_t>(n);
                }
                if (!(q.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    sawEnd_ = true;
                    break;
                }
                if (flood_ == 0) ::send(c.fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
    }
    int port_;
    std::size_t flood_;
    TFd listen_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sawEnd_{false};
    std::thread thread_;
};

const char* kFlag = "function F(b: Boolean): String;\nbegin\n  if b then Result := '1' else Result := '0';\nend;\n";

TEST_F(DwsIoTest, AClientTalksToALoopbackEchoPeer) {
    TLoopbackPeer peer;
    const std::string port = std::to_string(peer.Port());
    Prepare({{"client", std::string(kFlag) +
                            "var n: Integer := CreateSocket;\n"
                            "var o: String := F(IsSocketConnect(n)) + F(ConnectSocket(n, '127.0.0.1', " + port +
                            ", 2000, 2000));\n"
                            "o := o + F(SendToSocket(n, 'ping' + #0#200#255)) + F(IsSocketConnect(n));\n"
                            "var r: String := '';\n"
                            "var i: Integer := 0;\n"
                            "while (Length(r) < 7) and (i < 20) do begin\n"
                            "  r := r + ReadFromSocket(n);\n"
                            "  i := i + 1;\n"
                            "end;\n"
                            "o := o + ' ' + StrToHexFormat(r);\n"
                            "o := o + F(DisConnectSocket(n)) + F(IsSocketConnect(n)) + F(SendToSocket(n, 'x'));\n"
                            "o := o + F(IsSocketConnect(n)) + F(DeleteSocket(n)) + F(DeleteSocket(n));\n"
                            "SaveStringToFile(o, 'client.txt');"}});
    Run("client");
    // After a failed write the client connects again (and the peer takes the new connection).
    EXPECT_EQ(Out("client.txt"), "0111 70 69 6E 67 00 C8 FF 100110") << Log("log_scripts.txt");
}

TEST_F(DwsIoTest, ClientNumbersAreNeverGivenTwiceAndADeletedNumberAnswersFalse) {
    TLoopbackPeer peer;
    const std::string port = std::to_string(peer.Port());
    Prepare({{"numbers", std::string(kFlag) +
                             "var a: Integer := CreateSocket;\n"
                             "var b: Integer := CreateSocket;\n"
                             "var c: Integer := CreateSocket;\n"
                             "DeleteSocket(b);\n"
                             "var d: Integer := CreateSocket;\n"
                             "var o: String := IntToStr(b - a) + IntToStr(c - a) + IntToStr(d - a) + ' ';\n"
                             "o := o + F(ConnectSocket(b, '127.0.0.1', " + port + ", 500, 500)) + F(SendToSocket(b, 'x'));\n"
                             "o := o + F(IsSocketConnect(b)) + F(DisConnectSocket(b)) + F(DeleteSocket(b)) + ReadFromSocket(b);\n"
                             "o := o + F(ConnectSocket(d, '127.0.0.1', 1, 500, 500)) + F(IsSocketConnect(d));\n"
                             "SaveStringToFile(IntToStr(a) + ' ' + o, 'numbers.txt');"}});
    Run("numbers");
    const std::string out = Out("numbers.txt");
    EXPECT_NE(out.find(" 123 0000000"), std::string::npos) << out << Log("log_scripts.txt");
    // In a process of its own (as ctest runs each case) the numbers are 1, 2, 3 and then 4.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(out.rfind("1 123 ", 0), 0u) << out;
    }
}

TEST_F(DwsIoTest, AScriptServesAListeningSocketForATestClient) {
    const int port = peers::FreeLoopbackPort();
    AddTag("srv", "0");
    Prepare({{"listen", std::string(kFlag) +
                            "var s: Integer := CreateServerTCPSocket;\n"
                            "SetNewValue('srv', s);\n"
                            "SaveStringToFile(F(ListenSocket(s, " + std::to_string(port) + ", 4)), 'listen.txt');"},
             {"echo", std::string(kFlag) +
                          "var s: Integer := Round(GetFloatValue('srv'));\n"
                          "var ip: String := 'keep';\n"
                          "var port: Integer := -5;\n"
                          "var got: String := ReadFromListenSocket(s, 0, ip, port);\n"
                          "if got <> '' then begin\n"
                          "  var o: String := IntToStr(GetConnectionsCountListenSocket(s)) + ' ' + ip + ' ';\n"
                          "  o := o + F(SendDataToListenSocket(s, 0, 'echo:' + got, ip, port, True));\n"
                          "  o := o + F(SendDataToListenSocket(s, 0, 'x', '10.0.0.1', port, False));\n"
                          "  o := o + F(SendDataToListenSocket(s, 0, 'x', ip, port + 1, True));\n"
                          "  o := o + F(SendDataToListenSocket(s, 7, 'x', ip, port, True));\n"
                          "  var ip2: String := 'a';\n"
                          "  var port2: Integer := 1;\n"
                          "  GetConnectionInfoListenSocket(s, 0, ip2, port2);\n"
                          "  if (ip2 = ip) and (port2 = port) then o := o + ' same';\n"
                          "  GetConnectionInfoListenSocket(s, 5, ip2, port2);\n"
                          "  o := o + ' [' + ip2 + IntToStr(port2) + ']';\n"
                          "  o := o + '[' + ReadFromListenSocket(s, 0, ip, port) + ']';\n"
                          "  SaveStringToFile(o, 'echo.txt');\n"
                          "  SaveStringToFile(IntToStr(port), 'peerport.txt');\n"
                          "end;"},
             {"close", std::string(kFlag) +
                           "var s: Integer := Round(GetFloatValue('srv'));\n"
                           "var o: String := F(CloseListenSocket(s, 0, '10.0.0.1', 1, True));\n"
                           "o := o + F(CloseListenSocket(s, 0, '10.0.0.1', 1, False)) + F(CloseListenSocket(s, 3, '', 0, False));\n"
                           "SaveStringToFile(o, 'close.txt');"},
             {"count", "SaveStringToFile(IntToStr(GetConnectionsCountListenSocket(Round(GetFloatValue('srv')))), 'count.txt');"},
             {"delete", std::string(kFlag) +
                            "var s: Integer := Round(GetFloatValue('srv'));\n"
                            "SaveStringToFile(F(DeleteListenSocket(s)) + F(DeleteListenSocket(s)) + "
                            "IntToStr(GetConnectionsCountListenSocket(s)), 'delete.txt');"}});
    Run("listen");
    ASSERT_EQ(Out("listen.txt"), "1") << Log("log_scripts.txt");

    TFd client(Connect(port));
    ASSERT_GE(client.fd, 0);
    ASSERT_EQ(::send(client.fd, "hello\xC8", 6, 0), 6);
    ASSERT_TRUE(peers::WaitUntil([&] {
        Run("echo");
        return !Out("echo.txt").empty();
    }, 20s, 20ms)) << Log("log_scripts.txt");
    EXPECT_EQ(Out("echo.txt"), "1 127.0.0.1 1000 same [0][]");
    EXPECT_EQ(ReadSome(client.fd, 11), "echo:hello\xC8");

    // Closed by position whatever the peer when the check is off.
    Run("close");
    EXPECT_EQ(Out("close.txt"), "010");
    EXPECT_TRUE(PeerClosed(client.fd));
    ASSERT_TRUE(peers::WaitUntil([&] {
        Run("count");
        return Out("count.txt") == "0";
    }));
    Run("delete");
    EXPECT_EQ(Out("delete.txt"), "100");
    TFd refused(Connect(port));
    EXPECT_LT(refused.fd, 0);
}

TEST_F(DwsIoTest, FloodsAndAThousandConnectionsStayBounded) {
    TLoopbackPeer flood(10u << 20);
    const int port = peers::FreeLoopbackPort();
    AddTag("srv", "0");
    Prepare({{"read", "var n: Integer := CreateSocket;\n"
                      "ConnectSocket(n, '127.0.0.1', " + std::to_string(flood.Port()) + ", 2000, 2000);\n"
                      "var total: Integer := 0;\n"
                      "var most: Integer := 0;\n"
                      "var i: Integer := 0;\n"
                      "while i < 5 do begin\n"
                      "  var l: Integer := Length(ReadFromSocket(n));\n"
                      "  total := total + l;\n"
                      "  if l > most then most := l;\n"
                      "  i := i + 1;\n"
                      "end;\n"
                      "DeleteSocket(n);\n"
                      "SaveStringToFile(IntToStr(total) + ' ' + IntToStr(most), 'flood.txt');"},
             {"listen", "var s: Integer := CreateServerTCPSocket;\n"
                        "SetNewValue('srv', s);\n"
                        "ListenSocket(s, " + std::to_string(port) + ", 0);"},
             {"take", "var s: Integer := Round(GetFloatValue('srv'));\n"
                      "var ip: String;\n"
                      "var port: Integer;\n"
                      "SaveStringToFile(IntToStr(Length(ReadFromListenSocket(s, 0, ip, port))) + ' ' + "
                      "IntToStr(GetConnectionsCountListenSocket(s)), 'take.txt');"}});
    // A client's read takes at most the bound, whatever waits behind it.
    Run("read");
    const std::string read = Out("flood.txt");
    ASSERT_FALSE(read.empty()) << Log("log_scripts.txt");
    const std::size_t most = std::stoul(read.substr(read.find(' ') + 1));
    EXPECT_GT(most, 0u) << read;
    EXPECT_LE(most, library::kMaxSocketBuffer) << read;

    Run("listen");
    // A peer that writes for two seconds without pause: the connection's text stays bounded.
    {
        TFd c(Connect(port));
        ASSERT_GE(c.fd, 0);
        ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
        const std::string chunk(65536, 'z');
        const auto end = std::chrono::steady_clock::now() + 2s;
        std::size_t sent = 0;
        while (std::chrono::steady_clock::now() < end && sent < (10u << 20)) {
            const ssize_t n = ::send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(1ms);
        }
        Run("take");
        const std::string take = Out("take.txt");
        const std::size_t got = std::stoul(take);
        EXPECT_GT(got, 0u) << take;
        EXPECT_LE(got, library::kMaxSocketBuffer + 65536) << take;
    }
    // A thousand connections, one after another: each ends, and the server still serves.
    for (int i = 0; i < 1000; ++i) {
        TFd c(Connect(port));
        ASSERT_GE(c.fd, 0) << i;
    }
    ASSERT_TRUE(peers::WaitUntil([&] {
        Run("take");
        return Out("take.txt").ends_with(" 0");
    })) << Out("take.txt");
    TFd last(Connect(port));
    ASSERT_GE(last.fd, 0);
    ASSERT_TRUE(peers::WaitUntil([&] {
        Run("take");
        return Out("take.txt") == "0 1";
    })) << Out("take.txt");
}

TEST_F(DwsIoTest, TheStopClosesTheSocketsScriptsLeftOpen) {
    TLoopbackPeer peer;
    const int port = peers::FreeLoopbackPort();
    Prepare({{"open", "var n: Integer := CreateSocket;\n"
                      "ConnectSocket(n, '127.0.0.1', " + std::to_string(peer.Port()) + ", 500, 2000);\n"
                      "SendToSocket(n, 'x');\n"
                      "ListenSocket(CreateServerTCPSocket, " + std::to_string(port) + ", 4);"}});
    Run("open");
    TFd client(Connect(port));
    ASSERT_GE(client.fd, 0);
    scripts_.FreeDwsScripts();  // the release step of stop-all
    EXPECT_TRUE(PeerClosed(client.fd));
    EXPECT_TRUE(peers::WaitUntil([&] { return peer.SawEnd(); }));
    TFd refused(Connect(port));
    EXPECT_LT(refused.fd, 0);
}

}  // namespace
}  // namespace tarvik::scripting::dws::testing

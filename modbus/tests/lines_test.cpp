#include "modbus/lines.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modbus/gsm_packet.h"
#include "modbus/tests/test_helpers.h"
#include "tests/peers/free_port.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::modbus {
namespace {

using namespace std::chrono_literals;

std::string Str(const TBytes& b) { return std::string(b.begin(), b.end()); }

TModBus_dev SerialDevice() {
    TModBus_dev d;
    d.skorost = 9600;
    d.EON = "N";
    d.KolBit = 8;
    d.OneOrTwo = 1;
    d.AdressOfUstr = 1;
    return d;
}

TEST(LinesTest, SerialSettingsAndTimeoutsFollowTheBaudRateAndTheAnswerTimeout) {
    EXPECT_EQ(SerialSettingsText(SerialDevice()), "baud=9600parity=Ndata=8stop=1");
    const plat::TSerialTimeouts t = SerialTimeoutsFor(9600, 100);
    EXPECT_EQ(t.ReadIntervalTimeout, 125);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 500);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 119);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0);
    const plat::TSerialTimeouts p = SerialTimeoutsFor(9600, 600);
    EXPECT_EQ(p.ReadIntervalTimeout, 0);
    EXPECT_EQ(p.ReadTotalTimeoutConstant, 600);
    EXPECT_EQ(p.WriteTotalTimeoutMultiplier, 1000);
    EXPECT_EQ(p.WriteTotalTimeoutConstant, 1000);
}

TEST(LinesTest, ZeroOrNegativeBaudRatesGiveBoundedTimeouts) {
    // The rate counts as 1 baud at least: no division by zero, no negative wait.
    for (std::int32_t skorost : {-10, -11, -100000}) {
        const plat::TSerialTimeouts t = SerialTimeoutsFor(skorost, 100);
        EXPECT_EQ(t.ReadIntervalTimeout, 182400 + 100 + 6) << skorost;
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 2880000 + 100 + 100) << skorost;
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 88000 + 100 + 10) << skorost;
    }
    EXPECT_EQ(SerialTimeoutsFor(0, 100).ReadIntervalTimeout, 18240 + 106);  // 0 + 10 baud
}

TEST(LinesTest, SerialLineThatCannotOpenSendsNothingAndCountsAsNoAnswer) {
    TSerialLine line("/dev/tarvik-no-such-port");
    TReplyCheck check;
    EXPECT_TRUE(Exchange(line, SerialDevice(), *BuildReadRequest(1, 3, 1, 1), check).empty());
    EXPECT_TRUE(check.Alarm);
    EXPECT_TRUE(check.General_Alarm);
    EXPECT_FALSE(line.ComPortIsOpen());
}

// A device on the master side of a pseudo-terminal that answers each request with `reply`.
class SerialLineTest : public testing::Test {
  protected:
    void Answer(std::function<TBytes(const std::string&)> reply) {
        peer_ = std::thread([this, reply] {
            const std::string request = pty_.ReadMaster(8, 3000);
            const TBytes answer = reply(request);
            pty_.WriteMaster(answer.data(), answer.size());
        });
    }
    void TearDown() override {
        if (peer_.joinable()) peer_.join();
    }
    peers::TPtyPair pty_;
    std::thread peer_;
};

TEST_F(SerialLineTest, AnswerOfAnotherSlaveOnTheLineIsRefusedAndOwnAnswerTaken) {
    TSerialLine line(pty_.SlavePath());
    line.MBtimout = 50;
    std::vector<std::string> log;
    line.Log = [&log](const std::string& s) { log.push_back(s); };
    const TBytes request = *BuildReadRequest(1, kReadHoldingRegisters, 1, 1);

    Answer([](const std::string&) { return WithCrc({0x02, 0x03, 0x02, 0x12, 0x34}); });
    TReplyCheck check;
    Exchange(line, SerialDevice(), request, check);
    peer_.join();
    EXPECT_TRUE(check.Alarm);
    EXPECT_FALSE(check.General_Alarm);
    EXPECT_EQ(line.Tekush_Config_string_ComPort(), "baud=9600parity=Ndata=8stop=1");

    Answer([](const std::string&) { return WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}); });
    const TBytes answer = Exchange(line, SerialDevice(), request, check);
    peer_.join();
    EXPECT_FALSE(check.Alarm);
    std::vector<int> values;
    ASSERT_TRUE(TakeReadValues(request, answer, values));
    EXPECT_EQ(values, std::vector<int>{0x1234});
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], " -> 01 03 00 00 00 01 84 0A ");
}

TEST_F(SerialLineTest, LateAnswerToAnEarlierRequestDoesNotPassForTheNextOne) {
    TSerialLine line(pty_.SlavePath());
    line.MBtimout = 50;
    ASSERT_TRUE(line.Prepare(SerialDevice()));
    const TBytes late = WithCrc({0x01, 0x03, 0x02, 0x99, 0x99});
    pty_.WriteMaster(late.data(), late.size());
    ASSERT_TRUE(peers::WaitReadable(pty_.Slave()));  // the late answer reached the line
    Answer([](const std::string&) { return WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}); });
    const TBytes request = *BuildReadRequest(1, kReadHoldingRegisters, 1, 1);
    TReplyCheck check;
    const TBytes answer = Exchange(line, SerialDevice(), request, check);
    EXPECT_FALSE(check.Alarm);
    EXPECT_EQ(answer, WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}));
}

TEST_F(SerialLineTest, CompleteAnswerSettlesTheLineAndASecretValueStaysOutOfTheLog) {
    TSerialLine line(pty_.SlavePath());
    line.MBtimout = 50;
    std::vector<std::string> log;
    line.Log = [&log](const std::string& s) { log.push_back(s); };
    const TBytes write = *BuildWriteRegister(1, 761, 9317);
    Answer([&write](const std::string&) { return write; });  // the echo
    line.Secret = true;
    TReplyCheck check;
    EXPECT_EQ(Exchange(line, SerialDevice(), write, check), write);
    peer_.join();
    line.Secret = false;
    EXPECT_FALSE(check.Alarm);
    EXPECT_TRUE(line.Settled());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], " -> 01 06 02 F8 ** ** ** ** ");
    EXPECT_EQ(log[1], " <- 01 06 02 F8 ** ** ** ** ");

    // Half an answer: the line is not quiet yet.
    Answer([](const std::string&) { return TBytes{0x01, 0x03, 0x04, 0x00}; });
    Exchange(line, SerialDevice(), *BuildReadRequest(1, kReadHoldingRegisters, 1, 2), check);
    peer_.join();
    EXPECT_TRUE(check.Alarm);
    EXPECT_FALSE(line.Settled());
}

// Behind a GSM gateway the frames travel in packets; a secret value stays out of the log there
// as well, the packet header shown.
TEST_F(SerialLineTest, GatewayPacketsKeepASecretValueOutOfTheLog) {
    TModbusTables t;
    t.Kol_GSMmodem = 1;
    t.Spisok_GSMmodem[1].TypeGSMmodem = kGsmTypeMerc228;
    t.Spisok_GSMmodem[1].NomerPortaMerc228 = 1;
    TModbusTables gateway;  // numbers its answer like the request
    gateway.Kol_GSMmodem = 1;
    gateway.Spisok_GSMmodem[1] = t.Spisok_GSMmodem[1];

    TSerialLine line(pty_.SlavePath());
    line.MBtimout = 50;
    line.SetGsmModem(&t, 1);
    std::vector<std::string> log;
    line.Log = [&log](const std::string& s) { log.push_back(s); };
    const TBytes write = *BuildWriteRegister(1, 761, 9317);
    const TBytes packet = Send_GSM_packet(gateway, 1, write);  // the echo, packet 1
    Answer([&packet](const std::string&) { return packet; });
    line.Secret = true;
    TReplyCheck check;
    EXPECT_EQ(Exchange(line, SerialDevice(), write, check), write);
    peer_.join();
    line.Secret = false;
    EXPECT_FALSE(check.Alarm);
    ASSERT_EQ(log.size(), 2u);
    // Header and Modbus header as they are; the value, the CRC and the payload checksum hidden.
    const std::string shown = Hex_dump(TBytes(packet.begin(), packet.begin() + 12)) + "** ** ** ** ** ";
    EXPECT_EQ(log[0], " -> " + shown);
    EXPECT_EQ(log[1], " <- " + shown);
}

TEST_F(SerialLineTest, FramesLongerThan400BytesAreSentWhole) {
    TSerialLine line(pty_.SlavePath());
    line.MBtimout = 50;
    ASSERT_TRUE(line.Prepare(SerialDevice()));
    TBytes raw(580);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
    std::string got;
    std::thread reader([&] { got = pty_.ReadMaster(raw.size(), 3000); });
    line.Send(raw);
    reader.join();
    EXPECT_EQ(got, Str(raw));
}

// A TCP peer on 127.0.0.1 that runs `script` on its first connection.
class ScriptedTcpPeer {
  public:
    explicit ScriptedTcpPeer(std::function<void(int)> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const int c = ::accept(listener_, nullptr, nullptr);
            script(c);
            ::close(c);
        });
    }
    ~ScriptedTcpPeer() {
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

    static void Write(int fd, const TBytes& b) { (void)!::write(fd, b.data(), b.size()); }
    // True once the client's side has acknowledged every byte written: they wait in its socket.
    static bool WaitTaken(int fd) {
        return peers::WaitUntil([fd] {
            int unacknowledged = 0;
            return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        });
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// An answer whose header differs from the request's in any byte of the transaction identifier,
// in the protocol identifier or in the high byte of its length is no answer.
TEST(TcpLineTest, ModbusTcpAnswerOfAnotherTransactionOrProtocolIsNoAnswer) {
    struct Case {
        const char* what;
        int byte;       // header byte changed
        int change;     // added to the request's byte
    };
    const Case cases[] = {{"low byte of the transaction", 1, 1},
                          {"high byte of the transaction", 0, 1},
                          {"protocol identifier", 3, 1},
                          {"high byte of the length", 4, 1}};
    for (const Case& c : cases) {
        ScriptedTcpPeer peer([&c](int fd) {
            const TBytes req = ReadSome(fd, 12);
            if (req.size() != 12) return;
            TBytes answer{req[0], req[1], 0, 0, 0, 5, 0x01, 0x03, 0x02, 0x00, 0x01};
            answer[static_cast<std::size_t>(c.byte)] = static_cast<std::uint8_t>(req[static_cast<std::size_t>(c.byte)] + c.change);
            ScriptedTcpPeer::Write(fd, answer);
            ReadSome(fd, 1);  // until the client goes
        });
        TTcpLine line(kModbusTcp, "127.0.0.1", peer.Port());
        line.MBtimout = 20;
        line.ReadTimeoutMs = 1000;
        line.Start();
        TReplyCheck check;
        EXPECT_TRUE(Exchange(line, TModBus_dev{}, *BuildReadRequest(1, 3, 1, 1), check).empty()) << c.what;
        EXPECT_TRUE(check.General_Alarm) << c.what;
        EXPECT_FALSE(line.Settled()) << c.what;
        line.Close();
    }
}

TEST(TcpLineTest, ModbusTcpAnswerIsTakenWholeAndSettlesTheLine) {
    ScriptedTcpPeer peer([](int fd) {
        for (int i = 0; i < 2; ++i) {
            const TBytes req = ReadSome(fd, 12);
            if (req.size() != 12) return;
            ScriptedTcpPeer::Write(fd, {req[0], req[1], 0, 0, 0, 5, 0x01, 0x03, 0x02, 0x12, static_cast<std::uint8_t>(0x34 + i)});
        }
        ReadSome(fd, 1);
    });
    TTcpLine line(kModbusTcp, "127.0.0.1", peer.Port());
    line.MBtimout = 60;
    line.Start();
    const TBytes request = *BuildReadRequest(1, 3, 1, 1);
    for (int i = 0; i < 2; ++i) {
        TReplyCheck check;
        const TBytes answer = Exchange(line, TModBus_dev{}, request, check);
        EXPECT_FALSE(check.Alarm);
        EXPECT_EQ(answer, WithCrc({0x01, 0x03, 0x02, 0x12, static_cast<std::uint8_t>(0x34 + i)}));
        EXPECT_TRUE(line.Settled());
    }
    line.Close();
}

TEST(TcpLineTest, RtuOverTcpAnswerSplitOverTwoSegmentsIsCompletedByTheReRead) {
    const TBytes answer = WithCrc({0x05, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    std::atomic<bool> partTaken{false};
    ScriptedTcpPeer peer([&answer, &partTaken](int fd) {
        if (ReadSome(fd, 8).size() != 8) return;
        ScriptedTcpPeer::Write(fd, TBytes(answer.begin(), answer.begin() + 4));
        peers::WaitUntil([&partTaken] { return partTaken.load(); });  // the master took it alone
        ScriptedTcpPeer::Write(fd, TBytes(answer.begin() + 4, answer.end()));
        ReadSome(fd, 1);
    });
    TTcpLine line(kRtuOverTcp, "127.0.0.1", peer.Port());
    line.MBtimout = 10;
    line.ReadTimeoutMs = 2000;
    std::vector<std::string> log;
    line.Log = [&log, &partTaken](const std::string& s) {
        log.push_back(s);
        if (s.starts_with(" принят неполный пакет")) partTaken = true;
    };
    line.Start();
    TReplyCheck check;
    const TBytes request = *BuildReadRequest(5, kReadHoldingRegisters, 1, 2);
    EXPECT_EQ(Exchange(line, TModBus_dev{}, request, check), answer);
    EXPECT_FALSE(check.Alarm);
    EXPECT_TRUE(line.Settled());
    EXPECT_EQ(log.front(), " Connect OK 127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_NE(std::find(log.begin(), log.end(), " принят неполный пакет 05 03 04 00 "), log.end());
    line.Close();
}

TEST(TcpLineTest, LateRtuOverTcpAnswerIsDroppedBeforeTheNextRequest) {
    const TBytes late = WithCrc({0x01, 0x03, 0x02, 0x99, 0x99});
    const TBytes good = WithCrc({0x01, 0x03, 0x02, 0x00, 0x07});
    std::atomic<bool> gaveUp{false}, lateIn{false};
    ScriptedTcpPeer peer([&](int fd) {
        if (ReadSome(fd, 8).size() != 8) return;
        peers::WaitUntil([&gaveUp] { return gaveUp.load(); });  // after the master gave up waiting
        TBytes tail = late;
        tail.resize(late.size() + 700, 0x55);  // and more than a frame buffer of noise
        ScriptedTcpPeer::Write(fd, tail);
        lateIn = ScriptedTcpPeer::WaitTaken(fd);
        if (ReadSome(fd, 8).size() != 8) return;
        ScriptedTcpPeer::Write(fd, good);
        ReadSome(fd, 1);
    });
    TTcpLine line(kRtuOverTcp, "127.0.0.1", peer.Port());
    line.MBtimout = 10;
    line.ReadTimeoutMs = 300;
    std::vector<std::string> log;
    line.Log = [&log, &gaveUp](const std::string& s) {
        log.push_back(s);
        if (s.starts_with(" ошибка при чтении пакета")) gaveUp = true;
    };
    line.Start();
    const TBytes request = *BuildReadRequest(1, kReadHoldingRegisters, 1, 1);
    TReplyCheck check;
    EXPECT_TRUE(Exchange(line, TModBus_dev{}, request, check).empty());
    EXPECT_TRUE(check.General_Alarm);
    EXPECT_NE(std::find(log.begin(), log.end(), " ошибка при чтении пакета от 127.0.0.1"), log.end());
    ASSERT_TRUE(peers::WaitUntil([&lateIn] { return lateIn.load(); }));  // the late answer is waiting now
    line.ReadTimeoutMs = 2000;
    const TBytes answer = Exchange(line, TModBus_dev{}, request, check);
    EXPECT_EQ(answer, good);
    EXPECT_FALSE(check.Alarm);
    line.Close();
}

TEST(TcpLineTest, HostNamesAreLookedUpWithinTheConnectTimeout) {
    ScriptedTcpPeer peer([](int fd) { ReadSome(fd, 1); });
    TTcpLine byName(kModbusTcp, "localhost", peer.Port());
    std::vector<std::string> log;
    byName.Log = [&log](const std::string& s) { log.push_back(s); };
    byName.ConnectTimeoutMs = 5000;
    byName.Start();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), " Connect OK localhost:" + std::to_string(peer.Port()));
    byName.Close();

    TTcpLine unknown(kModbusTcp, "no-such-host.invalid", 502);
    unknown.Log = [&log](const std::string& s) { log.push_back(s); };
    unknown.ConnectTimeoutMs = 1000;
    unknown.Start();
    EXPECT_EQ(log.back(), " Connect Failed no-such-host.invalid:502");
}

// A listener whose accept queue is full drops further connection requests, so a connect to it
// hangs as to an unreachable host; the line's stop request cuts the connect short.
TEST(TcpLineTest, ConnectThatHangsEndsWhenTheThreadIsAskedToStop) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> queued;  // fill the accept queue
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        queued.push_back(c);
    }
    ASSERT_TRUE(peers::WaitUntil([&] {  // the first is in the queue, which is full now
        pollfd p{queued[0], POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1;
    }));

    TTcpLine line(kModbusTcp, "127.0.0.1", ntohs(a.sin_port));
    std::atomic<bool> stop{false};
    line.Terminated = [&stop] { return stop.load(); };
    line.ConnectTimeoutMs = 10000;
    std::thread asker([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const auto begin = std::chrono::steady_clock::now();
    line.Start();
    const auto took = std::chrono::steady_clock::now() - begin;
    asker.join();
    EXPECT_LT(took, std::chrono::seconds(5));  // not the 10 s of the connect time-out
    line.Close();
    for (int c : queued) ::close(c);
    ::close(listener);
}

// Each log line begins with the expected text of its place, and there are no more lines.
void ExpectLogBeginsWith(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].substr(0, expected[i].size()), expected[i]) << i;
}

// The descriptor of this process's socket connected to 127.0.0.1:port; -1 when none or several.
int SocketConnectedTo(int port) {
    int found = -1;
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(peer.sin_port) != port)
            continue;
        if (found >= 0) return -1;
        found = fd;
    }
    return found;
}

TEST(TcpLineTest, LinkDownIsLoggedAndReconnectedAndTheRequestHasNoAnswer) {
    const int port = peers::FreeLoopbackPort();  // reserved for this test: nothing listens on it
    TTcpLine line(kModbusTcp, "127.0.0.1", port);
    line.MBtimout = 10;
    line.ConnectTimeoutMs = 1000;
    std::vector<std::string> log;
    line.Log = [&log](const std::string& s) { log.push_back(s); };
    line.Start();
    TReplyCheck check;
    EXPECT_TRUE(Exchange(line, TModBus_dev{}, *BuildReadRequest(1, 3, 1, 1), check).empty());
    EXPECT_TRUE(check.General_Alarm);
    const std::vector<std::string> expected = {
        " Connect Failed 127.0.0.1:" + std::to_string(port),
        " -> ",  // the frame with its header and a random transaction (checked by prefix below)
        " нет соединения c 127.0.0.1",
        " пробую убрать соединение  127.0.0.1",
        " пробую соединиться с  127.0.0.1",
        " <- ",
    };
    ExpectLogBeginsWith(log, expected);

    // Within 35 s of the last attempt the link is not rebuilt again.
    log.clear();
    Exchange(line, TModBus_dev{}, *BuildReadRequest(1, 3, 1, 1), check);
    EXPECT_EQ(std::count(log.begin(), log.end(), " пробую соединиться с  127.0.0.1"), 0);
}

// The client's descriptor is made a pipe's: the next receive fails, so the link counts as down,
// and the shutdown of the link fails (not a socket), which is logged before the reconnect.
TEST(TcpLineTest, LinkThatCannotBeDroppedIsLoggedAndReconnected) {
    ScriptedTcpPeer peer([](int fd) { ReadSome(fd, 1); });  // until the client's socket goes
    TTcpLine line(kModbusTcp, "127.0.0.1", peer.Port());
    line.MBtimout = 10;
    line.ConnectTimeoutMs = 1000;
    std::vector<std::string> log;
    line.Log = [&log](const std::string& s) { log.push_back(s); };
    line.Start();
    ASSERT_EQ(log, std::vector<std::string>{" Connect OK 127.0.0.1:" + std::to_string(peer.Port())});
    const int client = SocketConnectedTo(peer.Port());
    ASSERT_GE(client, 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::dup2(pipeFds[0], client), client);
    log.clear();
    TReplyCheck check;
    EXPECT_TRUE(Exchange(line, TModBus_dev{}, *BuildReadRequest(1, 3, 1, 1), check).empty());
    EXPECT_TRUE(check.General_Alarm);
    ExpectLogBeginsWith(log, {
                                 " -> ",
                                 " нет соединения c 127.0.0.1",
                                 " пробую убрать соединение  127.0.0.1",
                                 " произошла ошибка при убирании соединения  127.0.0.1",
                                 " пробую соединиться с  127.0.0.1",
                                 " <- ",
                             });
    line.Close();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace tarvik::modbus

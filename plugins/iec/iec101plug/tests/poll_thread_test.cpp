// The IEC 101 plug-in's engine: the serial time-outs, the grouping of stations into poll threads
// with their limits, and the frame over the engine against the independent controlled station of
// tests/peers on a pseudo-terminal (two stations on one line) and over TCP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/rtl/codepage.h"
#include "plugins/iec/iec101plug/engine.h"
#include "plugins/iec/iec101plug/tests/link_trailer.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec101_station.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::iec101plug {
namespace {

namespace fs = std::filesystem;
using iec_master::TIecConfigText;
using iec_master::TIecLinkSettings;

// Iec101SerialTimeouts takes the reply time-out and the baud rate by reference and may correct
// both, so each row holds the inputs, the expected time-outs and the two values after the call.
TEST(Iec101Transport, SerialTimeoutsAndDeviceControlText) {
    struct TCase {
        std::int32_t t, baud;
        std::int32_t interval, total, writeMul, writeConst, tAfter, baudAfter;
    };
    // The first four rows agree with an interval of t + 192000/baud and a total of 220000/baud +
    // 1440000/baud + t + 5. For 100 and 1200 that is 100 + 160 = 260 and 183 + 1200 + 105 = 1488.
    // In the rows with t of 700 and 2000 the interval is 0, the total is t itself and the write
    // time-outs become 1000.
    const TCase cases[] = {
        {20, 9600, 40, 198, 0, 0, 20, 9600},     // 23 + 150 + 25
        {5, 9600, 40, 198, 0, 0, 20, 9600},      // raised to 20
        {100, 1200, 260, 1488, 0, 0, 100, 1200},  // 100 + 160; 183 + 1200 + 105
        {20, 0, 660, 5558, 0, 0, 20, 300},       // baud 0 taken as 300: 20 + 640; 733 + 4800 + 25
        {700, 9600, 0, 700, 1000, 1000, 700, 9600},
        {2000, 0, 0, 2000, 1000, 1000, 2000, 0},  // the baud rate is not needed then
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + "/" + std::to_string(c.baud));
        // Working copies, because the call changes its arguments while the rows are const: 5 comes
        // back as 20, and a baud rate of 0 as 300 when the time-outs are computed from it.
        std::int32_t t = c.t, baud = c.baud;
        const plat::TSerialTimeouts to = Iec101SerialTimeouts(t, baud);
        EXPECT_EQ(t, c.tAfter);
        EXPECT_EQ(baud, c.baudAfter);
        EXPECT_EQ(to.ReadIntervalTimeout, c.interval);
        EXPECT_EQ(to.ReadTotalTimeoutConstant, c.total);
        EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 0);
        EXPECT_EQ(to.WriteTotalTimeoutMultiplier, c.writeMul);
        EXPECT_EQ(to.WriteTotalTimeoutConstant, c.writeConst);
    }
    // The parts follow each other without separators, and a baud rate of 0 is written as it
    // stands, not raised to 300 as in the time-outs.
    EXPECT_EQ(Iec101DcbText(9600, "E"), "baud=9600parity=Edata=8stop=1");
    EXPECT_EQ(Iec101DcbText(0, "N"), "baud=0parity=Ndata=8stop=1");
}

// With the defaults this describes a serial line at 9600 baud; connKind 1 with a tcpPort describes
// a TCP station, whose PortText is then the host.
TIecLinkSettings Link(const std::string& port, std::int32_t address, std::int32_t connKind = 0,
                      std::int32_t tcpPort = 0) {
    TIecLinkSettings l;
    l.PortText = port;
    l.LinkAddress = address;
    l.ConnKind = connKind;
    l.TcpPort = tcpPort;
    l.Baud = 9600;
    return l;
}

// Name and link are enough for grouping; everything else in the station keeps its default.
iec_master::T_KP Station(const std::string& name, const TIecLinkSettings& link) {
    iec_master::T_KP kp;
    kp.Name = name;
    kp.Link = link;
    return kp;
}

// Stations with the same port text, or the same host and TCP port, share one poll thread. Threads
// are numbered from 1 in the order in which their ports first appear, so f joins d in thread 3
// although e stands between them.
TEST(Iec101Engine, GroupsStationsByPortAndRefusesWhatDoesNotFit) {
    TIec101Shared shared;
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    shared.Folder = (fs::temp_directory_path() / ("tarvik_iec101eng_" + std::to_string(::getpid()))).string() + "/";
    TIecConfigText config;
    config.Stations = {Station("a", Link("/dev/null-tarvik-a", 1)),  Station("b", Link("/dev/null-tarvik-a", 2)),
                       Station("c", Link("/dev/NULL-tarvik-a", 3)),  Station("d", Link("127.0.0.1", 4, 1, 2404)),
                       Station("e", Link("127.0.0.1", 5, 1, 2405)), Station("f", Link("127.0.0.1", 6, 1, 2404))};
    std::vector<std::string> log;
    TIec101Engine engine(shared);
    engine.Start(config, {}, [&log](const std::string& s) { log.push_back(s); });
    ASSERT_EQ(engine.ThreadCount(), 4);
    EXPECT_EQ(engine.Thread(1).StationCount(), 2);  // a, b
    EXPECT_EQ(engine.Thread(2).StationCount(), 1);  // c: another letter case, another port
    EXPECT_EQ(engine.Thread(3).StationCount(), 2);  // d, f: one host and port
    EXPECT_EQ(engine.Thread(4).StationCount(), 1);  // e
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(engine.Connected(1));
    engine.Stop();

    // 41 ports, then 61 stations on the first port: the stations past the limits are refused.
    config.Stations.clear();
    // p0 to p39 fill the 40 threads, so p40 is the one refused for its port.
    for (int i = 0; i < 41; ++i) config.Stations.push_back(Station("p" + std::to_string(i), Link("/dev/null-x" + std::to_string(i), 1)));
    // Port x0 already has p0 at address 1. q0 to q58 bring it to 60 stations and q59, with address
    // 61, is one too many.
    for (int i = 0; i < 60; ++i) config.Stations.push_back(Station("q" + std::to_string(i), Link("/dev/null-x0", 2 + i)));
    // The same engine is started again after Stop and must group from nothing: the counts below
    // hold only if no thread of the first start is left.
    engine.Start(config, {}, [&log](const std::string& s) { log.push_back(s); });
    EXPECT_EQ(engine.ThreadCount(), 40);
    EXPECT_EQ(engine.Thread(1).StationCount(), 60);
    // An assertion that ends the test here, since the lines below index both entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "КП p40: более 40 портов опроса, КП не опрашивается");
    EXPECT_EQ(log[1], "КП q59: на порту /dev/null-x0 более 60 КП, КП не опрашивается");
    engine.Stop();

    // More than 10000 signals: nothing is polled and the start fails with the reason.
    log.clear();
    // One more than the limit; the start with exactly 10000 places further down must succeed.
    const std::vector<iec_master::TIecSignalPlace> places(10001);
    EXPECT_THROW(engine.Start(config, places, [&log](const std::string& s) { log.push_back(s); }), std::runtime_error);
    EXPECT_EQ(engine.ThreadCount(), 0);
    EXPECT_EQ(log, std::vector<std::string>{"мала константа MAX_ARM_LIST"});
    // The configuration still holds the 101 stations from above, so the two refusals are reported
    // again; this logger drops them because only the absence of an exception matters here.
    EXPECT_NO_THROW(engine.Start(config, std::vector<iec_master::TIecSignalPlace>(10000), [](const std::string&) {}));
    engine.Stop();
    fs::remove_all(shared.Folder);
}

// The frame over the engine, as the plug-in runs it, against the independent controlled station.
std::mutex gLock;
// Filled by OnValue and read by Count, both under gLock. It lives outside the fixture because
// OnValue is a free function and knows no test object.
std::vector<std::pair<int, double>> gValues;  // tag (from 0), value
std::vector<int> gQualities;

// Appends every call instead of keeping the latest value per tag, so that a test can tell a value
// reported once from one reported again on each pass.
void OnValue(std::int32_t t, std::int32_t, double v, std::int32_t q, double, std::uint32_t, std::uint32_t,
             std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    std::lock_guard guard(gLock);
    gValues.emplace_back(t, v);
    gQualities.push_back(q);
}

// Runs the frame with a real engine in a folder of its own. Start loads the configuration and
// begins polling, TickUntil drives the frame's work ticks from the test's thread, OnValue collects
// what is reported, and Count and ReadFile examine the result.
class Iec101Plugin : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvik_iec101plug_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The collected values outlive a test object, so values of the previous test would
        // otherwise be counted in this one.
        std::lock_guard guard(gLock);
        gValues.clear();
        gQualities.clear();
    }
    void TearDown() override {
        // Runs also after tests that stopped polling themselves, and before the folder is deleted,
        // so that no poll thread is still writing its log there.
        frame_.StopPolling();
        // A failed test leaves its folder with the thread logs for inspection.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    // The order matters: the receive time-out can be copied only after LoadConfig, the engine is
    // built from shared_ once that is filled, and the callback is set before polling starts so
    // that no early value is lost. A test that wants another setting in shared_ changes it before
    // calling Start.
    void Start(const std::string& text, bool exchangeLog) {
        frame_.SetBasePath((dir_ / "ree.exe").string());
        frame_.Init();
        frame_.LoadConfig(text);
        shared_.Folder = dir_.string() + "/";
        shared_.ReceiveTimeout = frame_.Config().ReceiveTimeout;
        shared_.ExchangeLog = exchangeLog;
        frame_.SetEngine(std::make_unique<TIec101Engine>(shared_));
        frame_.callback = &OnValue;
        frame_.StartPolling();
    }
    // Work ticks until `done` holds or `seconds` passed.
    template <typename F>
    bool TickUntil(F done, int seconds) {
        // The steady clock keeps the limit right when the system time is adjusted.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // The tick comes before the check, so `done` sees what this tick reported.
            frame_.WorkTick();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Time ran out. Callers that pass a condition that is never true use this to keep ticking
        // for a fixed time: 3 seconds make about 30 ticks.
        return false;
    }
    // Exact comparison of doubles works here because the values used, such as 10, 50 and 100, have
    // exact binary forms.
    static int Count(int tag, double value) {
        std::lock_guard guard(gLock);
        int n = 0;
        for (const auto& [t, v] : gValues) n += t == tag && v == value ? 1 : 0;
        return n;
    }
    // A log file of the plug-in (Windows-1251) as UTF-8.
    std::string ReadFile(const std::string& name) const {
        // A file that does not exist yet reads as empty text, so a test can poll for a log line
        // before the thread has created its log.
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return rtl::ConvertEncoding(s.str(), "CP1251", "UTF-8");
    }
    fs::path dir_;
    TIec101Shared shared_;
    // Declared after shared_ and therefore destroyed before it, together with the engine that the
    // frame owns. The lambda is there because the variant has to be filled before the frame is
    // constructed.
    iec_master::TIecFrame frame_{[] {
        iec_master::TIecFrameVariant v;
        v.maxTags = 19999;
        v.text = iec_master::kIec101Text;
        return v;
    }()};
};

TEST_F(Iec101Plugin, TwoStationsOnOneLineAndOneOverTcpReportChangesOnlyAndTakeACommand) {
    // Declared before the station that serves its master side, so it is destroyed after it.
    peers::TPtyPair pty;
    peers::TIec101Station line({});
    line.AddStation(1, 1);
    line.AddStation(2, 2);
    line.AddPoint(1, 1, 10, {0x01});                            // single point on
    // Type 13 is a short floating-point value, low byte first: 00 00 20 41 is 0x41200000, which is
    // 10.0. The fifth byte is the quality, 0 for good.
    line.AddPoint(2, 13, 20, {0x00, 0x00, 0x20, 0x41, 0x00});  // 10.0
    line.Serve(pty.Master());
    const int port = peers::FreeLoopbackPort();
    peers::TIec101Station tcp({});
    tcp.AddStation(3, 3);
    tcp.AddPoint(3, 13, 30, {0x00, 0x00, 0xC8, 0x42, 0x00});  // 100.0
    tcp.ServeTcp(port);

    const std::string text = "KP,1,1,A,x\r\nTS,1001,1,,\"Вкл\",8272,1,10,1,100,0,0\r\n"
                             "KP,2,1,B,x\r\nTIT,1002,2,,\"U\",8280,2,20,0,100,0,100,0,100,0,100\r\n"
                             "KP,3,1,C,x\r\nTIT,1003,3,,\"I\",8280,3,30,0,100,0,100,0,100,0,100\r\n" +
                             LinkTrailer({{pty.SlavePath(), 1, 0, 0}, {pty.SlavePath(), 2, 0, 0}, {"127.0.0.1", 3, 1, port}});
    // Tags: 0 A Connected, 1 Вкл, 2 B Connected, 3 U, 4 C Connected, 5 I.
    Start(text, true);
    // Before any data every tag is bad.
    double v = 0;
    // Starts at a value that is no quality, so the check below proves that the call filled it.
    std::int32_t q = -1;
    rtl::TDateTime t = 0;
    ASSERT_TRUE(frame_.ValByNumber(2, v, q, t));
    EXPECT_EQ(q, iec_master::kIecQualityBad);
    // The device list shows a station's serial port, or its TCP endpoint.
    std::string name, address;
    ASSERT_TRUE(frame_.DeviceName(1, name, address));
    EXPECT_EQ(address, pty.SlavePath());
    ASSERT_TRUE(frame_.DeviceName(3, name, address));
    EXPECT_EQ(address, "127.0.0.1:" + std::to_string(port));
    // Waits for the three values and for the Connected tag of each station, whatever the order in
    // which they arrive.
    ASSERT_TRUE(TickUntil([] { return Count(1, 1) && Count(3, 10) && Count(5, 100) && Count(0, 1) && Count(2, 1) && Count(4, 1); }, 40));
    // A value that does not change is reported once, however many passes run.
    TickUntil([] { return false; }, 3);
    EXPECT_EQ(Count(1, 1), 1);
    EXPECT_EQ(Count(3, 10), 1);
    EXPECT_EQ(Count(0, 1), 1);

    frame_.WriteToTag(2, 0);  // the command of tag 1 (from 1: 2): OFF
    ASSERT_TRUE(TickUntil([&line] { return !line.Executed().empty(); }, 30));
    EXPECT_EQ(line.Executed().front().address, 100);
    // The lowest bit of a single command is the state asked for: 0 is OFF, 1 is ON.
    EXPECT_EQ(line.Executed().front().command & 0x01, 0);

    // Both stations of the line share the first thread and so one log; the TCP station has the
    // second.
    const std::string log1 = ReadFile("Thread1.txt");
    EXPECT_NE(log1.find(" -> "), std::string::npos);
    EXPECT_NE(log1.find(" <- "), std::string::npos);
    EXPECT_NE(ReadFile("Thread2.txt").find(" <- "), std::string::npos);
    // Polling ends before the stations go away, so their disappearance is not met by a running
    // poll.
    frame_.StopPolling();
    line.Stop();
    tcp.Stop();
}

TEST_F(Iec101Plugin, PeriodicRequestsComeWhenDueAndNoLogWithoutTheSwitch) {
    peers::TPtyPair pty;
    peers::TIec101Station line({});
    line.AddStation(1, 1);
    line.AddPoint(1, 1, 10, {0x01});
    line.AddCounter(1, 40, {0x05, 0x00, 0x00, 0x00, 0x00});
    line.Serve(pty.Master());
    Start("KP,1,1,A,x\r\nTS,1001,1,,\"Вкл\",8272,1,10,0,0,0,0\r\n" + LinkTrailer({{pty.SlavePath(), 1, 0, 0}}), false);
    // Taken after Start has returned, a little later than the engine's own start. The lower bounds
    // below are therefore one second under the nominal 11 and 16 seconds.
    const auto start = std::chrono::steady_clock::now();
    // A variable-length frame is 68, length, length, 68, control, link address, type, which puts
    // the type at index 6; a two-octet address would move it to 7. Fixed-length frames begin with
    // another byte and are skipped.
    auto types = [&line] {
        std::set<int> seen;
        for (const auto& f : line.Received())
            if (f.size() > 7 && f[0] == 0x68) seen.insert(f[6]);  // type of the ASDU (1-octet link address)
        return seen;
    };
    // Type 100 is the general interrogation, 101 the counter interrogation and 102 the read
    // command.
    ASSERT_TRUE(TickUntil([&] { return types().count(100) > 0; }, 10));
    // Staying under 8 seconds also makes sure that the counter interrogation cannot be due yet
    // when the next check expects none.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // Counter interrogation 11 s after the start, the read commands 16 s after it.
    EXPECT_EQ(types().count(101), 0u);
    ASSERT_TRUE(TickUntil([&] { return types().count(101) > 0; }, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(TickUntil([&] { return types().count(102) > 0; }, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    frame_.StopPolling();
    line.Stop();
    // Checked once the poll threads have stopped, when none of them can create the file any more.
    EXPECT_FALSE(fs::exists(dir_ / "Thread1.txt"));
}

TEST_F(Iec101Plugin, ATcpStationThatWentAwayIsConnectedAgain) {
    const int port = peers::FreeLoopbackPort();
    // Held by pointer so that the station can be destroyed in mid-test and a new one put on the
    // same port.
    auto station = std::make_unique<peers::TIec101Station>(peers::TIec101Station::TSizes{});
    station->AddStation(1, 1);
    station->AddPoint(1, 13, 30, {0x00, 0x00, 0xC8, 0x42, 0x00});  // 100.0
    station->ServeTcp(port);
    EXPECT_EQ(shared_.TcpReconnectAfterMs, 20000);
    shared_.TcpReconnectAfterMs = 2000;  // the 20 s of a plant, shortened for the test
    Start("KP,1,1,A,x\r\nTIT,1001,1,,\"I\",8280,1,30,0,100,0,100,0,100,0,100\r\n" +
              LinkTrailer({{"127.0.0.1", 1, 1, port}}),
          true);
    ASSERT_TRUE(TickUntil([] { return Count(0, 1) == 1 && Count(1, 100) == 1; }, 30));
    station.reset();  // the station goes away and comes back with another value
    // The new station starts only after the plug-in has noticed the loss; otherwise the test could
    // pass without any reconnection.
    ASSERT_TRUE(TickUntil([this] { return ReadFile("Thread1.txt").find(" нет соединения c 127.0.0.1") != std::string::npos; }, 30));
    station = std::make_unique<peers::TIec101Station>(peers::TIec101Station::TSizes{});
    station->AddStation(1, 1);
    // 0x42480000 is 50.0. It has to differ from the first 100.0, because an unchanged value is not
    // reported again and nothing would show that data flows.
    station->AddPoint(1, 13, 30, {0x00, 0x00, 0x48, 0x42, 0x00});  // 50.0
    station->ServeTcp(port);
    EXPECT_TRUE(TickUntil([] { return Count(1, 50) == 1; }, 60));
    const std::string log = ReadFile("Thread1.txt");
    EXPECT_NE(log.find(" пробую соединиться с  127.0.0.1"), std::string::npos);
    EXPECT_NE(log.find(" Возможно соединение установлено  127.0.0.1"), std::string::npos);
    frame_.StopPolling();
}

TEST_F(Iec101Plugin, AMissingPortLeavesItsStationSilentAndAWriteErrorIsLogged) {
    auto pty = std::make_unique<peers::TPtyPair>();
    peers::TIec101Station line({});
    line.AddStation(1, 1);
    line.AddPoint(1, 1, 10, {0x01});
    line.Serve(pty->Master());
    // Station B has no signals, so the tags are 0 for A's Connected, 1 for its signal and 2 for
    // B's Connected.
    Start("KP,1,1,A,x\r\nTS,1001,1,,\"Вкл\",8272,1,10,0,0,0,0\r\nKP,2,1,B,x\r\n" +
              LinkTrailer({{pty->SlavePath(), 1, 0, 0}, {"/dev/ttyNOSUCH-tarvik", 2, 0, 0}}),
          false);
    // A station whose port cannot be opened still reports its Connected tag, with 0.
    ASSERT_TRUE(TickUntil([] { return Count(0, 1) > 0 && Count(2, 0) > 0; }, 30));
    EXPECT_EQ(Count(2, 1), 0);  // the station of the missing port never connects
    // The station stops using the master side before that is closed.
    line.Stop();
    pty.reset();  // the line is cut: writes to it fail
    // The exchange log is off in this test, yet a write error still goes to the thread's log file.
    EXPECT_TRUE(TickUntil([this] { return ReadFile("Thread1.txt").find("ошибка записи в порт") != std::string::npos; }, 30));
}

TEST_F(Iec101Plugin, AReadOf2000BytesOrMoreCountsAsNothing) {
    peers::TPtyPair pty;
    // A noisy line: every request is answered by 2100 bytes of noise.
    std::atomic<bool> stop{false};
    // The first read waits for the start of a request and the second drains the rest of it, so one
    // request gets one burst. The short wait lets the loop notice `stop` on a silent line.
    std::thread noise([&] {
        while (!stop) {
            if (pty.ReadMaster(1, 200).empty()) continue;
            pty.ReadMaster(64, 20);
            // 100 bytes above the limit of 2000.
            const std::string burst(2100, '\x55');
            pty.WriteMaster(burst.data(), burst.size());
        }
    });
    Start("KP,1,1,A,x\r\nTS,1001,1,,\"Вкл\",8272,1,10,0,0,0,0\r\n" + LinkTrailer({{pty.SlavePath(), 1, 0, 0}}), true);
    EXPECT_TRUE(TickUntil([this] { return ReadFile("Thread1.txt").find(" Error - ") != std::string::npos; }, 30));
    // Two more seconds of polling, so that the checks below cover several noisy answers.
    TickUntil([] { return false; }, 2);
    frame_.StopPolling();
    // The thread uses pty and stop by reference and must be joined before they go out of scope.
    // The wait above is an EXPECT, not an ASSERT, so a failure there still reaches this join.
    stop = true;
    noise.join();
    const std::string log = ReadFile("Thread1.txt");
    EXPECT_NE(log.find(" -> "), std::string::npos);
    // The log writes bytes in hexadecimal, so this finds no trace of the noise, while the requests
    // themselves are logged.
    EXPECT_EQ(log.find("55 55 55"), std::string::npos);
    EXPECT_EQ(Count(0, 1), 0);
}

}  // namespace
}  // namespace tarvik::iec101plug

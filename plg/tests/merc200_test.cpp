// The poll threads and the Mercury 200/206 driver: the exchange helpers and the answer decoder
// on their own, and the driver through the plug-in's exports against the meter simulator on
// pseudo-terminals and loopback TCP.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/frame/frame.h"
#include "plg/mercury200/merc200.h"
#include "plg/poll/exchange.h"
#include "plg/poll/poll_thread.h"
#include "plg/tests/poll_fixture.h"
#include "tests/peers/golden.h"
#include "tests/peers/merc200_sim.h"
#include "tests/peers/pty.h"
#include "tests/peers/tcp_pty_bridge.h"
#include "tests/peers/wait.h"


namespace tarvik::plg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::TMerc200Meter;
using peers::TMerc200Sim;

TBytes Cat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `n` bytes of `v` from `from`.
TBytes Part(const TBytes& v, std::size_t from, std::size_t n) {
    return TBytes(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TBytes B(const std::string& s) {
    return TBytes(s.begin(), s.end());
}


// ---------------------------------------------------------------- helpers and decoder

TEST(Merc200Exchange, CrcHexDumpEchoAndSerialSettings) {
    // The probe of address 170.
    EXPECT_EQ(HexDumpText(WithCrc(Bytes({0, 0, 0, 0xAA, 0x24}))), "00 00 00 AA 24 5A BB ");
    EXPECT_EQ(HexDumpText(Merc200Request(170, Merc200Catalogue().Merc200Params[9])), "00 00 00 AA 63 " +
              HexDumpText(CRC16_str(Bytes({0, 0, 0, 0xAA, 0x63}))));
    EXPECT_TRUE(CheckCRC16_str(Bytes({0, 0, 0, 0xAA, 0x24, 0x5A, 0xBB})));
    EXPECT_FALSE(CheckCRC16_str(Bytes({0, 0, 0, 0xAA, 0x24, 0x5B, 0xBB})));
    EXPECT_FALSE(CheckCRC16_str(Bytes({0xFF, 0xFF})));
    EXPECT_EQ(HexDumpText(TBytes{}), "");
    std::uint8_t lo = 0, hi = 0;
    const std::uint8_t frame[] = {0, 0, 0, 0xAA, 0x24};
    CRC16_arr(frame, 5, lo, hi);
    EXPECT_EQ(lo, 0x5A);
    EXPECT_EQ(hi, 0xBB);
    TSEND_BUFF buffer{0, 0, 0, 0xAA, 0x24};
    std::size_t len = 5;
    ASSERT_TRUE(CheckSumm_arr(buffer, len));
    EXPECT_EQ(HexDumpBytes(buffer.data(), len), "00 00 00 AA 24 5A BB ");
    EXPECT_TRUE(CheckCRC16_arr(buffer.data(), len));
    len = kSendBuffSize - 1;
    EXPECT_FALSE(CheckSumm_arr(buffer, len));  // no room: nothing written past the buffer
    EXPECT_EQ(len, kSendBuffSize - 1);

    struct TEcho {
        std::string sent, answer, left;
    } echoes[] = {
        {"abc", "abcXYZ", "XYZ"},  // echo then answer
        {"abc", "XYZ", "XYZ"},     // no echo
        {"abc", "abXYZ", "abXYZ"}, // not the whole echo: left as it came
        {"abc", "abc", ""},
    };
    for (auto& e : echoes) {
        TBytes a = B(e.answer);
        Delete_echo(B(e.sent), a);
        EXPECT_EQ(a, B(e.left)) << e.answer;
    }
    const TBytes probe = WithCrc(Bytes({0, 0, 0, 0xAA, 0x24}));
    EXPECT_FALSE(AnswerComplete(probe, probe));  // the echo alone is no answer
    EXPECT_TRUE(AnswerComplete(probe, Cat(probe, probe)));
    EXPECT_FALSE(AnswerComplete(probe, Cat(probe, Part(probe, 0, 4))));

    EXPECT_EQ(ComPortConfigString(9600, "N", 8, 1), "baud=9600parity=Ndata=8stop=1");
    const plat::TSerialTimeouts t = PortTimeouts(15, 9600);
    EXPECT_EQ(t.ReadIntervalTimeout, 12 + 15);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 123 + 15);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0);
    const plat::TSerialTimeouts slow = PortTimeouts(700, 0);  // 300 baud when below 1
    EXPECT_EQ(slow.ReadIntervalTimeout, 0);
    EXPECT_EQ(slow.ReadTotalTimeoutConstant, 700);
    EXPECT_EQ(slow.WriteTotalTimeoutMultiplier, 1000);
    EXPECT_EQ(PortTimeouts(0, 0).ReadIntervalTimeout, 384);
}

// An answer of meter 170 to command `cmd` carrying `data`.
TBytes Answer(int cmd, const TBytes& data) {
    return WithCrc(Cat(Bytes({0, 0, 0, 0xAA, cmd}), data));
}

TEST(Merc200Decode, EveryLayoutAndEveryWayAnAnswerFails) {
    struct TCase {
        int entry;
        TBytes answer;
        double value;
        bool bad;
    } cases[] = {
        {13, Answer(0x2A, Bytes({7})), 7, false},
        {1, Answer(0x20, Bytes({0xFF, 0xFF, 0xFF, 0xFE})), -2, false},
        {2, Answer(0x22, Bytes({0x12, 0x34})), 12340, false},
        {6, Answer(0x29, Bytes({0x03, 0x21})), 3.21, false},
        {5, Answer(0x28, Bytes({0, 1, 0, 0, 9, 9, 9})), 65536, false},
        {8, Answer(0x63, Bytes({0x22, 0x05, 0x01, 0x23, 0x00, 0x27, 0x45})), 2745, false},
        {9, Answer(0x63, Bytes({0x22, 0x05, 0x01, 0x23, 0x00, 0x27, 0x45})), 220.5, false},
        {10, Answer(0x63, Bytes({0x22, 0x05, 0x01, 0x23, 0x00, 0x27, 0x45})), 1.23, false},
        {11, Answer(0x86, Bytes({0, 0x01, 0x23, 0x45})), 12345, false},
        {12, Answer(0x81, Bytes({0x50, 0x01})), 50.01, false},
        {3, Answer(0x23, Bytes({0x09, 0x99})), 999, false},
        // Too short for the layout, a BCD digit above 9, a wrong CRC, almost nothing: bad.
        {9, Answer(0x63, {}), 0, true},
        {8, Answer(0x63, Bytes({0x22, 0x05, 0x01, 0x23, 0x00})), 0, true},
        {9, Answer(0x63, Bytes({0x2A, 0x05, 0x01, 0x23, 0x00, 0x27, 0x45})), 0, true},
        {9, Cat(Part(Answer(0x63, Bytes({0x22, 0x05, 0x01, 0x23, 0x00, 0x27, 0x45})), 0, 13), B("x")), 220.5, true},
        {9, Bytes({1, 2, 3}), 0, true},
        {200, Answer(0x63, Bytes({0x22, 0x05})), 0, true},
    };
    for (const TCase& c : cases) {
        std::array<double, 5> E{};
        bool bad = false;
        const double v = DecodeMercury200Answer(c.answer, c.entry, E, bad);
        EXPECT_EQ(bad, c.bad) << c.entry << " " << HexDumpText(c.answer);
        if (!c.bad || c.value != 0) {
            EXPECT_NEAR(v, c.value, 1e-9) << c.entry;
        }
    }

    // An energy group: four tariffs of four BCD bytes, the total their sum.
    const TBytes group = Answer(0x27, Bytes({0, 0x01, 0x23, 0x45, 0, 0, 0x10, 0, 0, 0, 0, 0x01, 0x99, 0x99, 0x99, 0x99}));
    std::array<double, 5> E{};
    bool bad = true;
    EXPECT_EQ(DecodeMercury200Answer(group, 14, E, bad), 0);
    EXPECT_FALSE(bad);
    EXPECT_NEAR(E[1], 123.45, 1e-9);
    EXPECT_NEAR(E[2], 10, 1e-9);
    EXPECT_NEAR(E[3], 0.01, 1e-9);
    EXPECT_NEAR(E[4], 999999.99, 1e-6);
    EXPECT_NEAR(E[0], 123.45 + 10 + 0.01 + 999999.99, 1e-6);
    TBytes broken = Part(group, 0, 21);
    broken[20] = 0x9A;
    DecodeMercury200Answer(WithCrc(broken), 14, E, bad);
    EXPECT_TRUE(bad);
    DecodeMercury200Answer(Part(group, 0, 20), 14, E, bad);
    EXPECT_TRUE(bad);
}

TEST(Merc200Catalogue, EntriesRequestsAndTheGoldenDescription) {
    const TMerc200TagList& c = Merc200Catalogue();
    ASSERT_EQ(c.Merc200Params.size(), 144u);
    EXPECT_EQ(c.Merc200Params[0].Name, "Alarm");
    EXPECT_EQ(c.Merc200Params[14].Name, "Esbr A_plus_Tarif_Summ");
    EXPECT_EQ(c.Merc200Params[16].Name, "Esbr A_plus_Tarif_2");
    EXPECT_EQ(c.Merc200Params[23].comment,
              "Энергия, накопленная всего от сброса (нарастающий итог) (R+) Тариф № 4");
    EXPECT_EQ(c.Merc200Params[24].Name, "Emounth_N 1 A_plus_Tarif_Summ");
    EXPECT_EQ(c.Merc200Params[24].comment, "Энергия на начало января (A+) суммарная энергия по всем тарифам");
    EXPECT_EQ(c.Merc200Params[143].Name, "Emounth_N 12 R_plus_Tarif_4");
    for (int k = 0; k < 5; ++k) EXPECT_EQ(c.Merc200Params[16].SsilkiNaDrugie[static_cast<std::size_t>(k)], 14 + k);
    // Month requests carry their month byte, January's 0 too; other commands only a byte that is not 0.
    EXPECT_EQ(HexDumpText(Merc200Request(170, c.Merc200Params[24])), "00 00 00 AA 32 00 " +
              HexDumpText(CRC16_str(Bytes({0, 0, 0, 0xAA, 0x32, 0}))));
    EXPECT_EQ(Part(Merc200Request(170, c.Merc200Params[143]), 4, 2), Bytes({0x38, 11}));
    EXPECT_EQ(Part(Merc200Request(170, c.Merc200Params[12]), 4, 2), Bytes({0x81, 0x11}));
    EXPECT_EQ(Merc200Request(170, c.Merc200Params[14]).size(), 7u);

    const TJson doc = TJson::parse(c.ToJSON());
    EXPECT_EQ(doc["tags"].size(), 144u);
    EXPECT_EQ(doc["Params"].size(), 12u);
    peers::ExpectGolden(PLG_GOLDEN_DIR, "merc200_description.json", doc.dump(2) + "\n");
}

TEST(Merc200Config, EachDeviceStartsFromTheDefaultsAndReadsParamsInOrder) {
    const TJson first = TJson::parse(R"({"Params":[{"Name":"Name_dev","Value":"M1"},{"Name":"Address","Value":171},
        {"Name":"BaudRate","Value":"19200"},{"Name":"repeat_count","Value":"3"},{"Name":"IsSynchrTime","Value":"False"},
        {"Name":"Over_tcp","Value":"True"},{"Name":"IP_address","Value":"10.0.0.7"},{"Name":"tcp_port","Value":"4001"}],
        "tags":[{"Number":"0"},{"Number":-1},{"Number":"9"},{"Number":"x"},{"Number":150}]})");
    TMerc200 a;
    ReadMercury200Config(first, a);
    EXPECT_EQ(a.Name, "M1");
    EXPECT_EQ(a.Adress, 171);
    EXPECT_EQ(a.skorost, 19200);
    EXPECT_EQ(a.Povtor_Zapros, 3);
    EXPECT_FALSE(a.IsSynchrTime);
    EXPECT_EQ(a.RTU_TCP, 1);
    EXPECT_EQ(a.Port, "10.0.0.7");
    EXPECT_EQ(a.PortTCP, 4001);
    EXPECT_EQ(a.Numbers_Of_Params_Which_IN_Opros, (std::vector<std::int32_t>{0, 9, 150}));

    // The second device names only its port: everything else is the description's default.
    const TJson second = TJson::parse(R"({"Params":[{"Name":"IP_address","Value":"10.0.0.8"},
        {"Name":"Over_tcp","Value":"True"},{"Name":"Com_port","Value":"COM4"},{"Name":"repeat_count","Value":"0"}],"tags":[]})");
    TMerc200 b;
    ReadMercury200Config(second, b);
    EXPECT_EQ(b.Name, "Mercury200");
    EXPECT_EQ(b.Adress, 170);
    EXPECT_EQ(b.skorost, 9600);
    EXPECT_EQ(b.parity, "N");
    EXPECT_TRUE(b.IsSynchrTime);
    EXPECT_EQ(b.Port, "COM4");  // the IP address before "Over_tcp" is not taken
    EXPECT_EQ(b.PortTCP, 32100);
    EXPECT_EQ(b.Povtor_Zapros, 1);  // 0 gives two tries
}

// ---------------------------------------------------------------- the poll thread on its own

struct TIdleSlot final : TPollSlot {
    std::int32_t TypeDev() const override { return 2; }
    void Poll(TPolling_dev_thread&, std::int32_t) override {}
};

TEST(PollThread, DevicesShareTheThreadOfTheirPortAndTcpPort) {
    TPollThreads list;
    const auto attach = [&](const std::string& port, std::int32_t tcpPort, std::int32_t mode) {
        return &list.Attach(port, tcpPort, mode, std::make_unique<TIdleSlot>());
    };
    TPolling_dev_thread* com3 = attach("COM3", 0, kModeSerial);
    EXPECT_EQ(attach("COM3", 0, kModeSerial), com3);
    EXPECT_EQ(attach("COM3", 0, kModeSerial), com3);  // a Milur 307 on the same port: one thread
    TPolling_dev_thread* com4 = attach("COM4", 0, kModeSerial);
    EXPECT_EQ(com3->dev_pollig_arr.size(), 3u);
    EXPECT_EQ(com3->Number_of_Thread, 1);
    EXPECT_EQ(com4->Number_of_Thread, 2);
    // The same address with another TCP port is another converter; the same port shares it.
    TPolling_dev_thread* a = attach("10.0.0.5", 4001, kModeTcp);
    TPolling_dev_thread* b = attach("10.0.0.5", 4002, kModeTcp);
    EXPECT_NE(a, b);
    EXPECT_EQ(attach("10.0.0.5", 4001, kModeTcp), a);
    EXPECT_EQ(a->Host_Thread, "10.0.0.5");
    EXPECT_EQ(a->Port_Thread, 4001);
    EXPECT_EQ(a->RTU_TCP_Thread, kModeTcp);
    EXPECT_EQ(list.Count(), 4);
    list.StopAll();  // never started: nothing to wait for
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(attach("COM4", 0, kModeSerial)->Number_of_Thread, 1);  // a new start numbers from 1
}

TEST(PollThread, FailedSettingsAreTriedAgainAndAnswersStayWithinTheBuffer) {
    peers::TPtyPair pty;
    TPolling_dev_thread th;
    th.RTU_TCP_Thread = kModeSerial;
    th.Port = pty.SlavePath();
    ASSERT_TRUE(th.OpenCOMPort());
    th.skorost_now = -5;  // refused by the port
    th.parity_now = "N";
    th.data_now = 8;
    th.stop_now = 1;
    EXPECT_FALSE(th.SetupCOMPort());
    EXPECT_EQ(th.AppliedSettings(), "");
    EXPECT_FALSE(th.SetupCOMPort());  // tried again, not taken as applied
    th.skorost_now = 9600;
    EXPECT_TRUE(th.SetupCOMPort());
    EXPECT_EQ(th.AppliedSettings(), "baud=9600parity=Ndata=8stop=1");

    // 1000 bytes in answer: at most one buffer's worth is kept.
    const std::string flood(1000, '\x55');
    ASSERT_TRUE(pty.WriteMaster(flood.data(), flood.size()));
    TSEND_BUFF buffer{};
    EXPECT_EQ(th.ReadText_array(buffer), kSendBuffSize);
    EXPECT_EQ(th.sr.size(), kSendBuffSize);
}

// ---------------------------------------------------------------- the driver against the simulator

std::string Meter(const std::string& name, std::uint32_t address, const std::string& port,
                  const std::vector<int>& numbers, const std::string& extra = "") {
    return MeterDevice("Mercury_200", name, address, port, numbers, extra);
}

class Merc200DriverTest : public TPollDriverTest {};

// The tags every meter of these tests has: Alarm, U, I, P, energy total and tariff 2.
const std::vector<int> kTags = {0, 9, 10, 4, 14, 16};

TMerc200Meter MeterValues(double u) {
    TMerc200Meter m;
    m.u_v = u;
    m.i_a = 5.25;
    m.p_w = 1150;
    m.energy[{0x27, -1}] = {1234.56, 4321.09, 7.5, 0.01};
    return m;
}

std::size_t ThreadsOfProcess() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) (void)e, ++n;
    return n;
}

// The nice values of the process's threads.
std::vector<int> NiceOfThreads() {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 0; i <= 16 && fields >> field; ++i) {
        }
        if (fields) out.push_back(std::stoi(field));  // the 19th field: nice
    }
    return out;
}

TEST_F(Merc200DriverTest, TwoMetersOnAPtyLineAndOneBehindTheBridgeGiveTheSimulatorsValues) {
    TMerc200Sim line;
    line.AddMeter(170, MeterValues(220.5));
    line.AddMeter(171, MeterValues(231.7));
    line.SetEcho(true);  // a two-wire line
    const std::string path = line.StartPty();
    peers::TTcpPtyBridge bridge;
    TMerc200Sim far;
    far.AddMeter(172, MeterValues(198.3));
    far.StartOnDevice(bridge.SerialPath());

    const std::size_t threadsBefore = ThreadsOfProcess();
    Start(Config({Meter("M170", 170, SerialPort(path), kTags), Meter("M171", 171, SerialPort(path), kTags),
                  Meter("M172", 172, TcpPort(bridge.Port()), kTags)}));
    EXPECT_EQ(PollThreads().Count(), 2);
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 18);
    // Both poll threads run one step below the caller's priority.
    const int normal = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_TRUE(peers::WaitUntil([&] {
        const std::vector<int> nice = NiceOfThreads();
        return std::count(nice.begin(), nice.end(), normal + 1) >= 2;
    }, 5s));

    const double u[3] = {220.5, 231.7, 198.3};
    for (int d = 0; d < 3; ++d) {
        const int base = d * 6;
        EXPECT_TRUE(WaitValue(base + 0, 0, 192)) << d;  // Alarm 0: the link is up
        EXPECT_TRUE(WaitValue(base + 1, u[d], 192)) << d;
        EXPECT_TRUE(WaitValue(base + 2, 5.25, 192)) << d;
        EXPECT_TRUE(WaitValue(base + 3, 1150, 192)) << d;
        EXPECT_TRUE(WaitValue(base + 4, 1234.56 + 4321.09 + 7.5 + 0.01, 192)) << d;
        EXPECT_TRUE(WaitValue(base + 5, 4321.09, 192)) << d;
    }
    // One 0x27 request a visit fills the total and tariff 2; U and I are asked one by one.
    line.ClearRequests();
    ASSERT_TRUE(peers::WaitUntil([&] { return line.Count(170, 0x24) >= 4; }, 20s));
    std::vector<std::map<int, int>> visits;  // commands to meter 170 from one probe to the next
    for (const peers::TMerc200Request& r : line.Requests()) {
        if (r.address != 170) continue;
        if (r.command == 0x24) visits.emplace_back();
        if (!visits.empty()) ++visits.back()[r.command];
    }
    ASSERT_GE(visits.size(), 3u);
    for (std::size_t v = 0; v + 1 < visits.size(); ++v) {
        EXPECT_EQ(visits[v][0x27], 1) << v;
        EXPECT_EQ(visits[v][0x63], 2) << v;
        EXPECT_EQ(visits[v][0x26], 1) << v;
    }

    ASSERT_EQ(_StopPolling(), 0);
    EXPECT_EQ(PollThreads().Count(), 0);
    EXPECT_TRUE(peers::WaitUntil([&] { return ThreadsOfProcess() <= threadsBefore; }, 5s));
}

TEST_F(Merc200DriverTest, TagsStartBadASilencedMeterIsLoggedOnceAndComesBack) {
    TMerc200Sim sim;
    sim.AddMeter(170, MeterValues(220.5));
    const std::string path = sim.StartPty();  // a serial line: a silent meter costs its short time-outs
    Start(Config({Meter("Kotelnaya", 170, SerialPort(path), kTags, Param("timeout_dev", "20"))}));
    StartLog();
    EXPECT_EQ(Value(1).quality, 0);  // bad until the meter has answered
    ASSERT_TRUE(WaitValue(1, 220.5, 192));

    sim.Update(170, [](TMerc200Meter& m) { m.silent = true; });
    ASSERT_TRUE(WaitValue(0, 1, 192));  // Alarm 1, good
    ASSERT_TRUE(WaitValue(1, 220.5, 0));  // bad, the last value kept
    EXPECT_EQ(Value(5).quality, 0);
    sim.Update(170, [](TMerc200Meter& m) { m.silent = false; m.u_v = 225.0; });
    ASSERT_TRUE(WaitValue(1, 225.0, 192));
    ASSERT_TRUE(WaitValue(0, 0, 192));
    EXPECT_TRUE(peers::WaitUntil([&] { return Log(1).find("Device communication OK") != std::string::npos; }, 10s));
    _StopPolling();
    const std::string log = Log(1);
    EXPECT_EQ(Occurrences(log, "Device communication error Kotelnaya"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Device communication OK Kotelnaya"), 1u) << log;
    EXPECT_NE(log.find(" : Start thread N 1. Port " + path), std::string::npos);
    EXPECT_NE(log.find(" -> 00 00 00 AA 24 5A BB"), std::string::npos);
}

TEST_F(Merc200DriverTest, TheFirstVisitSetsTheClock) {
    TMerc200Sim sim;
    TMerc200Meter m = MeterValues(220);
    m.day_of_week = 4;
    m.clock_offset_s = -3600;
    sim.AddMeter(170, m);
    const std::string path = sim.StartPty();
    Start(Config({Meter("M", 170, SerialPort(path), {0, 9})}));
    ASSERT_TRUE(peers::WaitUntil([&] { return !sim.LastClockSet(170).empty(); }, 20s));
    const auto requests = sim.Requests();
    std::size_t read = requests.size(), set = requests.size();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].command == 0x21 && read == requests.size()) read = i;
        if (requests[i].command == 0x02 && set == requests.size()) set = i;
    }
    EXPECT_LT(read, set);  // 0x21, then 0x02
    const std::string d = sim.LastClockSet(170);
    ASSERT_EQ(d.size(), 7u);
    EXPECT_EQ(d[0], 4);  // the meter's day of week goes back
    const auto bcd = [&](std::size_t i) { return (static_cast<std::uint8_t>(d[i]) >> 4) * 10 + (d[i] & 0x0F); };
    std::tm tm{};
    tm.tm_sec = bcd(1), tm.tm_min = bcd(2), tm.tm_hour = bcd(3), tm.tm_mday = bcd(4), tm.tm_mon = bcd(5) - 1;
    tm.tm_year = bcd(6) + 100, tm.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&tm), std::time(nullptr))), 2.0);
    // Once a day: no second setting in the next visits.
    const std::size_t probes = sim.Count(170, 0x24);
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.Count(170, 0x24) >= probes + 2; }, 20s));
    EXPECT_EQ(sim.Count(170, 0x02), 1u);
}

TEST_F(Merc200DriverTest, GarbageBadPortsAndUnknownNumbersNeverStopTheOtherDevices) {
    TMerc200Sim sim;
    sim.AddMeter(170, MeterValues(220.5));
    TMerc200Meter liar = MeterValues(1);
    liar.bad_crc = true;  // every answer with a wrong CRC
    sim.AddMeter(171, liar);
    TMerc200Meter shorty = MeterValues(1);
    shorty.raw_answers[0x63] = std::string("\0\0\0\xAD\x63\x22\x05", 7);  // a right CRC, too short for I
    sim.AddMeter(173, shorty);
    const std::string path = sim.StartPty();
    PlgModule().short_log = true;  // as the device dialog sets it: from the start, in the host folder
    Start(Config({Meter("Missing", 170, SerialPort("/dev/pts/tarvik-none"), {0, 9}),
                  Meter("Good", 170, SerialPort(path), {0, 9, 200}),
                  Meter("Liar", 171, SerialPort(path), {0, 9}),
                  Meter("Short", 173, SerialPort(path), {0, 10})}));
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 2 + 2 + 2 + 2);  // number 200 names no tag
    ASSERT_TRUE(WaitValue(2, 0, 192));        // Good: Alarm 0
    ASSERT_TRUE(WaitValue(3, 220.5, 192));    // Good: U
    ASSERT_TRUE(WaitValue(0, 1, 192));        // Missing: its port cannot open, Alarm 1
    EXPECT_EQ(Value(1).quality, 0);
    ASSERT_TRUE(WaitValue(4, 1, 192));        // Liar: a wrong CRC is no answer to the probe
    EXPECT_EQ(Value(5).quality, 0);
    ASSERT_TRUE(WaitValue(6, 0, 192));        // Short: the probe answer is right ...
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.Count(173, 0x63) >= 2; }, 20s));
    EXPECT_EQ(Value(7).quality, 0);           // ... U too short: bad
    _StopPolling();
    EXPECT_NE(Log(1, true).find(" : Can not open COM-port /dev/pts/tarvik-none"), std::string::npos) << Log(1, true);
    EXPECT_EQ(Occurrences(Log(1, true), "Can not open COM-port"), 1u);
    EXPECT_NE(Log(2, true).find(" : Unknown parameter number 200 of device Good"), std::string::npos) << Log(2, true);
    EXPECT_EQ(Log(2, true).find(" -> "), std::string::npos);  // no frame dumps without the exchange log
}

TEST_F(Merc200DriverTest, AConverterThatDropsTheConnectionIsReconnectedAtOnce) {
    TMerc200Sim sim;
    sim.AddMeter(170, MeterValues(220.5));
    const int port = sim.StartTcp();
    Start(Config({Meter("Conv", 170, TcpPort(port), {0, 9})}));
    ASSERT_TRUE(WaitValue(1, 220.5, 192));
    sim.DropConnection();
    sim.Update(170, [](TMerc200Meter& m) { m.u_v = 240.0; });
    // The drop costs a visit or two (reads on a closed connection), not the 65 s between attempts.
    ASSERT_TRUE(WaitValue(1, 240.0, 192));
}

TEST_F(Merc200DriverTest, StopJoinsEveryThreadAtOnceEvenInLongWaits) {
    TMerc200Sim sim;
    TMerc200Meter m = MeterValues(220.5);
    sim.AddMeter(170, m);
    const std::string path = sim.StartPty();
    peers::TTcpPtyBridge deadEnd;  // a converter with nothing behind it: every read waits its time-out
    Start(Config({Meter("Slow", 170, SerialPort(path), {0, 9}, Param("timeout_dev", "60000")),
                  Meter("Nobody", 170, TcpPort(deadEnd.Port()), {0, 9}, Param("timeout_dev", "60000"))}));
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.Count(170, 0x24) >= 1; }, 10s));
    std::this_thread::yield();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(_StopPolling(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(PollThreads().Count(), 0);
}

}  // namespace
}  // namespace tarvik::plg

// The frame of the IEC master plug-ins: its tag table and the value pass, polling the independent
// controlled station of tests/peers, and telecontrol to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "iec/signals/tag_signal_list.h"
#include "platform/rtl/codepage.h"
#include "plugins/iec/frame/iec_frame.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_station.h"
#include "tests/peers/wait.h"

namespace tarvik::iec_master {
namespace {

using namespace std::chrono_literals;
using peers::TIec104Point;

// The first five arguments of a callback call; the date parts that follow them are dropped.
struct TCall {
    std::int32_t tag, ival;
    double fval;
    std::int32_t quality;
    double time;
};
// Guards the list of calls: the callback, the reader and the fixture's reset each take it.
std::mutex callsLock;
std::vector<TCall> calls;

void OnValue(std::int32_t t, std::int32_t i, double f, std::int32_t q, double time, std::uint32_t, std::uint32_t,
             std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    std::lock_guard guard(callsLock);
    calls.push_back({t, i, f, q, time});
}

// Hands out a copy made under the lock, so a test can walk the calls while new ones may still
// arrive.
std::vector<TCall> Calls() {
    std::lock_guard guard(callsLock);
    return calls;
}

// A log file of the plug-in, in the system's code page, as UTF-8.
std::string ReadLog(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return rtl::AnsiToUtf8(s.str());
}

class IecFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number in the name keeps test runs that happen at the same time out of each
        // other's folders.
        dir_ = std::filesystem::temp_directory_path() / ("tarvik_iecframe_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Set by hand because the fixture does not call Init(); the creation has a test of its own
        // at the end.
        frame_.initialised = true;
        frame_.SetBasePath((dir_ / "ree.exe").string());
        // The list is global and outlives a fixture, so calls of an earlier test have to be
        // removed.
        std::lock_guard guard(callsLock);
        calls.clear();
    }
    void TearDown() override {
        // Polling stops before the folder goes, so no log is written to a folder already removed.
        // Stopping must therefore also work for a frame that was never started or is already
        // stopped.
        frame_.StopPolling();
        std::filesystem::remove_all(dir_);
    }
    // Ticks until `done` holds.
    bool TickUntil(const std::function<bool()>& done) {
        // There is no host here to call the work timer, so the wait itself drives the frame: one
        // tick before each look at the condition.
        return peers::WaitUntil([&] {
            frame_.WorkTick();
            return done();
        }, 20s, 20ms);
    }
    double Value(std::int32_t t) {
        // The value starts at -1, so that a tag the frame did not fill is not mistaken for one
        // with the value 0.
        double v = -1, time = 0;
        std::int32_t q = -1;
        frame_.ValByNumber(t, v, q, time);
        return v;
    }
    std::int32_t Quality(std::int32_t t) {
        double v = -1, time = 0;
        std::int32_t q = -1;
        frame_.ValByNumber(t, v, q, time);
        return q;
    }
    std::filesystem::path dir_;
    TIecFrame frame_;
};

TEST(IecFrameRules, QualityOfFlagsAndTheTimeRule) {
    struct TQ {
        std::int32_t flags, quality;
    };
    // The pairs with two bits show the precedence: 0xA0 gives 0, so 0x80 outranks 0x20, and 0x60
    // gives 20, so 0x40 outranks 0x20 as well. The bit 0x01 has no effect on the quality.
    for (const TQ c : {TQ{0, 192}, {0x40, 20}, {0x20, 216}, {0x10, 28}, {0x80, 0}, {0xA0, 0}, {0x60, 20}, {0x01, 192}})
        EXPECT_EQ(IecQualityOfFlags(c.flags), c.quality) << c.flags;
    // Day 46000 at noon; the time tag below is 10:00 on the same day.
    const rtl::TDateTime now = 46000.5;
    const rtl::TDateTime ten = 46000 + 10.0 / 24;
    EXPECT_DOUBLE_EQ(IecValueTime(false, 3, ten, now), now);
    // With the station's time in use, 10:00 plus the correction of 3 hours gives 13:00.
    EXPECT_NEAR(IecValueTime(true, 3, ten, now), 46000 + 13.0 / 24, 1e-9);
    // A time tag this far from the present is not believed and the receive time is used; a tag of
    // 0 is treated the same way below.
    EXPECT_DOUBLE_EQ(IecValueTime(true, 0, now - 40.0 / 24, now), now);  // 40 hours old
    EXPECT_DOUBLE_EQ(IecValueTime(true, 0, 0, now), now);
}

TEST_F(IecFrame, TwoStationsNumberTheirTagsBeforeTheFirstStart) {
    frame_.LoadConfig(
        "KP,1,1,S1,127.0.0.1\nPRM_T,2404\n"
        "TS,1001,1,,\"ts1\",8272,1,1,1,100,0,0\nTS,1001,1,,\"ts2\",8272,1,2,1,0,0,1\nTIT,1001,1,,\"ti\",8280,1,3\n"
        "KP,2,1,S2,127.0.0.1\nPRM_T,2405\nTS,1002,2,,\"x\",8272,1,1\n");
    EXPECT_EQ(frame_.DevicesCount(), 2);
    EXPECT_EQ(frame_.TagsCountThrough(), 2);  // no count yet: the stations only
    // Three signals and the Connected tag that each station has in front of them.
    EXPECT_EQ(frame_.TagsCountInDev(1), 4);
    // Every tag, before any start: stations and signals of the station table.
    EXPECT_EQ(frame_.BuildTagTable(), 6);
    EXPECT_EQ(frame_.TagsCountThrough(), 6);
    struct TWant {
        std::int32_t n;
        const char* name;
        std::int32_t type, station;
    };
    // The through numbers go on from station to station, so the Connected tag of station 2 is
    // number 5, right after the 4 tags of station 1. A double point has type 5 where a single one
    // has 0.
    for (const TWant w : {TWant{1, "Connected", 0, 1}, {2, "ts1", 0, 1}, {3, "ts2", 5, 1}, {4, "ti", 10, 1},
                          {5, "Connected", 0, 2}, {6, "x", 0, 2}}) {
        std::int32_t type = -1, station = -1;
        std::string name, device;
        ASSERT_TRUE(frame_.NameTagByNumber(w.n, type, name, device, station));
        EXPECT_EQ(name, w.name);
        EXPECT_EQ(type, w.type) << w.n;
        EXPECT_EQ(station, w.station) << w.n;
    }
    std::string name;
    std::int32_t type = -1, access = -1;
    ASSERT_TRUE(frame_.TagProp(1, 2, name, type, access));
    // The signal ts1 has the control object 100 and can be written; ts2 has the control object 0
    // and is read only, which gives 1.
    EXPECT_EQ(access, 3);
    ASSERT_TRUE(frame_.TagProp(1, 3, name, type, access));
    EXPECT_EQ(access, 1);
    EXPECT_EQ(type, 5);
    // Number 5 exists as a through number, but here tags are counted within a station, and station
    // 1 has only 4.
    EXPECT_FALSE(frame_.TagProp(1, 5, name, type, access));
    EXPECT_FALSE(frame_.TagProp(3, 1, name, type, access));
    std::string address;
    ASSERT_TRUE(frame_.DeviceName(2, name, address));
    EXPECT_EQ(address, "127.0.0.1:2405");
}

TEST_F(IecFrame, BadTextsAndTagsPastTheTableAreLogged) {
    // A frame of its own with room for 3 tags; the fixture's frame stays idle.
    TIecFrame small(TIecFrameVariant{.maxTags = 3});
    small.initialised = true;
    small.SetBasePath((dir_ / "ree.exe").string());
    small.LoadConfig("KP,1,1,S1,h\nTS,1,1,,\"a\",8272,1,1\nTS,1,1,,\"b\",8272,1,2\nTS,1,1,,\"c\",8272,1,3\n"
                     "TS,1,1,,\"d\",8272,1,4\nKP,z,1,S2,h\n");
    EXPECT_EQ(small.DevicesCount(), 1);
    // The full count comes back, 1 + 4 = 5, even though only 3 tags have a place. The log names
    // the 2 left over.
    EXPECT_EQ(small.BuildTagTable(), 5);
    const std::string log = ReadLog(dir_ / "error_iec104.txt");
    EXPECT_NE(log.find("строка 6"), std::string::npos) << log;
    EXPECT_NE(log.find("Тегов 5, более 3: 2 без места"), std::string::npos) << log;
}

TEST_F(IecFrame, APublicationThatCannotStartLeavesPollingRunning) {
    // The folder does not exist, so the library of the publication cannot be found there.
    frame_.SetOpcUaFolder((dir_ / "nowhere").string());
    frame_.LoadConfig("OPC_UA_use,1\nKP,1,1,S1,127.0.0.1\nPRM_T,1\n");
    frame_.StartPolling();
    EXPECT_TRUE(frame_.Started());
    EXPECT_FALSE(frame_.Publishing());
    const std::string log = ReadLog(dir_ / "error_iec104.txt");
    EXPECT_NE(log.find("OPC UA не запущен: Не найден файл opc_ua4.so"), std::string::npos) << log;
}

TEST_F(IecFrame, PollsTheStationAndSendsCommands) {
    // Port 0 lets the system choose a free port; the configuration below asks the station which
    // one it got.
    auto station = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    const std::vector<TIec104Point> points = {
        {TIec104Point::TKind::Single, 1, 1, 0, false},    {TIec104Point::TKind::Single, 2, 1, 0x40, false},
        {TIec104Point::TKind::Double, 3, 2, 0x20, false}, {TIec104Point::TKind::Double, 4, 1, 0x10, false},
        {TIec104Point::TKind::Single, 5, 0, 0x80, false}, {TIec104Point::TKind::Float, 10, 12.5, 0, true},
        {TIec104Point::TKind::Float, 11, 100, 0, false},
    };
    station->SetPoints(points);
    auto second = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    second->SetPoints({points.back()});
    auto prmOf = [](int port) {
        return "PRM_T," + std::to_string(port) + ",30000,15000,10000,20000,12,8,100,0,0,0,0,5000,30000,3,20000,1\n";
    };
    // The addresses 1 to 5 become tags 2 to 6 and address 10 becomes tag 7. Tag 8 is the Connected
    // tag of the second station and tag 9 its value at address 11.
    frame_.LoadConfig("KP,1,1,S1,127.0.0.1\n" + prmOf(station->Port()) +
                      "TIM,1\nPOPR,3\n"
                      "TS,1001,1,,\"a\",8272,1,1,1,100,0,0\nTS,1001,1,,\"b\",8272,1,2\n"
                      "TS,1001,1,,\"c\",8272,1,3,1,300,3,1\nTS,1001,1,,\"d\",8272,1,4,0,0,0,1\n"
                      "TS,1001,1,,\"e\",8272,1,5\nTIT,1001,1,,\"t\",8280,1,10\n"
                      "KP,2,1,S2,127.0.0.1\n" + prmOf(second->Port()) + "PER,1\n"
                      "TIT,1002,2,,\"u\",8280,1,11,0,1000,0,0,0,0,0,200\n");
    // Set before the start, since the test below expects to see the very first call.
    frame_.callback = &OnValue;
    frame_.StartPolling();
    ASSERT_TRUE(frame_.Started());
    // A connection alone is not enough, because the values come after it. The wait ends when the
    // last signal of each station has arrived with good quality.
    ASSERT_TRUE(TickUntil([&] { return Value(1) == 1 && Quality(7) == 192 && Quality(9) == 192; }));
    struct TWant {
        std::int32_t tag;
        double value;
        std::int32_t quality;
    };
    // Tag 9 is scaled: the raw value 100 in the range 0 to 200 becomes 100 * 1000 / 200 = 500 in
    // the range 0 to 1000. The other qualities follow from the flags given to the points above.
    for (const TWant w : {TWant{2, 1, 192}, {3, 1, 20}, {4, 2, 216}, {5, 1, 28}, {6, 0, 0}, {7, 12.5, 192},
                          {9, 500, 192}}) {
        EXPECT_EQ(Value(w.tag), w.value) << w.tag;
        EXPECT_EQ(Quality(w.tag), w.quality) << w.tag;
    }
    // TIM with POPR 3: the station's time tag moved by three hours; without TIM the receive time.
    double v = 0, t7 = 0, t9 = 0;
    std::int32_t q = 0;
    frame_.ValByNumber(7, v, q, t7);
    frame_.ValByNumber(9, v, q, t9);
    // Only station 1 has a TIM line. The minute of tolerance covers the running time of the test.
    EXPECT_NEAR(t7, rtl::Now() + 3 * rtl::kOneHour, 60 * rtl::kOneSecond);
    EXPECT_NEAR(t9, rtl::Now(), 60 * rtl::kOneSecond);
    // The callback: station 1's Connected tag first (0 before the connection, then 1), each value
    // after the Connected tag of its station.
    const std::vector<TCall> seen = Calls();
    ASSERT_FALSE(seen.empty());
    // The callback counts tags from 0: its tag 0 is number 1 of ValByNumber, and its tag 6 is
    // number 7.
    EXPECT_EQ(seen.front().tag, 0);
    bool connected = false, sawTit = false;
    for (const TCall& c : seen) {
        connected = connected || (c.tag == 0 && c.ival == 1 && c.quality == 192);
        // The flag copies the connection state known at this call, so it becomes true only if the
        // Connected call with value 1 stands earlier in the list.
        if (c.tag == 6 && c.fval == 12.5 && c.quality == 192) sawTit = connected;
    }
    EXPECT_TRUE(sawTit);

    // Writes: the Connected tag, a double point and a TS without telecontrol send nothing.
    frame_.WriteToTag(1, 1);
    frame_.WriteToTag(4, 1);
    frame_.WriteToTag(3, 1);
    // A single point of kind 0: a select, then the execute.
    frame_.WriteToTag(2, 1);
    ASSERT_TRUE(TickUntil([&] { return station->Commands().size() >= 2; }));
    std::vector<peers::TIec104Asdu> commands = station->Commands();
    // The wait accepts two or more; this check makes sure there are exactly two.
    ASSERT_EQ(commands.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(commands[i].type, 45);
        ASSERT_EQ(commands[i].objects.size(), 1u);
        EXPECT_EQ(commands[i].objects[0].address, 100u);
        // The bit 0x80 marks a select and the lowest bit is the state ON, so the select reads 0x81
        // and the execute 0x01.
        EXPECT_EQ(commands[i].objects[0].element.at(0) & 0x81, i == 0 ? 0x81 : 0x01);  // select, then execute
    }
    // A double point of kind 3 (as an OPC UA write of 2 gives it): ON, executed at once.
    frame_.SendTelecontrol(2, 1);
    ASSERT_TRUE(TickUntil([&] { return station->Commands().size() >= 3; }));
    commands = station->Commands();
    EXPECT_EQ(commands[2].type, 46);
    EXPECT_EQ(commands[2].objects.at(0).address, 300u);
    // The two low bits carry the state of a double command, where 2 is ON and 1 is OFF. The select
    // bit must be clear, as this kind goes out without a select before it.
    EXPECT_EQ(commands[2].objects.at(0).element.at(0) & 0x83, 0x02);
    frame_.StopPolling();
    EXPECT_FALSE(frame_.Started());
    EXPECT_EQ(station->Error(), "");
}

TEST_F(IecFrame, TwoStationsOnOneAddressKeepTheirCommandsApart) {
    // A TS without a name takes commands too.
    const std::string body = ",1,127.0.0.1\nPRM_T,1\nTS,1,1,,\"\",8272,1,1,1,100,0,0\n";
    // Both stations share the host, the port and the control address; only the station number
    // tells their commands apart.
    frame_.LoadConfig("KP,1" + body + "KP,2" + body);
    frame_.StartPolling();
    TStationConnections* connections = frame_.Connections();
    ASSERT_NE(connections, nullptr);
    // Each station has a Connected tag and one TS, so the tags are numbered 1, 2 for station 1 and
    // 3, 4 for station 2.
    frame_.WriteToTag(4, 1);  // station 2's TS
    TClient104Slot* first = connections->SlotOf(1);
    TClient104Slot* own = connections->SlotOf(2);
    ASSERT_TRUE(first && own);
    // The state of a client is read under the lock of its slot. No tick has run since the write,
    // so the command is still in its initial step.
    std::lock_guard a(first->Lock());
    EXPECT_EQ(first->Client().ElemTU.step1, iec::TStepTU::stuNone);
    std::lock_guard b(own->Lock());
    EXPECT_EQ(own->Client().ElemTU.step1, iec::TStepTU::stuInit);
}

// The OPROS schedule of a passive station notes a pass that finds its disconnect still waiting.
TEST_F(IecFrame, TheOprosScheduleNotesAPassiveStationWaitingForItsDisconnect) {
    const int port = peers::FreeLoopbackPort();
    frame_.LoadConfig("KP,1,1,S1,127.0.0.1\nPRM_T," + std::to_string(port) + "\nPASSIV,1\nOPROS,1\n");
    frame_.StartPolling();
    ASSERT_TRUE(frame_.Started());
    frame_.SetExchangeLog(true);
    TIecStation104& s = *frame_.Stations104()[0];
    // The exchange of a station is logged in a file named after its port.
    const std::filesystem::path log = dir_ / ("Thread_srv_port_" + std::to_string(port) + ".txt");
    // The case without a note has to run first: the log file is not emptied between the passes,
    // and a note from the other case would still be found in it.
    for (const bool waiting : {false, true}) {
        s.PassiveDisconnect = waiting;
        // OPROS is 1, so a reference two minutes old makes the next tick due. The tick moves it
        // forward, which the check below sees as less than a minute old.
        s.OprosRef = rtl::Now() - 2 * 60 * rtl::kOneSecond;
        frame_.WorkTick();
        EXPECT_GT(s.OprosRef.load(), rtl::Now() - 60 * rtl::kOneSecond);
        EXPECT_EQ(ReadLog(log).find(" Cicle 1 ") != std::string::npos, waiting) << ReadLog(log);
    }
}

TEST(IecFrameInit, TheExchangeLogNotesTheCreation) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("iec_init_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TIecFrame frame;
    // The path and the log switch have to be set before Init(), because the line under test is
    // written during that call.
    frame.SetBasePath((dir / "ret.exe").string());
    frame.SetExchangeLog(true);
    frame.Init();
    EXPECT_TRUE(frame.initialised);
    std::ifstream in(dir / "log_104.txt");
    std::string line;
    std::getline(in, line);
    // The log ends its lines with CR LF, and getline() removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line, "Create " + (dir / "ret.exe").string() + "  iec104.cfg");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::iec_master

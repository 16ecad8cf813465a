// The Milur 307 driver: its frames, answer decoder, settings and description on their own, and
// the driver through the plug-in's exports against the meter simulator on pseudo-terminals,
// alone and on one line with a Mercury 200.
#include "plg/milur307/milur307.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "plg/poll/exchange.h"
#include "plg/poll/poll_thread.h"
#include "plg/tests/poll_fixture.h"
#include "tests/peers/golden.h"
#include "tests/peers/merc200_sim.h"
#include "tests/peers/moved_clock.h"

namespace tarvik::plg {
namespace {

using peers::TMerc200Sim;
using peers::TMilurMeter;

// An answer of meter 31 to a read of `param` carrying `value`.
TBytes ReadAnswer(int param, const TBytes& value) {
    TBytes f = Bytes({31, 1, param, static_cast<int>(value.size())});
    f.insert(f.end(), value.begin(), value.end());
    return WithCrc(f);
}

// ---------------------------------------------------------------- frames, decoder, settings

TEST(MilurFrames, LoginReadAndClockFramesAndTheMaskedDump) {
    const TBytes login = MilurLoginFrame(31, 1, kMilurDefaultPassword);
    ASSERT_EQ(login.size(), kMilurLoginSize);
    EXPECT_EQ(HexDumpText(TByteView(login).first(9)), "1F 08 01 A5 3C 7F 19 E8 4D ");
    EXPECT_TRUE(CheckMilurAnswer(login));
    // The log shows neither the password nor the CRC that would give part of it away.
    EXPECT_EQ(HexDumpHidden(login, kMilurPasswordAt, kMilurPasswordSize + 2),
              "1F 08 01 ** ** ** ** ** ** ** ** ");
    EXPECT_EQ(HexDumpHidden(Bytes({1, 2}), 1, 8), "01 ** ");
    // An answer that echoes the frame, whole or cut short, has the same bytes masked.
    const TBytes secret(login.begin() + 3, login.end());
    EXPECT_EQ(HexDumpMasked(Bytes({0x1F, 0x08, 0x01, 0xA5, 0x3C, 0x7F, 0x19, 0xE8, 0x4D, login[9], login[10], 0x1F}),
                            secret),
              "1F 08 01 ** ** ** ** ** ** ** ** 1F ");
    EXPECT_EQ(HexDumpMasked(Bytes({0x1F, 0x08, 0x01, 0xA5, 0x3C}), secret), "1F 08 01 ** ** ");
    EXPECT_EQ(HexDumpMasked(Bytes({0xA5, 0x3C, 0x01}), secret), "A5 3C 01 ");
    EXPECT_EQ(HexDumpMasked(Bytes({0xA5}), TBytes{}), "A5 ");

    EXPECT_EQ(MilurReadFrame(31, 100), WithCrc(Bytes({31, 1, 100})));
    // Sunday 5 January 2025, 13:07:09: day of week 1.
    const TBytes set = MilurSetClockFrame(7, rtl::EncodeDateTime(2025, 1, 5, 13, 7, 9, 0));
    EXPECT_EQ(set, WithCrc(Bytes({7, 0x0A, 0x0E, 9, 7, 13, 1, 5, 1, 25})));
    EXPECT_EQ(set.size(), 12u);

    rtl::TDateTime t = 0;
    ASSERT_TRUE(MilurClockTime(ReadAnswer(14, Bytes({9, 7, 13, 1, 5, 1, 25})), t));
    EXPECT_NEAR(t, rtl::EncodeDateTime(2025, 1, 5, 13, 7, 9, 0), 1e-9);
    EXPECT_FALSE(MilurClockTime(ReadAnswer(14, Bytes({9, 7, 13, 1, 5, 13, 25})), t));  // month 13
    EXPECT_FALSE(MilurClockTime(Bytes({31, 1, 14, 7, 9, 7, 13, 1, 5, 1, 25}), t));     // 11 bytes
}

TEST(MilurDecode, EveryLayoutAndAnswersTooShortForTheirValue) {
    struct TCase {
        TBytes answer;
        int type;
        bool bcd;
        int param;
        double unit;
        double value;
        bool bad;
    } cases[] = {
        {ReadAnswer(10, Bytes({0xFE})), 1, false, 10, 0.01, 254, false},
        {ReadAnswer(99, Bytes({0x01, 0x02})), 2, false, 99, 0.01, 258, false},
        {ReadAnswer(100, Bytes({0xE8, 0x03, 0x00})), 3, false, 100, 0.01, 1.0, false},
        {ReadAnswer(100, Bytes({0xFF, 0xFF, 0xFF})), 3, false, 100, 0.01, -0.001, false},
        {ReadAnswer(100, Bytes({0xFF, 0xFF, 0x7F})), 3, false, 100, 0.01, 8388.607, false},
        {ReadAnswer(40, Bytes({0x39, 0x30, 0, 0})), 4, false, 40, 0.01, 12.345, false},
        {ReadAnswer(106, Bytes({0x39, 0x30, 0, 0})), 4, false, 106, 0.01, 123.45, false},
        {ReadAnswer(106, Bytes({0xFF, 0xFF, 0xFF, 0xFF})), 4, false, 106, 0.01, -0.01, false},
        // The meter's digit order: 78 56 34 12 is 21436587 units.
        {ReadAnswer(118, Bytes({0x78, 0x56, 0x34, 0x12})), 4, true, 118, 0.01, 214365.87, false},
        {ReadAnswer(118, Bytes({0x78, 0x56, 0x34, 0x12})), 4, true, 118, 0.001, 21436.587, false},
        {ReadAnswer(118, Bytes({0x78, 0x56, 0x3A, 0x12})), 4, true, 118, 0.01, 0, true},  // no BCD digit
        {ReadAnswer(100, Bytes({0xE8, 0x03})), 3, false, 100, 0.01, 0, true},             // too short
        {ReadAnswer(118, {}), 4, true, 118, 0.01, 0, true},
        {Bytes({31, 1}), 1, false, 10, 0.01, 0, true},
        {ReadAnswer(10, Bytes({1})), 5, false, 10, 0.01, 0, true},  // no such layout
    };
    for (const TCase& c : cases) {
        bool bad = !c.bad;
        const double v = DecodeMilurValue(c.answer, c.type, c.bcd, c.param, c.unit, bad);
        EXPECT_EQ(bad, c.bad) << HexDumpText(c.answer);
        EXPECT_NEAR(v, c.value, 1e-9) << HexDumpText(c.answer);
    }
    EXPECT_FALSE(CheckMilurAnswer(Bytes({31, 1})));
    TBytes broken = ReadAnswer(10, Bytes({1}));
    broken.back() ^= 0x40;
    EXPECT_FALSE(CheckMilurAnswer(broken));
}

TEST(MilurConfig, PasswordTextsUnitsAccessAndTheOrderOfTcpSettings) {
    struct TCase {
        const char* text;
        TMilurPassword password;
        bool refused;
    } passwords[] = {
        {"01 02 03 04 05 06", {1, 2, 3, 4, 5, 6}, false},
        {"0a-0B-0c-0D-0e-0F", {10, 11, 12, 13, 14, 15}, false},
        {"user; 11 22 33 44 55 66", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, false},  // the last group
        {"A5 3C 7F 19 E8 ZZ", kMilurDefaultPassword, true},                        // no hex digit
        {"01 02 03 04 05", kMilurDefaultPassword, true},                           // five bytes
        {"01 02 03 04 05 06 07", kMilurDefaultPassword, true},
        {"01 02 03 04 05 6", kMilurDefaultPassword, true},  // 16 characters: the last pair is cut
        {"", kMilurDefaultPassword, true},
    };
    for (const TCase& c : passwords) {
        TMilur rec;
        ReadMilurConfig(
            TJson::parse(std::string(R"({"Params":[{"Name":"password","Value":")") + c.text + "\"}]}"), rec);
        EXPECT_EQ(rec.passwod_arr, c.password) << c.text;
        EXPECT_EQ(rec.BadPasswordText, c.refused) << c.text;
    }

    TMilur a;
    ReadMilurConfig(
        TJson::parse(R"({"Params":[{"Name":"Name_dev","Value":"Щит"},{"Name":"Address","Value":"287"},
        {"Name":"IP_address","Value":"10.0.0.7"},{"Name":"Over_tcp","Value":"True"},{"Name":"tcp_port","Value":"4001"},
        {"Name":"access","Value":"administrator"},{"Name":"razmernost_energy","Value":"0.001_kVt*h"},
        {"Name":"repeat_count","Value":"0"},{"Name":"IsSynchrTime","Value":"False"}],
        "tags":[{"Number":"0"},{"Number":-2},{"Number":"28"},{"Number":"x"},{"Number":64}]})"),
        a);
    EXPECT_EQ(a.Name, "Щит");
    EXPECT_EQ(a.Adress, 31);  // the low byte of 287
    EXPECT_EQ(a.RTU_TCP, 1);
    EXPECT_EQ(a.Port, "COM1");  // the IP address before "Over_tcp" is ignored
    EXPECT_EQ(a.PortTCP, 4001);
    EXPECT_EQ(a.access_u, 1);
    EXPECT_EQ(a.Razmernost_energy, 0.001);
    EXPECT_EQ(a.Povtor_Zapros, 1);  // 0 gives two tries
    EXPECT_FALSE(a.IsSynchrTime);
    EXPECT_FALSE(a.BadPasswordText);
    EXPECT_EQ(a.Numbers_Of_Params_Which_IN_Opros, (std::vector<std::int32_t>{0, 28, 64}));

    TMilur b;
    ReadMilurConfig(
        TJson::parse(
            R"({"Params":[{"Name":"razmernost_energy","Value":"kWh"},{"Name":"access","Value":"root"}]})"),
        b);
    EXPECT_EQ(b.Razmernost_energy, 0.01);  // an unknown unit text
    EXPECT_EQ(b.access_u, 0);
    EXPECT_EQ(b.Adress, 31);
    EXPECT_EQ(b.Name, "Milur307");
}

TEST(MilurCatalogue, SixtyFourEntriesAndTheGoldenDescription) {
    const TMilur305TagList& c = MilurCatalogue();
    ASSERT_EQ(c.Milur305_Params.size(), 64u);
    EXPECT_EQ(c.Count, 63);
    struct TEntry {
        int n, param, bytes;
        bool bcd;
        const char* name;
    } entries[] = {{1, 10, 1, false, "THIS_TARIF"},
                   {5, 40, 4, false, "TOP_LIMIT_A_POWER"},
                   {10, 100, 3, false, "PHASE1_VOLTAGE"},
                   {27, 117, 4, false, "PHASE_POWER_SUM"},
                   {28, 118, 4, true, "ENERGY_ACTIVE_SUM_IMPORT"},
                   {36, 126, 4, true, "ENERGY_ACTIVE_TARIF_8_IMPORT"},
                   {37, 127, 4, true, "ENERGY_REACT_TARIF_SUM_IMPORT"},
                   {46, 149, 4, true, "ENERGY_ACTIVE_SUM"},
                   {47, 150, 4, true, "ENERGY_ACTIVE_TARIF_1_EXPORT"},
                   {55, 158, 4, true, "ENERGY_REACT_TARIF_SUM_IMPORT"},
                   {63, 166, 4, true, "ENERGY_REACT_TARIF_8_EXPORT"}};
    for (const TEntry& e : entries) {
        const TMilurParams& p = c.Milur305_Params[static_cast<std::size_t>(e.n)];
        EXPECT_EQ(p.kod2, e.param) << e.n;
        EXPECT_EQ(p.Count_byte_response, e.bytes) << e.n;
        EXPECT_EQ(p.BCB32, e.bcd) << e.n;
        EXPECT_EQ(p.Name, e.name) << e.n;
    }
    EXPECT_EQ(c.Milur305_Params[62].comment, "Реактивная энергия по тарифу\u00A07 (кВАр*ч) экспортируемая");
    const TJson doc = TJson::parse(c.ToJSON());
    EXPECT_EQ(doc["tags"].size(), 64u);
    peers::ExpectGolden(PLG_GOLDEN_DIR, "milur307_description.json", doc.dump(2) + "\n");
}

// ---------------------------------------------------------------- the driver against the simulator

std::string Milur(const std::string& name, int address, const std::string& port,
                  const std::vector<int>& numbers, const std::string& extra = "") {
    return MeterDevice("Milur_307", name, static_cast<std::uint32_t>(address), port, numbers, extra);
}

class MilurDriverTest : public TPollDriverTest {};

using peers::TMovedClock;

// Values of every layout: voltages of 1.0 and -0.001 as raw bytes, powers, parameter 40 and an
// energy of 21436587 units.
TMilurMeter MilurValues() {
    TMilurMeter m;
    m.values[10] = 2;       // THIS_TARIF
    m.values[40] = 7.123;   // TOP_LIMIT_A_POWER
    m.values[106] = 12.34;  // PHASE1_POWER_A
    m.values[109] = -3.5;   // PHASE3_POWER_A_SUM
    m.raw_values[100] = std::string("\xE8\x03\x00", 3);
    m.raw_values[101] = std::string("\xFF\xFF\xFF", 3);
    m.raw_values[118] = std::string("\x78\x56\x34\x12", 4);
    return m;
}
const std::vector<int> kMilurTags = {0, 1, 5, 16, 19, 10, 11, 28};

TEST_F(MilurDriverTest, AMercuryAndTwoMilursShareALineEachWithItsOwnValuesAndRequestsAreTriedTwice) {
    TMerc200Sim line;
    peers::TMerc200Meter merc;
    merc.u_v = 229.4;
    line.AddMeter(170, merc);
    line.AddMilur(31, MilurValues());
    TMilurMeter fine = MilurValues();
    fine.energy_unit = 0.001;
    line.AddMilur(32, fine);
    const std::string path = line.StartPty();
    Start(Config({MeterDevice("Mercury_200", "M170", 170, SerialPort(path), {0, 9}),
                  Milur("Milur31", 31, SerialPort(path), kMilurTags),
                  Milur("Milur32", 32, SerialPort(path), {0, 28}, Param("razmernost_energy", "0.001_kVt*h")),
                  Milur("Nobody", 33, SerialPort(path), {0, 10}, Param("timeout_dev", "5"))}));
    EXPECT_EQ(PollThreads().Count(), 1);
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 2 + 8 + 2 + 2);

    EXPECT_TRUE(WaitValue(0, 0, 192));
    EXPECT_TRUE(WaitValue(1, 229.4, 192));
    const double want[8] = {0, 2, 7.123, 12.34, -3.5, 1.0, -0.001, 214365.87};
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(WaitValue(2 + t, want[t], 192)) << t;
    EXPECT_TRUE(WaitValue(10, 0, 192));
    EXPECT_TRUE(WaitValue(11, 21436.587, 192));  // the same bytes in 0.001 kWh
    EXPECT_TRUE(WaitValue(12, 1, 192));          // nobody at 33: no link, good quality
    EXPECT_TRUE(WaitValue(13, 0, 0));

    // Between two visits of the Mercury meter, the silent Milur's login went out twice ("repeat_count" 0)
    // and nothing else to it.
    line.ClearRequests();
    ASSERT_TRUE(peers::WaitUntil([&] { return line.Count(170, 0x24) >= 3; }, 20s));
    std::vector<double> probes;
    for (const peers::TMerc200Request& r : line.Requests())
        if (r.command == 0x24) probes.push_back(r.when);
    std::size_t logins = 0;
    for (const peers::TMerc200Request& r : line.MilurRequests()) {
        if (r.address != 33) continue;
        EXPECT_EQ(r.command, 0x08);
        if (r.when > probes[0] && r.when < probes[1]) ++logins;
    }
    EXPECT_EQ(logins, 2u);
}

TEST_F(MilurDriverTest, AWrongPasswordAsksNothingAndTheRightOneBringsTheValuesBack) {
    TMerc200Sim sim;
    sim.AddMilur(31, MilurValues());
    const std::string path = sim.StartPty();
    Start(Config({Milur("Schit", 31, SerialPort(path), {0, 10, 28},
                        Param("password", "01 02 03 04 05 06") + "," + Param("access", "administrator"))}));
    StartLog();
    ASSERT_TRUE(WaitValue(0, 1, 192));  // the link status stays good
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.MilurCount(31, 0x08) >= 6; }, 20s));
    EXPECT_EQ(sim.MilurCount(31, 0x01), 0u);  // no request after a failed login
    EXPECT_EQ(Value(1).quality, 0);
    EXPECT_EQ(Value(2).quality, 0);
    const auto logins = sim.MilurRequests();
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins[0].data, std::string("\x01\x01\x02\x03\x04\x05\x06", 7));  // administrator, the password

    sim.UpdateMilur(31, [](TMilurMeter& m) { m.password = {1, 2, 3, 4, 5, 6}; });
    ASSERT_TRUE(WaitValue(0, 0, 192));
    ASSERT_TRUE(WaitValue(1, 1.0, 192));
    ASSERT_TRUE(WaitValue(2, 214365.87, 192));
    ASSERT_TRUE(
        peers::WaitUntil([&] { return Log(1).find("Device communication OK") != std::string::npos; }, 10s));
    _StopPolling();
    const std::string log = Log(1);
    EXPECT_EQ(Occurrences(log, " : Device communication error Schit"), 1u) << log;
    EXPECT_EQ(Occurrences(log, " : Device communication OK Schit"), 1u) << log;
    // Every login frame in the exchange log has its password and CRC masked.
    EXPECT_GE(Occurrences(log, " -> 1F 08 01 ** ** ** ** ** ** ** ** "), 6u) << log;
    EXPECT_EQ(log.find("01 02 03 04 05 06"), std::string::npos);
    EXPECT_NE(log.find(" -> " + HexDumpText(MilurReadFrame(31, 100))), std::string::npos);
}

TEST_F(MilurDriverTest, ALineThatEchoesTheLoginShowsNoPasswordInTheExchangeLog) {
    TMerc200Sim sim;
    TMilurMeter m = MilurValues();
    m.password = {1, 2, 3, 4, 5, 6};
    sim.AddMilur(31, m);
    sim.SetEcho(true);
    const std::string path = sim.StartPty();
    Start(Config({Milur("Schit", 31, SerialPort(path), {0, 10}, Param("password", "01 02 03 04 05 06"))}));
    StartLog();
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.MilurCount(31, 0x08) >= 4; }, 20s));
    _StopPolling();
    const std::string log = Log(1);
    EXPECT_GE(Occurrences(log, " <- 1F 08 00 ** ** ** ** ** ** ** ** 1F 08 00 "), 2u) << log;
    EXPECT_EQ(log.find("01 02 03 04 05 06"), std::string::npos) << log;
}

TEST_F(MilurDriverTest, TheClockIsSetWhenTwelveSecondsOffNotWhenEightAndCheckedOnceADay) {
    TMovedClock::Set(rtl::Now());
    rtl::SetNowSource(&TMovedClock::Now);
    TMerc200Sim sim;
    TMilurMeter off = MilurValues();
    // The meter's clock has whole seconds and the comparison comes a little after the answer, so
    // the offsets keep a second's margin either side of the 10 s tolerance.
    off.clock_offset_s = 12;
    sim.AddMilur(31, off);
    TMilurMeter near = MilurValues();
    near.clock_offset_s = -8;
    sim.AddMilur(32, near);
    const std::string path = sim.StartPty();
    Start(
        Config({Milur("Off", 31, SerialPort(path), {0, 10}), Milur("Near", 32, SerialPort(path), {0, 10})}));
    ASSERT_TRUE(peers::WaitUntil([&] { return !sim.LastMilurClockSet(31).empty(); }, 20s));
    const std::string d = sim.LastMilurClockSet(31);
    ASSERT_EQ(d.size(), 8u);  // 0x0E, ss mm hh, day of week, DD MM YY
    EXPECT_EQ(d[0], 14);
    const rtl::TDateTime now = rtl::Now();
    const rtl::TDateTime sent = rtl::EncodeDateTime(2000 + d[7], d[6], d[5], d[3], d[2], d[1], 0);
    EXPECT_LE(std::abs(sent - now) * rtl::kSecsPerDay, 2.0);
    EXPECT_EQ(d[4], rtl::DayOfWeek(sent));  // 1 = Sunday

    // Later visits read no clock today, though the meter drifts again.
    sim.UpdateMilur(31, [](TMilurMeter& m) { m.clock_offset_s = 12; });
    const std::size_t logins = sim.MilurCount(31, 0x08);
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.MilurCount(31, 0x08) >= logins + 3; }, 20s));
    EXPECT_EQ(sim.MilurCount(31, 0x0A), 1u);
    EXPECT_EQ(sim.MilurCount(31, 0x01, 14), 1u);
    EXPECT_EQ(sim.MilurCount(32, 0x01, 14), 1u);
    EXPECT_EQ(sim.MilurCount(32, 0x0A), 0u);

    // A day later (both meters keep their drift against the moved clock): one more check each.
    sim.UpdateMilur(31, [](TMilurMeter& m) { m.clock_offset_s = rtl::kSecsPerDay + 12; });
    sim.UpdateMilur(32, [](TMilurMeter& m) { m.clock_offset_s = rtl::kSecsPerDay - 8; });
    TMovedClock::Set(rtl::Now() + 1);
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.MilurCount(31, 0x0A) == 2; }, 20s));
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.MilurCount(32, 0x01, 14) == 2; }, 20s));
    _StopPolling();
    rtl::SetNowSource(nullptr);
    EXPECT_EQ(sim.MilurCount(32, 0x0A), 0u);
    EXPECT_EQ(sim.MilurCount(31, 0x01, 14), 2u);
}

TEST_F(MilurDriverTest, BadAnswersBadPasswordTextsAndUnknownNumbersAreRefused) {
    TMerc200Sim sim;
    TMilurMeter liar = MilurValues();
    liar.bad_crc = true;
    sim.AddMilur(41, liar);
    TMilurMeter stranger = MilurValues();
    stranger.wrong_address = true;  // answers as meter 43 would
    sim.AddMilur(42, stranger);
    TMilurMeter echoer = MilurValues();
    echoer.wrong_echo = true;
    sim.AddMilur(44, echoer);
    TMilurMeter shorty = MilurValues();
    shorty.raw_values[100] = std::string("\xE8\x03", 2);  // a right CRC, too short for a voltage
    shorty.raw_clock = std::string("\x07\x01\x02", 3);    // a clock answer of 9 bytes
    shorty.clock_offset_s = 3600;
    sim.AddMilur(45, shorty);
    const std::string path = sim.StartPty();
    PlgModule().short_log = true;
    Start(Config(
        {Milur("Liar", 41, SerialPort(path), {0, 10}), Milur("Stranger", 42, SerialPort(path), {0, 10}),
         Milur("Echoer", 44, SerialPort(path), {0, 10}),
         Milur("Short", 45, SerialPort(path), {0, 10, 16, 64}, Param("password", "A5 3C 7F 19 E8 ZZ"))}));
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 2 + 2 + 2 + 3);  // number 64 names no tag
    ASSERT_TRUE(WaitValue(0, 1, 192));                           // a login answer with a wrong CRC
    ASSERT_TRUE(WaitValue(2, 1, 192));                           // a login answer from another address
    ASSERT_TRUE(WaitValue(4, 0, 192));                           // the login counts ...
    ASSERT_TRUE(WaitValue(6, 0, 192));  // the refused password text keeps the default one
    ASSERT_TRUE(WaitValue(8, 12.34, 192));
    ASSERT_TRUE(peers::WaitUntil([&] { return sim.MilurCount(44, 0x01, 100) >= 4; }, 20s));
    EXPECT_EQ(Value(5).quality, 0);  // ... the answer echoes another parameter: bad
    EXPECT_EQ(Value(7).quality, 0);  // too short: bad
    EXPECT_EQ(sim.MilurCount(41, 0x01), 0u);
    EXPECT_EQ(sim.MilurCount(42, 0x01), 0u);
    EXPECT_EQ(sim.MilurCount(44, 0x01, 100) % 2, 0u);  // two tries each visit
    EXPECT_EQ(sim.MilurCount(45, 0x01, 14), 1u);       // the short clock answer: no setting today
    _StopPolling();
    EXPECT_EQ(sim.MilurCount(45, 0x0A), 0u);
    const std::string log = Log(1, true);
    EXPECT_EQ(Occurrences(log, " : Unknown parameter number 64 of device Short"), 1u) << log;
    EXPECT_EQ(
        Occurrences(log, " : Пароль устройства Short не из шести шестнадцатеричных байт, оставлен прежний"),
        1u)
        << log;
}

}  // namespace
}  // namespace tarvik::plg

// Visits of controlled stations by the IEC 101 master against the independent station of
// tests/peers, over a pseudo-terminal and over loopback TCP, and against scripted answers.
#include "plugins/iec/iec101/station_visit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "iec/base/cp56time.h"
#include "iec/signals/categories.h"
#include "plugins/iec/iec101/tests/fd_transport.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec101_station.h"
#include "tests/peers/pty.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::iec101plug {
namespace {

using Bytes = std::vector<std::uint8_t>;
using peers::TIec101Station;

// Answers from a script, one entry a read.
class TScriptTransport : public TIec101Transport {
  public:
    void SendBytes(std::span<const std::uint8_t> bytes) override {
        sent.emplace_back(bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> ReceiveBytes() override {
        if (answers.empty()) return {};
        Bytes b = answers.front();
        answers.pop_front();
        return b;
    }
    std::deque<Bytes> answers;
    std::vector<Bytes> sent;
};

Bytes Fixed(std::uint8_t c, std::uint8_t a) {
    return {0x10, c, a, static_cast<std::uint8_t>(c + a), 0x16};
}

TIecDevice Station(std::int32_t address = 7) {
    TIecDevice d;
    d.SetParamDefault();
    d.Name = "КП" + std::to_string(address);
    d.LinkAddress = address;
    d.sz_ASDUAddress = 1;
    d.sz_PrichinaPeredachi = 1;
    d.sz_InfObjAddress = 2;
    d.Retries = 20;
    d.opros_na_ustr = 10;
    d.Interval_opros_100 = 60;
    return d;
}

// The control field of a frame the master sent.
int Control(const Bytes& f) {
    return f[0] == 0x10 ? f[1] : f[4];
}

class Iec101Visit : public ::testing::Test {
  protected:
    void Poller(TIec101Transport& port, const TIecDevice& dev = Station()) {
        poller = std::make_unique<TIec101Poller>(
            port, [this] { return now; }, [this](const std::string& s) { log.push_back(s); });
        poller->AddStation(dev);
        now += rtl::kOneSecond;  // the first general interrogation is due
    }
    void AddSignal(std::int32_t kp, std::int32_t ca, std::int32_t obj, iec::TagCategName cls) {
        iec::TTagSignal s;
        s.Init("S" + std::to_string(obj), ca, obj, iec::IecTagClasses().GetPtc(cls), -1);
        s.SetKpAddress(kp);
        poller->Signals.AddTag(s);
    }
    iec::TTagSignal* Sig(std::int32_t obj, std::int32_t kp = 7, std::int32_t ca = 7) {
        iec::TTagSignal* p = nullptr;
        poller->Signals.FindTag(kp, ca, obj, p);
        return p;
    }
    void Visits(int n, std::int32_t slot = 1) {
        for (int i = 0; i < n; ++i) {
            poller->PollStation(slot);
            now += rtl::kOneSecond / 10;
        }
    }
    std::string Line(const std::string& part) const {
        for (const std::string& s : log)
            if (s.find(part) != std::string::npos) return s;
        return {};
    }
    bool Logged(const std::string& part) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& s) { return s.find(part) != std::string::npos; });
    }

    rtl::TDateTime now = rtl::EncodeDateTime(2026, 12, 15, 10, 0, 0, 0);
    std::vector<std::string> log;
    std::unique_ptr<TIec101Poller> poller;
};

std::vector<int> Controls(const TIec101Station& station) {
    std::vector<int> c;
    for (const Bytes& f : station.Received()) c.push_back(Control(f));
    return c;
}

TEST_F(Iec101Visit, TheLinkStartsInterrogatesAndPollsClassTwoWithAlternatingFrameCountBit) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.AddPoint(7, 1, 100, {0x01});
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    Poller(port);
    AddSignal(7, 7, 100, iec::TagCategName::tcn_TS);
    Visits(1);
    station.Stop();
    const std::vector<int> c = Controls(station);
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 8),
              (std::vector<int>{0x40, 0x49, 0x73, 0x5B, 0x7B, 0x5B, 0x7B, 0x5B}));
    EXPECT_EQ(station.Received()[2][6], 100);  // the interrogation, QOI 20
    EXPECT_EQ(station.Received()[2].end()[-3], 20);
    ASSERT_NE(Sig(100), nullptr);
    std::int32_t i = 0, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    Sig(100)->GetArmValue(i, q, f, dt);
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(poller->Device(1).flASDU2 & 0x4000);
    // Exchange lines carry milliseconds; the periodic requests the system's default format.
    EXPECT_EQ(Line(" Start polling dev ").rfind("15-12-2026 10:00:01.000 ", 0), 0u) << Line(" Start polling");
    EXPECT_EQ(Line(" Опрос КП ").rfind("15.12.2026 10:00:01 ", 0), 0u) << Line(" Опрос КП ");
}

TEST_F(Iec101Visit, AnUnansweredRequestIsRepeatedAndElevenSilentRoundsResetTheLink) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    TIecDevice dev = Station();
    dev.Retries = 1;  // counts only until the first answer after a reset
    Poller(port, dev);
    Visits(1);
    const std::size_t before = station.Received().size();
    station.SetSilent(true);
    Visits(10);  // each visit ends at its silent round
    EXPECT_EQ(poller->Slot(1).FailCount, 10);
    std::vector<Bytes> got = station.Received();
    ASSERT_EQ(got.size(), before + 10);
    for (std::size_t k = before; k < got.size(); ++k)
        EXPECT_EQ(got[k], got[before]) << k;  // same bytes, same FCB
    EXPECT_NE(Control(got[before]), 0x40);
    Visits(1);  // the eleventh
    station.SetSilent(false);
    Visits(1);
    station.Stop();
    got = station.Received();
    ASSERT_GT(got.size(), before + 11);
    EXPECT_EQ(Control(got[before + 11]), 0x40);  // the link starts again
    EXPECT_EQ(station.ResetCount(), 2);
    EXPECT_TRUE(Logged("Нет подтверждения на посылку!"));
}

TEST_F(Iec101Visit, WaitingClassOneDataLeadsToClassOneRequests) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    Poller(port);
    AddSignal(7, 7, 300, iec::TagCategName::tcn_TIT);
    Visits(1);
    const std::size_t before = station.Received().size();
    station.PushEvent(7, 13, 300, {0x00, 0x00, 0x20, 0x41, 0x00});  // 10.0
    Visits(1);
    station.Stop();
    const std::vector<int> c = Controls(station);
    const auto classOne = std::find_if(c.begin() + static_cast<std::ptrdiff_t>(before), c.end(),
                                       [](int x) { return x == 0x5A || x == 0x7A; });
    EXPECT_NE(classOne, c.end());
    std::int32_t i = 0, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    Sig(300)->GetArmValue(i, q, f, dt);
    EXPECT_DOUBLE_EQ(f, 10.0);
}

TEST_F(Iec101Visit, TheSingleCharacterAnswerKeepsTheLinkUp) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.UseSingleCharacter(true);
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    Poller(port);
    Visits(3);
    station.Stop();
    EXPECT_EQ(station.ResetCount(), 1);
    EXPECT_FALSE(Logged("Нет подтверждения на посылку!"));
    EXPECT_FALSE(Logged("Старт соединения"));
    EXPECT_TRUE(poller->Slot(1).Link.LinkUp());
}

// Every point type of the station reaches the signal list, with quality and time tags; the
// station has a 2-octet cause, a 1-octet object address, and 2-octet link and common addresses.
TEST_F(Iec101Visit, PointsOfEveryTypeReachTheSignalsWithOtherAddressSizes) {
    peers::TPtyPair line;
    TIec101Station station({.link = 2, .cause = 2, .common = 2, .object = 1});
    station.AddStation(0x0107, 0x0107);  // requests carry the link address as common address
    Bytes cp56(7);
    iec::PackCp56Time(std::span<std::uint8_t, 7>(cp56.data(), 7),
                      rtl::EncodeDateTime(2026, 12, 15, 9, 30, 0, 250));
    auto tagged = [&](Bytes element) {
        element.insert(element.end(), cp56.begin(), cp56.end());
        return element;
    };
    station.AddPoint(0x0107, 1, 1, {0x81});                            // on, invalid
    station.AddPoint(0x0107, 3, 2, {0x02});                            // double on
    station.AddPoint(0x0107, 7, 10, {0x01, 0x00, 0x00, 0x80, 0x00});   // bits 0 and 31 -> 10, 41
    station.AddPoint(0x0107, 9, 50, {0x00, 0x40, 0x00});               // normalised 0.5 (16384)
    station.AddPoint(0x0107, 11, 51, {0x2C, 0x01, 0x00});              // scaled 300
    station.AddPoint(0x0107, 13, 52, {0x00, 0x00, 0xC8, 0x42, 0x10});  // 100.0 blocked
    station.AddPoint(0x0107, 20, 60, {0x03, 0x80, 0x00, 0x00, 0x00});  // bits 0, 1, 15 -> 60..75
    station.AddPoint(0x0107, 30, 3, tagged({0x01}));
    station.AddPoint(0x0107, 31, 4, tagged({0x01}));                           // double off
    station.AddPoint(0x0107, 36, 53, tagged({0x00, 0x00, 0x80, 0xBF, 0x00}));  // -1.0
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    TIecDevice dev = Station(0x0107);
    dev.sz_LinkAddress = 2;
    dev.sz_PrichinaPeredachi = 2;
    dev.sz_ASDUAddress = 2;
    dev.sz_InfObjAddress = 1;
    dev.opros_na_ustr = 20;
    Poller(port, dev);
    const std::int32_t kp = 0x0107, ca = 0x0107;
    for (std::int32_t a : {1, 2, 3, 4}) AddSignal(kp, ca, a, iec::TagCategName::tcn_TS);
    for (std::int32_t a = 10; a < 42; ++a) AddSignal(kp, ca, a, iec::TagCategName::tcn_TS);
    for (std::int32_t a = 60; a < 76; ++a) AddSignal(kp, ca, a, iec::TagCategName::tcn_TS);
    for (std::int32_t a : {50, 51, 52, 53}) AddSignal(kp, ca, a, iec::TagCategName::tcn_TIT);
    Visits(1);
    station.Stop();
    struct V {
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
    };
    auto value = [&](std::int32_t a) {
        V v;
        iec::TTagSignal* p = Sig(a, kp, ca);
        EXPECT_NE(p, nullptr) << a;
        if (p) p->GetArmValue(v.i, v.q, v.f, v.dt);
        return v;
    };
    EXPECT_EQ(value(1).i, 1);
    EXPECT_EQ(value(1).q & 0x80, 0x80);
    EXPECT_EQ(value(2).i, 2);  // the DPI: on
    EXPECT_EQ(value(10).i, 1);
    EXPECT_EQ(value(11).i, 0);
    EXPECT_EQ(value(41).i, 1);
    EXPECT_DOUBLE_EQ(value(50).f, 16384);  // normalised values keep their raw form
    EXPECT_DOUBLE_EQ(value(51).f, 300);
    EXPECT_DOUBLE_EQ(value(52).f, 100.0);
    EXPECT_EQ(value(52).q, 0x10);
    EXPECT_EQ(value(60).i, 1);
    EXPECT_EQ(value(61).i, 1);
    EXPECT_EQ(value(62).i, 0);
    EXPECT_EQ(value(75).i, 1);
    EXPECT_EQ(value(3).i, 1);
    EXPECT_EQ(value(4).i, 1);  // the DPI: off
    EXPECT_DOUBLE_EQ(value(53).f, -1.0);
    const rtl::TDateTime tag = rtl::EncodeDateTime(2026, 12, 15, 9, 30, 0, 250);
    EXPECT_LT(std::abs(value(3).dt - tag), rtl::kOneSecond / 100);
    EXPECT_LT(std::abs(value(53).dt - tag), rtl::kOneSecond / 100);
    EXPECT_FALSE(Logged("Нет адреса")) << log.size();
}

TEST_F(Iec101Visit, TwoStationsOnOneLineKeepTheirOwnValues) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.AddStation(8, 8);
    station.AddPoint(7, 13, 300, {0x00, 0x00, 0x20, 0x41, 0x00});  // 10.0
    station.AddPoint(8, 13, 300, {0x00, 0x00, 0xA0, 0x41, 0x00});  // 20.0
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    Poller(port);
    poller->AddStation(Station(8));
    AddSignal(7, 7, 300, iec::TagCategName::tcn_TIT);
    AddSignal(8, 8, 300, iec::TagCategName::tcn_TIT);
    Visits(1, 1);
    Visits(1, 2);
    station.Stop();
    auto real = [&](std::int32_t kp) {
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        Sig(300, kp, kp)->GetArmValue(i, q, f, dt);
        return f;
    };
    EXPECT_DOUBLE_EQ(real(7), 10.0);
    EXPECT_DOUBLE_EQ(real(8), 20.0);
    EXPECT_EQ(station.ResetCount(), 2);
}

TEST_F(Iec101Visit, CountersAndSingleAddressesArePolledWhenDue) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.AddCounter(7, 500, {0x39, 0x30, 0x00, 0x00, 0x01});  // 12345, sequence 1
    station.AddPoint(7, 13, 300, {0x00, 0x00, 0x20, 0x41, 0x00});
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    TIecDevice dev = Station();
    dev.Interval_opros_counters_101 = 1;
    dev.Interval_opros_address_102 = 1;
    dev.opros_na_ustr = 30;
    Poller(port, dev);
    AddSignal(7, 7, 500, iec::TagCategName::tcn_TIT);
    AddSignal(7, 7, 300, iec::TagCategName::tcn_TIT);
    Visits(1);  // the interrogation
    now += 20 * rtl::kOneSecond;
    Visits(1);  // counters due 11 s, the read pass 16 s after the start
    station.Stop();
    std::vector<int> types;
    for (const Bytes& f : station.Received())
        if (f[0] == 0x68) types.push_back(f[6]);
    EXPECT_NE(std::find(types.begin(), types.end(), 101), types.end());
    const auto read = std::find(types.begin(), types.end(), 102);
    ASSERT_NE(read, types.end());
    EXPECT_TRUE(Logged(" Опрос счетчиков "));
    EXPECT_TRUE(Logged(" Опрос адреса 7,"));
    std::int32_t i = 0, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    Sig(500)->GetArmValue(i, q, f, dt);
    EXPECT_TRUE(Sig(500)->prReceive());
    EXPECT_EQ(i, 12345);
}

TEST_F(Iec101Visit, ASingleCommandIsSelectedConfirmedAndExecuted) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.RefuseCommands(7, 0x22);
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    Poller(port);
    Visits(1);
    auto commands = [&] {
        std::vector<Bytes> c;
        for (const Bytes& f : station.Received())
            if (f[0] == 0x68 && (f[6] == 45 || f[6] == 46)) c.push_back(f);
        return c;
    };
    poller->StartTelecontrol(1, 7, 0x21, true, 0);
    Visits(1);
    std::vector<Bytes> c = commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].end()[-3], 0x81);  // select on
    EXPECT_EQ(c[1].end()[-3], 0x01);  // execute on
    ASSERT_EQ(station.Executed().size(), 1u);
    EXPECT_EQ(station.Executed()[0].address, 0x21);
    // Refused at the select: no execute; the command ends by its time-out.
    poller->StartTelecontrol(1, 7, 0x22, true, 0);
    Visits(1);
    EXPECT_EQ(commands().size(), 3u);
    EXPECT_TRUE(poller->Device(1).error_tu);
    Visits(1);
    EXPECT_EQ(commands().size(), 3u);
    now += 21 * rtl::kOneSecond;
    Visits(1);
    EXPECT_TRUE(Logged(" Таймаут ТУ 7,34"));
    EXPECT_FALSE(poller->Slot(1).Tu.Active());
    // Direct commands one after another: each starts clear.
    poller->StartTelecontrol(1, 7, 0x21, false, 1);
    Visits(1);
    poller->StartTelecontrol(1, 7, 0x21, true, 1);
    Visits(1);
    // A double command with select is executed after its confirmation (type 46).
    poller->StartTelecontrol(1, 7, 0x23, true, 2);
    Visits(1);
    station.Stop();
    const auto done = station.Executed();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[1].command, 0x00);
    EXPECT_EQ(done[2].command, 0x01);
    EXPECT_EQ(done[3].type, 46);
    EXPECT_EQ(done[3].command, 0x02);
}

// A command started before the link is up goes out as the station's first command, ahead of the
// status request; an interrogation due in the round of a later command waits for the next round.
TEST_F(Iec101Visit, TheFirstCommandGoesEarlyAndAnInterrogationIsNotDisplacedByACommand) {
    peers::TPtyPair line;
    TIec101Station station({});
    station.AddStation(7, 7);
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    Poller(port);
    poller->StartTelecontrol(1, 7, 0x21, true, 1);
    Visits(1);
    std::vector<int> c = Controls(station);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 3), (std::vector<int>{0x40, 0x73, 0x49}));
    ASSERT_EQ(station.Executed().size(), 1u);
    const std::size_t before = station.Received().size();
    now += 61 * rtl::kOneMinute;  // the next interrogation is due
    poller->StartTelecontrol(1, 7, 0x21, false, 1);
    Visits(1);
    station.Stop();
    std::vector<int> types;
    for (std::size_t k = before; k < station.Received().size(); ++k)
        if (station.Received()[k][0] == 0x68) types.push_back(station.Received()[k][6]);
    EXPECT_EQ(types, (std::vector<int>{45, 100}));
    EXPECT_EQ(station.Executed().size(), 2u);
}

// A frame that comes in pieces is gathered by further reads (a second, a third, then up to three
// more while each brings more than one byte and no end byte); a read that begins with no start
// byte is dropped with the read that follows it.
TEST_F(Iec101Visit, AFrameInPiecesIsGatheredAndNoiseIsDropped) {
    TScriptTransport port;
    Poller(port);
    port.answers = {{0x10, 0x00}, {}, {0x07, 0x07, 0x16}};  // the reset's answer, with a silent read
    Visits(1);
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(Control(port.sent[1]), 0x49);
    EXPECT_TRUE(Logged(" sr= 10 00 07 07 16 "));
    // The status, no data, the interrogation's link confirmation, then its activation
    // confirmation in six reads.
    port.answers = {Fixed(0x0B, 7), Fixed(0x09, 7), Fixed(0x00, 7),
                    {0x68, 0x09},   {0x09, 0x68},   {0x08, 0x07},
                    {0x64, 0x01},   {0x07, 0x07},   {0x00, 0x00, 0x14, 0x96, 0x16}};
    Visits(1);
    EXPECT_TRUE(port.answers.empty());
    EXPECT_EQ(port.sent[4][6], 100);
    EXPECT_TRUE(Logged("КП сообщает о завершении Команды опроса"));
    port.answers = {{0x33, 0x10}, {0x10, 0x0B, 0x07, 0x12, 0x16}, {0x10, 0x09, 0x07, 0x10, 0x16}};
    log.clear();
    const std::int32_t silent = poller->Slot(1).FailCount;
    Visits(1);
    EXPECT_TRUE(Logged(" first byte not 68 or 10 : 33 10 "));
    EXPECT_EQ(port.answers.size(), 1u);  // the read after the noise went with it
    EXPECT_EQ(poller->Slot(1).FailCount, silent + 1);
}

TEST_F(Iec101Visit, AWrittenCodeBecomesOnOrOffByTheSignalKind) {
    TScriptTransport port;
    Poller(port);
    struct Case {
        std::int32_t kind, code;
        bool started, on;
    };
    const Case cases[] = {{11, 5, true, true},   {11, 0, true, false}, {11, -1, true, false},
                          {3, 2, true, true},    {3, 1, true, false},  {3, 0, false, false},
                          {3, -1, false, false}, {1, 1, true, true},   {1, -1, true, true},
                          {1, 0, true, false},   {1, 2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.code));
        poller->Slot(1).Tu = {};
        EXPECT_EQ(poller->Iec101WriteTelecontrol(1, c.kind, c.code, 7, 0x21, 2), c.started);
        EXPECT_EQ(poller->Slot(1).Tu.Active(), c.started);
        if (!c.started) continue;
        EXPECT_EQ(poller->Slot(1).Tu.TuOn, c.on);
        EXPECT_TRUE(poller->Slot(1).Tu.TuSelectPending);  // kind 2 goes by select
    }
    EXPECT_FALSE(poller->Iec101WriteTelecontrol(2, 1, 1, 7, 0x21, 1));  // no such station
}

TEST_F(Iec101Visit, ACommandWithoutAnswerEndsAfterTwentySeconds) {
    TScriptTransport port;
    Poller(port);
    poller->StartTelecontrol(1, 7, 0x21, true, 0);
    Visits(1);
    EXPECT_TRUE(poller->Slot(1).Tu.Active());
    now += 19 * rtl::kOneSecond;
    Visits(1);
    EXPECT_TRUE(poller->Slot(1).Tu.Active());
    now += 2 * rtl::kOneSecond;
    Visits(1);
    EXPECT_FALSE(poller->Slot(1).Tu.Active());
    EXPECT_TRUE(Logged(" Таймаут ТУ 7,33"));
}

TEST_F(Iec101Visit, DamagedAndForeignFramesAreDroppedAndLogged) {
    TScriptTransport port;
    Poller(port);
    Bytes bad = Fixed(0x00, 7);
    bad[3] ^= 1;
    port.answers = {bad, Fixed(0x00, 8), Fixed(0x00, 7)};
    Visits(6);
    EXPECT_TRUE(Logged("**** ERROR: Ошибка контрольной суммы"));
    EXPECT_TRUE(Logged("**** ERROR: Не тот адрес КП = 8"));
    // The reset went out three times: only the last answer confirmed it. The interrogation due
    // in that round is the station's first command: it goes ahead of the status request.
    ASSERT_GE(port.sent.size(), 4u);
    EXPECT_EQ(port.sent[2], port.sent[0]);
    EXPECT_EQ(Control(port.sent[3]), 0x73);
    EXPECT_EQ(port.sent[3][6], 100);
    EXPECT_FALSE(poller->Device(1).First_opros);
}

TEST_F(Iec101Visit, ATcpExchangeIsDecodedByTsharkWithoutMalformedFrames) {
    const int tcpPort = peers::FreeLoopbackPort();
    peers::TTsharkCapture capture(tcpPort);
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    TIec101Station station({});
    station.AddStation(7, 7);
    station.AddPoint(7, 13, 300, {0x00, 0x00, 0x20, 0x41, 0x00});
    station.AddPoint(7, 3, 301, {0x01});
    station.ServeTcp(tcpPort);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(tcpPort));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(
        peers::WaitUntil([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0; }));
    TFdTransport port(fd);
    Poller(port);
    poller->StartTelecontrol(1, 7, 0x21, true, 0);
    Visits(2);
    ASSERT_TRUE(capture.WaitForFields("iec60870_101", "iec60870_101.ctrlfield", 10, 10000));
    capture.Stop();
    station.Stop();
    ::close(fd);
    EXPECT_EQ(capture.BadFrames("iec60870_101", peers::TTsharkCapture::kWarning), "");
    EXPECT_NE(capture.Decode("iec60870_101", ""), "");
}

}  // namespace
}  // namespace tarvik::iec101plug

// Active stations: the plug-in connects out to the independent controlled station of tests/peers
// over a channel thread, starts data transfer, synchronises its clock, interrogates it,
// acknowledges, tests the link, and falls back to the reserve address when the main one is down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "iec/base/tests/link_params_fixture.h"
#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/rtl/datetime.h"
#include "plugins/iec/clients104.h"
#include "plugins/iec/station_connections.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_station.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::iec_master {
namespace {

using K = peers::TIec104Point::TKind;

// The system clock moved forward by a test's offset, readable from every thread.
std::atomic<double> gOffset{0};
rtl::TDateTime gBase = 0;
std::chrono::steady_clock::time_point gSteadyBase;
rtl::TDateTime ShiftedNow() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - gSteadyBase).count();
    return gBase + (elapsed * 1000.0 + gOffset.load()) * rtl::kOneSecond / 1000.0;
}

class IecMasterActive : public ::testing::Test {
  protected:
    void TearDown() override {
        rtl::SetNowSource(nullptr);
        iec::IecTagSignals().Clear();
        iec::IecConfig().IecArmSignals.Clear();
        iec::IecConfig().IecKpList.Clear();
    }
    // A station of the legacy list at host:port with the given points (common address `ca`);
    // `own`: the signals belong to that station alone.
    static void AddSignals(std::int32_t id, std::int32_t ca, const std::string& host, std::int32_t port,
                           std::initializer_list<std::pair<std::int32_t, iec::TagCategName>> points,
                           bool own = false) {
        static const iec::TTagCategoryList classes(1);
        iec::TIecConfig& config = iec::IecConfig();
        ASSERT_EQ(config.IecKpList.Add(
                      std::make_unique<iec::TKpEthernet>(id, id, iec::KpTypeAddr::kpta_KP, "KP", host, port)),
                  "");
        for (const auto& [ioa, kind] : points) {
            iec::TArmRec* rec = config.IecArmSignals.AddRec(
                id, kind == iec::TagCategName::tcn_TS ? iec::SignalType::stTS : iec::SignalType::stTIT, "S", 0);
            rec->SetParam(id, "", ca, ioa, 0, 0, nullptr);
            iec::TTagSignal tag;
            tag.Init("S" + std::to_string(ioa), ca, ioa, classes.GetPtc(kind), config.IecArmSignals.Count() - 1);
            if (own) tag.SetStation(host, port);
            ASSERT_TRUE(iec::IecTagSignals().AddTag(tag));
        }
    }
    static std::unique_ptr<TIecStation104> Active(const std::string& host, int port) {
        auto s = std::make_unique<TIecStation104>();
        s->Address = host;
        s->Port = port;
        return s;
    }
    static double Float(std::int32_t tag) {
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        iec::IecTagSignals().GetTag(tag)->GetArmValue(i, q, f, dt);
        return f;
    }
};

TEST_F(IecMasterActive, AStationIsSynchronisedInterrogatedAcknowledgedAndTested) {
    auto station = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    station->SetPoints({{K::Single, 1, 1, 0, false}, {K::Double, 3, 2, 0x80, true}, {K::Float, 100, 12.5, 0, true}});
    AddSignals(1001, 1, "127.0.0.1", station->Port(),
               {{1, iec::TagCategName::tcn_TS}, {3, iec::TagCategName::tcn_TS}, {100, iec::TagCategName::tcn_TIT}});
    peers::TTsharkCapture capture(station->Port());

    std::vector<std::unique_ptr<TIecStation104>> stations;
    stations.push_back(Active("127.0.0.1", station->Port()));
    stations[0]->ClockSyncPeriod = 60;  // the start-up action is a clock synchronisation
    std::vector<iec::TPrmn> prms{iec::Prm104()};
    prms[0].Port = 0;  // the station record's port
    prms[0].CommonAsduAddress = 1;
    prms[0].t2 = 60000;  // acknowledgements only by the w rule
    // t3 stays long until the start-up is over: a TESTFR before the station's STARTDT con (a
    // loaded machine may delay it past a short t3) rightly repeats STARTDT act.
    prms[0].t3 = 60000;
    TClients104 list;
    TStationConnections connections(list, "");
    connections.ChannelFirstConnectPauseMs = 50;
    const auto started = std::chrono::system_clock::now();
    connections.Start(stations, prms);
    auto tick = [&] { connections.Tick(); };

    ASSERT_TRUE(peers::WaitUntil([&] {
        tick();
        return station->Interrogations().size() == 1 && Float(2) == 12.5;
    })) << station->Error();
    EXPECT_EQ(station->StartDtActs(), 1);
    EXPECT_EQ(station->Interrogations()[0], 20);
    EXPECT_EQ(iec::IecTagSignals().GetTag(0)->QualityByte(), 0);
    EXPECT_EQ(iec::IecTagSignals().GetTag(1)->QualityByte() & 0x80, 0x80);

    // The clock synchronisation came first and carries local time no older than the start and
    // no later than its arrival plus the 20 ms lead (the engine's tests show that the time is
    // that of the sending, not of the queuing, on a controlled clock).
    const auto syncs = station->ClockSyncs();
    ASSERT_EQ(syncs.size(), 1u);
    const peers::TIec104Time& time = syncs[0].time;
    std::tm carried{};
    carried.tm_year = time.year + 100;
    carried.tm_mon = time.month - 1;
    carried.tm_mday = time.day;
    carried.tm_hour = time.hour;
    carried.tm_min = time.minute;
    carried.tm_sec = time.milliseconds / 1000;
    carried.tm_isdst = -1;
    const auto sent = std::chrono::system_clock::from_time_t(::mktime(&carried)) +
                      std::chrono::milliseconds(time.milliseconds % 1000);
    EXPECT_GE(sent, std::chrono::time_point_cast<std::chrono::milliseconds>(started));
    EXPECT_LE(sent, syncs[0].local + std::chrono::milliseconds(20 + 1));

    // Eight spontaneous changes: an S frame on the w rule (t2 is a minute away).
    {
        TClient104Slot& slot = *list.GetItem(0);
        std::lock_guard guard(slot.Lock());
        slot.Client().prm.t3 = 1000;  // from now on the link is tested after a second of silence
    }
    const int sBefore = station->ReceivedSFrames();
    for (int n = 1; n <= 8; ++n) station->Change(100, n, 0);
    EXPECT_TRUE(peers::WaitUntil([&] {
        tick();
        return station->ReceivedSFrames() > sBefore && Float(2) == 8.0;
    }));

    // Silence for t3: TESTFR act; the station's TESTFR act is confirmed.
    const int actsBefore = station->TestFrActs();
    EXPECT_TRUE(peers::WaitUntil([&] {
        tick();
        return station->TestFrActs() > actsBefore;
    }));
    station->SendTestFrAct();
    EXPECT_TRUE(peers::WaitUntil([&] {
        tick();
        return station->TestFrCons() >= 1;
    }));
    EXPECT_TRUE(station->Connected());
    EXPECT_EQ(station->Connections(), 1);
    EXPECT_EQ(station->Error(), "");
    if (capture.Capturing()) {
        EXPECT_TRUE(capture.WaitForFields("iec60870_104", "iec60870_asdu.typeid", 5, 30000));
        capture.Stop();
        EXPECT_EQ(capture.BadProtocolFrames("iec60870_104", peers::TTsharkCapture::kWarning), "");
    }
    connections.Stop();
    EXPECT_FALSE(stations[0]->Connected);
}

TEST_F(IecMasterActive, TheMainAddressDownTheChannelTakesTheReserveAndOnlyThenSignalsWaitThirtySeconds) {
    gBase = rtl::Now();
    gSteadyBase = std::chrono::steady_clock::now();
    gOffset = 0;
    rtl::SetNowSource(&ShiftedNow);

    auto reserve = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    auto plain = peers::TIec104Station::Listen("127.0.0.1", 0, {.commonAddress = 2});
    reserve->SetPoints({{K::Float, 100, 1.5, 0, false}});
    plain->SetPoints({{K::Float, 200, 2.5, 0, false}});
    const int mainPort = peers::FreeLoopbackPort();  // nobody listens there
    AddSignals(1001, 1, "127.0.0.1", mainPort, {{100, iec::TagCategName::tcn_TIT}});
    AddSignals(1002, 2, "127.0.0.1", plain->Port(), {{200, iec::TagCategName::tcn_TIT}});

    std::vector<std::unique_ptr<TIecStation104>> stations;
    stations.push_back(Active("127.0.0.1", mainPort));
    stations[0]->IP2 = "127.0.0.1";
    stations[0]->PORT2 = reserve->Port();
    stations.push_back(Active("127.0.0.1", plain->Port()));
    std::vector<iec::TPrmn> prms{iec::Prm104(), iec::Prm104()};
    prms[0].Port = mainPort;
    prms[0].CommonAsduAddress = 1;
    prms[1].Port = plain->Port();
    prms[1].CommonAsduAddress = 2;
    TClients104 list;
    TStationConnections connections(list, "");
    connections.ChannelFirstConnectPauseMs = 50;
    connections.Start(stations, prms);
    auto tick = [&] { connections.Tick(); };

    ASSERT_TRUE(peers::WaitUntil([&] {
        tick();
        return Float(0) == 1.5 && Float(1) == 2.5;
    })) << reserve->Error() << plain->Error();
    EXPECT_EQ(reserve->Connections(), 1);
    EXPECT_EQ(reserve->Interrogations(), std::vector<int>{20});

    // Both stations go away for good.
    reserve.reset();
    plain.reset();
    ASSERT_TRUE(peers::WaitUntil([&] {
        tick();
        return !stations[0]->Connected && !stations[1]->Connected;
    }));
    tick();
    // Without a reserve: invalid at once. With one: still valid 29 s after the disconnect ...
    EXPECT_TRUE(peers::WaitUntil([&] {
        tick();
        return (iec::IecTagSignals().GetTag(1)->QualityByte() & 0x80) != 0;
    }));
    gOffset = gOffset + 29000.0;
    tick();
    EXPECT_EQ(iec::IecTagSignals().GetTag(0)->QualityByte() & 0x80, 0);
    // ... and invalid past 30 s.
    gOffset = gOffset + 2000.0;
    tick();
    EXPECT_EQ(iec::IecTagSignals().GetTag(0)->QualityByte() & 0x80, 0x80);
    connections.Stop();
}

TEST_F(IecMasterActive, TwoStationsWithEqualAddressesKeepTheirSignalsApart) {
    auto a = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    auto b = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    a->SetPoints({{K::Float, 100, 1.25, 0, false}});
    b->SetPoints({{K::Float, 100, 2.75, 0, false}});
    AddSignals(1001, 1, "127.0.0.1", a->Port(), {{100, iec::TagCategName::tcn_TIT}}, true);
    AddSignals(1002, 1, "127.0.0.1", b->Port(), {{100, iec::TagCategName::tcn_TIT}}, true);
    ASSERT_EQ(iec::IecTagSignals().Count(), 2);  // equal addresses, two stations: both taken

    std::vector<std::unique_ptr<TIecStation104>> stations;
    stations.push_back(Active("127.0.0.1", a->Port()));
    stations.push_back(Active("127.0.0.1", b->Port()));
    std::vector<iec::TPrmn> prms{iec::Prm104(), iec::Prm104()};
    for (std::size_t n = 0; n < 2; ++n) {
        prms[n].Port = stations[n]->Port;
        prms[n].CommonAsduAddress = 1;
    }
    TClients104 list;
    TStationConnections connections(list, "");
    connections.ChannelFirstConnectPauseMs = 50;
    connections.Start(stations, prms);
    ASSERT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        return Float(0) == 1.25 && Float(1) == 2.75;
    })) << a->Error() << b->Error();
    b->Change(100, 9.5, 0);
    EXPECT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        return Float(1) == 9.5;
    }));
    EXPECT_EQ(Float(0), 1.25);
    connections.Stop();
}

TEST_F(IecMasterActive, TheExchangeLogFollowsTheSwitchWhileTheStationRuns) {
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik_iec104log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto read = [&](const char* file) {
        std::ifstream in(dir / file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto station = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    station->SetPoints({{K::Float, 100, 1.5, 0, false}});
    AddSignals(1001, 1, "127.0.0.1", station->Port(), {{100, iec::TagCategName::tcn_TIT}});
    std::vector<std::unique_ptr<TIecStation104>> stations;
    stations.push_back(Active("127.0.0.1", station->Port()));
    std::vector<iec::TPrmn> prms{iec::Prm104()};
    prms[0].Port = station->Port();
    prms[0].CommonAsduAddress = 1;
    TClients104 list;
    TStationConnections connections(list, dir.string() + "/");
    connections.ChannelFirstConnectPauseMs = 50;
    connections.Start(stations, prms);
    auto changed = [&](double v) {
        station->Change(100, v, 0);
        return peers::WaitUntil([&] {
            connections.Tick();
            return Float(0) == v;
        });
    };
    ASSERT_TRUE(changed(2.0));
    EXPECT_EQ(read("Socket0.txt"), "");  // off

    connections.SetExchangeLog(true);
    ASSERT_TRUE(changed(3.0));
    EXPECT_NE(read("Socket0.txt").find("From KP "), std::string::npos);
    EXPECT_NE(read("Thread0.txt").find(" <- "), std::string::npos);

    connections.SetExchangeLog(false);
    const std::string before = read("Socket0.txt");
    ASSERT_TRUE(changed(4.0));
    EXPECT_EQ(read("Socket0.txt"), before);
    connections.Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::iec_master

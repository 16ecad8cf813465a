// The independent controlled station against the independent master: both written from the
// standard, so what one sends the other must read, and tshark must dissect every frame.
#include "tests/peers/iec104_station.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/peers/iec104_master.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::peers {
namespace {

using K = TIec104Point::TKind;

std::vector<TIec104Point> SomePoints() {
    return {
        {K::Single, 1, 1, 0x00, false},   {K::Single, 2, 0, 0x80, true}, {K::Double, 10, 2, 0x00, false},
        {K::Double, 11, 1, 0x10, true},   {K::Float, 100, 12.5, 0x00, false},
        {K::Float, 101, -3.25, 0x80, true},
    };
}

TEST(Iec104PeerStation, InterrogationCountersClockAndCommandsReachTheMaster) {
    auto station = TIec104Station::Listen("127.0.0.1", 0, {.commonAddress = 7});
    station->SetPoints(SomePoints());
    station->SetCounters({{500, 123456}, {501, -2}});
    TTsharkCapture capture(station->Port());

    TIec104Master master("127.0.0.1", station->Port());
    ASSERT_TRUE(master.StartDt());
    const std::vector<TIec104Asdu> answer = master.Interrogate(7);
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer.front().cause, 7);
    EXPECT_EQ(answer.back().cause, 10);
    std::vector<TIec104Object> objects;
    for (const TIec104Asdu& a : answer) {
        if (a.cause == 20) objects.insert(objects.end(), a.objects.begin(), a.objects.end());
    }
    ASSERT_EQ(objects.size(), 6u);
    struct Row {
        std::uint32_t address;
        double value;
        int quality;
        bool time;
    };
    const Row rows[] = {{1, 1, 0, false},   {2, 0, 0x80, true},      {10, 2, 0, false},
                        {11, 1, 0x10, true}, {100, 12.5, 0, false}, {101, -3.25, 0x80, true}};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].address, rows[i].address) << i;
        EXPECT_DOUBLE_EQ(objects[i].value, rows[i].value) << i;
        EXPECT_EQ(objects[i].quality, rows[i].quality) << i;
        EXPECT_EQ(objects[i].time.has_value(), rows[i].time) << i;
    }
    EXPECT_EQ(station->Interrogations(), std::vector<int>{20});

    // Counter interrogation (QCC 5): confirmation, both counters with cause 37, termination.
    const std::uint8_t qcc[] = {5};
    master.SendAsdu(EncodeIec104Asdu(101, 6, 7, 0, qcc));
    auto counters = master.WaitFor([](const TIec104Asdu& a) { return a.type == 15; }, 10000);
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->cause, 37);
    ASSERT_EQ(counters->objects.size(), 2u);
    EXPECT_EQ(counters->objects[0].value, 123456);
    EXPECT_EQ(counters->objects[1].value, -2);
    EXPECT_TRUE(master.WaitFor([](const TIec104Asdu& a) { return a.type == 101 && a.cause == 10; }, 10000));

    // Clock synchronisation: confirmed, and the time it carried is kept.
    const std::uint8_t time[] = {0xE8, 0x03, 5, 6, 7, 8, 24};  // 1.000 s, 06:05, 7 August 2024
    master.SendAsdu(EncodeIec104Asdu(103, 6, 7, 0, time));
    EXPECT_TRUE(master.WaitFor([](const TIec104Asdu& a) { return a.type == 103 && a.cause == 7; }, 10000));
    const auto syncs = station->ClockSyncs();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].time.milliseconds, 1000);
    EXPECT_EQ(syncs[0].time.hour, 6);
    EXPECT_EQ(syncs[0].time.year, 24);

    // Commands: confirmed, then refused on demand.
    auto done = master.SelectAndExecute(TIec104Master::TCommand::Single, 7, 300, 1);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_FALSE(done[1].negative);
    station->SetRefuseCommands(true);
    auto refused = master.Command(TIec104Master::TCommand::Double, 7, 301, 1, true);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->negative);
    EXPECT_EQ(station->Commands().size(), 3u);

    // A spontaneous change, and TESTFR both ways.
    station->Change(100, 99.5, 0x01);
    auto change = master.WaitFor([](const TIec104Asdu& a) { return a.cause == 3; }, 10000);
    ASSERT_TRUE(change);
    EXPECT_DOUBLE_EQ(change->objects.at(0).value, 99.5);
    EXPECT_TRUE(master.TestFr());
    station->SendTestFrAct();
    // The station's TESTFR act is answered while the master reads; a loaded machine may take a while.
    for (int i = 0; i < 50 && master.ReceivedTestFrActs() == 0; ++i) EXPECT_TRUE(master.Idle(200));
    EXPECT_EQ(master.ReceivedTestFrActs(), 1);
    EXPECT_TRUE(WaitUntil([&] { return station->TestFrCons() == 1; }));
    EXPECT_EQ(station->TestFrActs(), 1);
    EXPECT_EQ(station->Error(), "");
    EXPECT_EQ(master.Error(), "");

    if (!capture.Capturing()) GTEST_SKIP() << capture.Why() << ": capture check skipped";
    EXPECT_TRUE(capture.WaitForFields("iec60870_104", "iec60870_asdu.typeid", 8, 30000));
    capture.Stop();
    EXPECT_EQ(capture.BadFrames("iec60870_104", TTsharkCapture::kWarning), "");
}

TEST(Iec104PeerStation, SendsNoMoreThanKUnacknowledgedFrames) {
    auto station = TIec104Station::Listen("127.0.0.1", 0, {.commonAddress = 1, .k = 3, .w = 8});
    std::vector<TIec104Point> many;
    for (std::uint32_t a = 1; a <= 200; ++a) many.push_back({K::Float, a, static_cast<double>(a), 0, true});
    station->SetPoints(many);
    TIec104Master master("127.0.0.1", station->Port());
    ASSERT_TRUE(master.StartDt());

    master.SetAcknowledge(false);
    const std::uint8_t qoi[] = {20};
    master.SendAsdu(EncodeIec104Asdu(100, 6, 1, 0, qoi));
    master.Idle(500);
    EXPECT_EQ(master.ReceivedIFrames(), 3);
    master.SetAcknowledge(true);
    EXPECT_TRUE(master.WaitFor([](const TIec104Asdu& a) { return a.type == 100 && a.cause == 10; }, 30000));
    EXPECT_GT(master.ReceivedIFrames(), 3);
    EXPECT_EQ(station->Error(), "");
}

TEST(Iec104PeerStation, ConnectsOutFromAGivenAddressAndReportsAnAsduThatLies) {
    TIec104Listener listener;
    auto station = TIec104Station::Connect("127.0.0.1", listener.Port(), "127.0.0.2", {});
    station->SetPoints(SomePoints());
    auto master = listener.Accept(10000);
    ASSERT_TRUE(master);
    ASSERT_TRUE(master->StartDt());

    // A count of two with one object: reported, and the connection goes on.
    const std::uint8_t lying[] = {1, 2, 6, 0, 1, 0, 5, 0, 0, 1};
    master->SendAsdu(lying);
    EXPECT_TRUE(WaitUntil([&] { return !station->Error().empty(); }));
    const auto answer = master->Interrogate(1);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().cause, 10);
    const auto lines = station->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("<- I(0,", 0) == 0; }));
}

}  // namespace
}  // namespace tarvik::peers

// The station on recording transports: what it queues for a slot, what it answers to commands
// and what it hands to the command path.
#include "iec/station/station.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "iec/base/tests/link_params_fixture.h"
#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/home.h"

namespace tarvik::iec {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kCa = 5;

class TRecordingTransport : public T104Transport {
  public:
    bool Connected() const override { return open; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        frames.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    void Close() override { open = false; }
    std::string RemoteAddress() const override { return "127.0.0.1"; }
    int RemotePort() const override { return 1; }
    // The I frames sent: type, qualifier (object count), cause, first object address.
    struct TAsdu {
        int type, count, cause;
        std::uint32_t ioa;
        Bytes body;  // from the type on
    };
    std::vector<TAsdu> Asdus() const {
        std::vector<TAsdu> out;
        for (const Bytes& f : frames)
            if ((f[2] & 1) == 0 && f.size() > 12)
                out.push_back({f[6], f[7] & 0x7F, f[8], static_cast<std::uint32_t>(f[12] | f[13] << 8 | f[14] << 16),
                               Bytes(f.begin() + 6, f.end())});
        return out;
    }
    bool open = true;
    std::vector<Bytes> frames;
};

Bytes IFrame(int ns, const Bytes& asdu) {
    Bytes f = {0x68, static_cast<std::uint8_t>(asdu.size() + 4), static_cast<std::uint8_t>(ns << 1),
               static_cast<std::uint8_t>(ns >> 7), 0, 0};
    f.insert(f.end(), asdu.begin(), asdu.end());
    return f;
}
Bytes Asdu(int type, int cause, std::uint32_t ioa, const Bytes& element) {
    Bytes a = {static_cast<std::uint8_t>(type), 1, static_cast<std::uint8_t>(cause), 0, kCa, 0,
               static_cast<std::uint8_t>(ioa), static_cast<std::uint8_t>(ioa >> 8), static_cast<std::uint8_t>(ioa >> 16)};
    a.insert(a.end(), element.begin(), element.end());
    return a;
}

class IecStation : public ::testing::Test {
  protected:
    // `points` single points at 1.., `measured` measured values at 1001..; signal 0 takes single
    // commands at 5001, the first measured value set-points at 6001, point 1 double commands
    // at 7001.
    void Build(int points, int measured) {
        IecConfig().Reset();
        IecTagSignals().Clear();
        TArmSignals& arm = IecConfig().IecArmSignals;
        auto add = [&](SignalType st, const std::string& name, int ioa, int tu, int typeTs) {
            TArmRec* rec = arm.AddRec(1, st, name, 8272);
            rec->SetParam(1, "", kCa, ioa, tu ? kCa : 0, tu, nullptr);
            TTagSignal ptg;
            ptg.Init(name, kCa, ioa,
                     IecTagClasses().GetPtc(st == SignalType::stTS ? TagCategName::tcn_TS : TagCategName::tcn_TIT),
                     arm.Count() - 1);
            IecTagSignals().AddTag(ptg);
            IecTagSignals().GetTag(IecTagSignals().Count() - 1)->SetIEC_Type_TS(typeTs);
        };
        for (int i = 0; i < points; ++i)
            add(SignalType::stTS, "p" + std::to_string(i), 1 + i, i == 0 ? 5001 : (i == 1 ? 7001 : 0), i == 1 ? 2 : 1);
        for (int i = 0; i < measured; ++i)
            add(SignalType::stTIT, "m" + std::to_string(i), 1001 + i, i == 0 ? 6001 : 0, 0);
        station = std::make_unique<TIecPUServ>(arm.Count(), Prm104());
        ASSERT_EQ(station->ConnectSocket(&transport, station->ArmClients.AddArmClient("a", "127.0.0.1", true, false),
                                         false),
                  0);
        Feed(Bytes{0x68, 4, 0x07, 0, 0, 0});
        transport.frames.clear();
    }
    void Feed(const Bytes& bytes) { station->Receive(&transport, false, bytes); }
    void Send(const Bytes& asdu) { Feed(IFrame(ns++, asdu)); }
    void Ack() {
        const int n = station->Slot(0).Vs();
        Feed(Bytes{0x68, 4, 1, 0, static_cast<std::uint8_t>(n << 1), static_cast<std::uint8_t>(n >> 7)});
    }

    TRecordingTransport transport;
    std::unique_ptr<TIecPUServ> station;
    int ns = 0;
};

TEST_F(IecStation, InterrogationIsConfirmedGroupedAndTerminated) {
    Build(21, 3);  // 20 single points, 1 double point, 3 measured values
    for (int i = 0; i < 10; ++i) station->SetNewTsTitMask(i);  // changes also pending
    Send(Asdu(100, 6, 0, {20}));
    station->SendNewTsTit();
    const auto a = transport.Asdus();
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0].type, 100);
    EXPECT_EQ(a[0].cause, 7);
    EXPECT_EQ((std::vector<int>{a[1].type, a[1].count, a[1].cause}), (std::vector<int>{1, 15, 20}));
    EXPECT_EQ((std::vector<int>{a[2].type, a[2].count, a[2].cause}), (std::vector<int>{1, 5, 20}));
    EXPECT_EQ((std::vector<int>{a[3].type, a[3].count, a[3].cause}), (std::vector<int>{3, 1, 20}));
    EXPECT_EQ((std::vector<int>{a[4].type, a[4].count, a[4].cause}), (std::vector<int>{13, 3, 20}));
    EXPECT_EQ(a[5].type, 100);
    EXPECT_EQ(a[5].cause, 10);
    EXPECT_FALSE(station->InterrogationActive(0));
    // The changes still owed follow spontaneously: 9 single points and the double point.
    EXPECT_EQ((std::vector<int>{a[6].type, a[6].count, a[6].cause}), (std::vector<int>{30, 9, 3}));
    EXPECT_EQ((std::vector<int>{a[7].type, a[7].count, a[7].cause}), (std::vector<int>{31, 1, 3}));
}

TEST_F(IecStation, ALongInterrogationWaitsForTheWindowAndTerminatesLast) {
    Build(400, 0);  // 399 single points in 27 ASDUs and a double point: more than k = 12 in flight
    Send(Asdu(100, 6, 0, {20}));
    for (int round = 0; round < 10 && station->InterrogationActive(0); ++round) {
        station->SendNewTsTit();
        Ack();
    }
    const auto a = transport.Asdus();
    ASSERT_EQ(a.size(), 30u);
    EXPECT_EQ(a.front().cause, 7);
    EXPECT_EQ(a.back().cause, 10);
    int objects = 0;
    for (std::size_t i = 1; i + 1 < a.size(); ++i) objects += a[i].count;
    EXPECT_EQ(objects, 400);
}

TEST_F(IecStation, SpontaneousPointsCarryTimeAndFullAddresses) {
    Build(2, 1);
    // A signal at an address above 65535.
    TArmSignals& arm = IecConfig().IecArmSignals;
    TArmRec* rec = arm.AddRec(1, SignalType::stTS, "far", 8272);
    rec->SetParam(1, "", kCa, 0x012345, 0, 0, nullptr);
    TTagSignal ptg;
    ptg.Init("far", kCa, 0x012345, IecTagClasses().GetPtc(TagCategName::tcn_TS), arm.Count() - 1);
    IecTagSignals().AddTag(ptg);
    station->Resize(arm.Count());
    IecTagSignals().GetTag(0)->SetArmValueTS(1, 0, rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456), 1);
    IecTagSignals().GetTag(3)->SetArmValueTS(1, 0, rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456), 1);
    station->SetNewTsTitMask(0);
    station->SetNewTsTitMask(3);
    station->SendNewTsTit();
    const auto a = transport.Asdus();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ((std::vector<int>{a[0].type, a[0].count, a[0].cause}), (std::vector<int>{30, 2, 3}));
    // type .. common address, then per object: address (3), SIQ, CP56Time2a (7).
    const Bytes& b = a[0].body;
    ASSERT_EQ(b.size(), 6u + 2 * 11);
    EXPECT_EQ((Bytes{b[6], b[7], b[8], b[9]}), (Bytes{1, 0, 0, 1}));
    EXPECT_EQ((Bytes{b[17], b[18], b[19]}), (Bytes{0x45, 0x23, 0x01}));
    EXPECT_EQ(station->Marks(0), kAllSlotsMask & ~1u);  // the other slots still owe it
}

TEST_F(IecStation, CommandsAreConfirmedAndExecutedOnlyWithTelecontrolAccess) {
    Build(3, 1);
    std::vector<std::pair<std::string, std::string>> executed;
    const TCommandSink sink = [&](const std::string& n, const std::string& v) { executed.emplace_back(n, v); };
    struct TCase {
        Bytes asdu;
        int cause;  // of the answer, with the negative bit
    };
    const std::vector<TCase> cases = {
        {Asdu(45, 6, 5001, {0x81}), 7},                          // select
        {Asdu(45, 6, 5001, {0x01}), 7},                          // execute: stored
        {Asdu(45, 6, 3, {0x01}), 0x40 | 47},                     // a signal without command address
        {Asdu(46, 6, 7001, {0x03}), 45},                         // invalid double state
        {Asdu(46, 6, 3, {0x00}), 45},                            // invalid state, no such signal
        {Asdu(46, 6, 3, {0x02}), 0x40 | 47},                     // valid state, no such signal
        {Asdu(46, 6, 7001, {0x01}), 7},                          // off
        {Asdu(50, 6, 6001, {0xCD, 0xCC, 0xCC, 0x3D, 0x00}), 7},  // 0.1 as a short float
        {Asdu(50, 6, 6001, {0x00, 0x00, 0x48, 0x41, 0x00}), -1}, // a fourth execute: no answer
    };
    for (const TCase& c : cases) {
        transport.frames.clear();
        Send(c.asdu);
        station->Slot(0).ConnectService();
        const auto a = transport.Asdus();
        if (c.cause < 0) {
            EXPECT_TRUE(a.empty());
            continue;
        }
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].cause, c.cause);
        EXPECT_EQ(a[0].type, c.asdu[0]);
        EXPECT_EQ(Bytes(a[0].body.begin() + 6, a[0].body.end()), Bytes(c.asdu.begin() + 6, c.asdu.end()));
    }
    station->ExecuteIec104Commands(sink);
    EXPECT_EQ(executed, (std::vector<std::pair<std::string, std::string>>{
                            {"m0", "0.100000001490116"}, {"p1", "0"}, {"p0", "1"}}));
    EXPECT_EQ(station->ServerTU.nTU, 0);
}

TEST_F(IecStation, ChangesTheLinkLeftUnacknowledgedGoFirstOnTheSlotsNextLink) {
    Build(3, 1);
    for (const int ind : {0, 1, 3}) {  // three changes, three frames
        station->SetNewTsTitMask(ind);
        station->SendNewTsTit();
    }
    ASSERT_EQ(transport.Asdus().size(), 3u);
    // The peer acknowledges the first frame only, and goes.
    Feed(Bytes{0x68, 4, 1, 0, 2, 0});
    Send(Asdu(100, 6, 0, {20}));  // an interrogation left unanswered is not carried over
    transport.open = false;
    station->DisconnectSocket(&transport, false);
    EXPECT_EQ(station->HeldFrames(0), 2u);

    TRecordingTransport next;
    ASSERT_EQ(station->ConnectSocket(&next, station->ArmClients.FindArmClientByIp("127.0.0.1"), false), 0);
    station->SendNewTsTit();
    EXPECT_TRUE(next.frames.empty()) << "nothing before STARTDT";
    station->Receive(&next, false, Bytes{0x68, 4, 0x07, 0, 0, 0});
    station->SendNewTsTit();
    const auto a = next.Asdus();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ((std::vector<int>{a[0].type, a[0].cause, static_cast<int>(a[0].ioa)}), (std::vector<int>{31, 3, 2}));
    EXPECT_EQ((std::vector<int>{a[1].type, a[1].cause, static_cast<int>(a[1].ioa)}), (std::vector<int>{36, 3, 1001}));
    EXPECT_EQ(next.frames[1][2], 0) << "numbered anew from N(S) 0";
    EXPECT_EQ(station->HeldFrames(0), 0u);

    // A link that the engine ends itself (t1, a sequence gap) keeps its frames the same way.
    station->SetNewTsTitMask(2);
    station->SendNewTsTit();
    station->Slot(0).Fail(TLinkFault::T1Expired);
    EXPECT_FALSE(next.open);
    EXPECT_EQ(station->HeldFrames(0), 3u);
}

TEST_F(IecStation, ACommandAfterASequenceGapIsNotExecuted) {
    Build(1, 0);
    ++ns;  // the frame with N(S) 0 is lost
    Send(Asdu(45, 6, 5001, {0x01}));
    EXPECT_FALSE(transport.open);
    EXPECT_EQ(station->ServerTU.nTU, 0);
    EXPECT_TRUE(transport.Asdus().empty());
}

TEST_F(IecStation, MarksAreSizedAtEveryStart) {
    Build(2, 0);
    station->Resize(5000);
    station->SetNewTsTitMask(4999);
    EXPECT_EQ(station->Marks(4999), kAllSlotsMask);
    EXPECT_EQ(station->Marks(5000), 0u);
}

TEST_F(IecStation, TheFifteenthConnectionFindsNoSlot) {
    Build(1, 0);
    std::vector<std::unique_ptr<TRecordingTransport>> more;
    for (int i = 1; i < kStationSlots; ++i) {
        more.push_back(std::make_unique<TRecordingTransport>());
        EXPECT_EQ(station->ConnectSocket(more.back().get(), nullptr, false), i);
    }
    TRecordingTransport extra;
    EXPECT_EQ(station->ConnectSocket(&extra, nullptr, false), -1);
    station->DisconnectSocket(more[4].get(), false);
    EXPECT_EQ(station->ConnectSocket(&extra, nullptr, false), 5);
}

TEST_F(IecStation, AChannelSlotTracesItsFramesWhenTheServerTraces) {
    const std::filesystem::path before = plat::HomeDir();
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_station_trace_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home);
    Build(1, 0);
    station->settings.SaveLog = true;
    Feed(Bytes{0x68, 4, 0x43, 0, 0, 0});  // the socket slot traces nothing
    TRecordingTransport channel;
    TArmClient* rec = station->ArmClients.AddArmClient("Client_iec_104", "Client_iec_104", true, false);
    ASSERT_EQ(station->ConnectSocket(&channel, rec, true), 1);
    station->Receive(nullptr, true, Bytes{0x68, 4, 0x07, 0, 0, 0});
    EXPECT_EQ(channel.frames, (std::vector<Bytes>{{0x68, 4, 0x0B, 0, 0, 0}}));
    std::ifstream f(home / kChannelTrace, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    const std::string log = text.str();
    // The Latin lines (the file is in the ANSI code page), in their order.
    std::size_t at = 0;
    for (const char* line : {" ConnectSocket 0", " Receive 68 04 07 00 00 00", " 104.Re 68 04 07 00 00 00",
                             " papdu^:=T104APDU.Create", " WorkServerReceive", " Subj104.RaspakAPDU",
                             " before FormUCommand", " T104Server.SendToSocket 68 04 0B 00 00 00",
                             " SendUCommand1(U_STARTDT,UCON)", " after WorkServerReceive"}) {
        const std::size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(log.find("43 00 00 00"), std::string::npos);
    plat::SetHomeDir(before);
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tarvik::iec

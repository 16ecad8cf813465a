// A passive station: the independent controlled station of tests/peers connects to the listener
// and is served by a connection of the list; a peer from another address is refused.
#include "plugins/iec/passive_listener.h"

#include <gtest/gtest.h>

#include <mutex>

#include "iec/base/tests/link_params_fixture.h"
#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "plugins/iec/clients104.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_station.h"
#include "tests/peers/wait.h"

namespace tarvik::iec_master {
namespace {

// The passive side of a station's connection, as the listener's handlers drive it.
class TPassiveSide : public iec::T104ClientSocket {
  public:
    bool Outgoing() const override { return false; }
    bool Connected() const override { return connected; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        std::lock_guard guard(lock);
        if (!out.empty()) return false;  // the previous bytes are still waiting
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    void Close() override { disconnect = true; }
    std::string RemoteAddress() const override { return "127.0.0.1"; }
    int RemotePort() const override { return 0; }
    void Open(const std::string&, int) override {}

    std::atomic<bool> connected{false}, disconnect{false};
    std::mutex lock;
    std::vector<std::uint8_t> out;
};

TEST(IecMasterPassive, TheStationConnectsAndIsServedAndAPeerFromAnotherAddressIsRefused) {
    static const iec::TTagCategoryList classes(1);
    iec::TIecConfig& config = iec::IecConfig();
    ASSERT_EQ(config.IecKpList.Add(std::make_unique<iec::TKpEthernet>(1001, 1001, iec::KpTypeAddr::kpta_KP, "KP1",
                                                                       "127.0.0.1", 0)),
              "");
    struct Sig {
        std::int32_t ioa;
        iec::TagCategName kind;
    };
    for (const Sig s : {Sig{1, iec::TagCategName::tcn_TS}, Sig{2, iec::TagCategName::tcn_TS},
                        Sig{100, iec::TagCategName::tcn_TIT}}) {
        iec::TArmRec* rec = config.IecArmSignals.AddRec(
            1001, s.kind == iec::TagCategName::tcn_TS ? iec::SignalType::stTS : iec::SignalType::stTIT, "S", 0);
        rec->SetParam(1001, "", 1, s.ioa, 0, 0, nullptr);
        iec::TTagSignal tag;
        tag.Init("S" + std::to_string(s.ioa), 1, s.ioa, classes.GetPtc(s.kind), config.IecArmSignals.Count() - 1);
        ASSERT_TRUE(iec::IecTagSignals().AddTag(tag));
    }

    const int port = peers::FreeLoopbackPort();
    TPassiveSide side;
    TClients104 list;
    iec::TPrmn prm = iec::Prm104();
    prm.Port = port;
    prm.CommonAsduAddress = 1;
    ASSERT_TRUE(list.Add({.Number = 1, .StationIndex = 1, .Transport = &side, .Passive = true,
                          .SendStartDtPassive = true},
                         prm));
    TClient104Slot& slot = *list.GetItem(0);
    slot.Client().setWork(true);
    TClient104Frm frm(slot, true);

    std::atomic<int> refused{0}, disconnects{0};
    TPassiveEvents events;
    events.onConnect = [&](TPassiveConnection& c) -> std::int32_t {
        if (c.Peer() != "127.0.0.1") {
            ++refused;
            return 0;
        }
        std::lock_guard guard(slot.Lock());
        side.connected = true;
        slot.Client().DoOnConnect();
        return 1;
    };
    events.onService = [&](TPassiveConnection& c) {
        if (side.disconnect.exchange(false)) {
            side.connected = false;
            c.Close();
            return;
        }
        std::lock_guard guard(side.lock);
        if (!side.out.empty() && !c.Write(side.out)) c.Close();
        side.out.clear();
    };
    events.onReceive = [&](TPassiveConnection&, std::span<const std::uint8_t> bytes) {
        frm.OnReceive({.Data = std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    };
    events.onDisconnect = [&](TPassiveConnection&) {
        ++disconnects;
        side.connected = false;
        std::lock_guard guard(slot.Lock());
        slot.Client().flag.Op(iec::TFlagOperation::FSet, iec::TBit104Subj::bsb_CallDoDisconnect);
    };
    TPassiveListener listener(port, events, "127.0.0.1");
    std::string error;
    ASSERT_TRUE(listener.Open(error)) << error;

    // The work tick of the plug-in, run by the waits.
    auto tick = [&] {
        list.ServiceAll();
        frm.Service();
    };
    using K = peers::TIec104Point::TKind;
    {
        auto station = peers::TIec104Station::Connect("127.0.0.1", port, "127.0.0.1", {});
        station->SetPoints({{K::Single, 1, 1, 0, false}, {K::Single, 2, 0, 0x80, true}, {K::Float, 100, 12.5, 0, true}});
        ASSERT_TRUE(peers::WaitUntil([&] {
            tick();
            return station->Interrogations().size() == 1 && iec::IecTagSignals().GetTag(2)->QualityByte() == 0;
        })) << station->Error();
        EXPECT_EQ(station->Interrogations()[0], 20);
        EXPECT_EQ(station->StartDtActs(), 1);
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        iec::IecTagSignals().GetTag(2)->GetArmValue(i, q, f, dt);
        EXPECT_DOUBLE_EQ(f, 12.5);
        EXPECT_EQ(iec::IecTagSignals().GetTag(0)->QualityByte(), 0);
        EXPECT_EQ(iec::IecTagSignals().GetTag(1)->QualityByte() & 0x80, 0x80);
        EXPECT_EQ(station->Error(), "");
    }
    EXPECT_TRUE(peers::WaitUntil([&] { return disconnects.load() == 1; }));

    // From 127.0.0.2: refused and closed at once.
    auto stranger = peers::TIec104Station::Connect("127.0.0.1", port, "127.0.0.2", {});
    EXPECT_TRUE(peers::WaitUntil([&] { return refused.load() == 1 && !stranger->Connected(); }));
    listener.Stop();
    iec::IecTagSignals().Clear();
    config.IecArmSignals.Clear();
    config.IecKpList.Clear();
}

}  // namespace
}  // namespace tarvik::iec_master

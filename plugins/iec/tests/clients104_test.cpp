// The connection list and the frame's adaptor on recording transports, with the clock in the
// test's hand.
#include "plugins/iec/clients104.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "iec/base/tests/link_params_fixture.h"
#include "iec/config/stations.h"
#include "iec/signals/tag_signal_list.h"

namespace tarvik::iec_master {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::atomic<double> gNow{0};
rtl::TDateTime TestNow() {
    return gNow.load();
}
void Advance(int ms) {
    gNow = gNow.load() + ms * rtl::kOneSecond / 1000;
}

class TRecordingSocket : public iec::T104ClientSocket {
  public:
    explicit TRecordingSocket(bool outgoing = true) : outgoing_(outgoing) {}
    bool Outgoing() const override { return outgoing_; }
    bool Connected() const override { return connected; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        frames.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    void Close() override {
        connected = false;
        ++closes;
    }
    std::string RemoteAddress() const override { return host; }
    int RemotePort() const override { return port; }
    void Open(const std::string& h, int p) override {
        host = h;
        port = p;
        ++opens;
    }
    bool connected = false;
    int opens = 0, closes = 0, port = 0;
    std::string host;
    std::vector<Bytes> frames;

  private:
    bool outgoing_;
};

iec::TPrmn Station(const char* host, int port) {
    iec::TPrmn prm = iec::Prm104();
    prm.Host = host;
    prm.Port = port;
    prm.CommonAsduAddress = 1;
    return prm;
}

class IecMasterClients : public ::testing::Test {
  protected:
    void SetUp() override {
        gNow = rtl::EncodeDateTime(2024, 3, 15, 10, 0, 0, 0);
        rtl::SetNowSource(&TestNow);
    }
    void TearDown() override {
        rtl::SetNowSource(nullptr);
        iec::IecTagSignals().Clear();
        iec::IecConfig().IecArmSignals.Clear();
        iec::IecConfig().IecKpList.Clear();
    }
};

TEST_F(IecMasterClients, TheListAddsFindsAndAsksOnlyActiveStationsToConnect) {
    TRecordingSocket active, passive(false);
    TClients104 list(2);
    ASSERT_TRUE(list.Add({.Number = 1, .Transport = &active}, Station("10.0.0.1", 2404)));
    ASSERT_TRUE(list.Add({.Number = 2, .StationIndex = 2, .Transport = &passive, .Passive = true},
                         Station("10.0.0.2", 2405)));
    EXPECT_FALSE(list.Add({.Number = 3, .Transport = &active}, Station("10.0.0.3", 2404)));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FindByAddr("10.0.0.2", 2405), list.GetItem(1));
    EXPECT_EQ(list.FindByAddr("10.0.0.2", 2404), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetItem(2), nullptr);

    std::vector<TClient104Frm> frms;
    for (int i = 0; i < list.Count(); ++i) {
        list.GetItem(i)->Client().setWork(true);
        frms.emplace_back(*list.GetItem(i), true);
    }
    list.ServiceAll();
    EXPECT_EQ(active.opens, 1);
    EXPECT_EQ(active.host, "10.0.0.1");
    EXPECT_EQ(passive.opens, 0);

    // A passive station that connects is not sent STARTDT unless it asks for it.
    passive.connected = true;
    list.GetItem(1)->Client().DoOnConnect();
    list.ServiceAll();
    EXPECT_TRUE(passive.frames.empty());

    TClient104Slot* kept = list.GetItem(0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(kept->Client().Work());  // still alive for a transport that ends a call
}

TEST_F(IecMasterClients, ReceivedChunksStartDataTransferAndTheServiceSendsTheInterrogation) {
    TRecordingSocket sock;
    TClients104 list;
    ASSERT_TRUE(list.Add({.Number = 1, .Transport = &sock}, Station("10.0.0.1", 2404)));
    TClient104Slot& slot = *list.GetItem(0);
    slot.Client().setWork(true);
    TClient104Frm frm(slot, true);
    sock.connected = true;
    slot.Client().DoOnConnect();
    list.ServiceAll();
    ASSERT_EQ(sock.frames.size(), 1u);
    EXPECT_EQ(sock.frames[0], (Bytes{0x68, 4, 0x07, 0, 0, 0}));
    // STARTDT con arrives in two chunks.
    frm.OnReceive({.Data = {0x68, 4, 0x0B}});
    EXPECT_FALSE(slot.Client().StartDT());
    frm.OnReceive({.Data = {0, 0, 0}});
    EXPECT_TRUE(slot.Client().StartDT());
    list.ServiceAll();
    EXPECT_TRUE(frm.Service());
    ASSERT_EQ(sock.frames.size(), 2u);
    EXPECT_EQ(sock.frames[1], (Bytes{0x68, 14, 0, 0, 0, 0, 100, 1, 6, 0, 1, 0, 0, 0, 0, 20}));
}

TEST_F(IecMasterClients, SignalsGoInvalidAfterADisconnectAtOnceOrWithAReserve30sLater) {
    iec::TIecConfig& config = iec::IecConfig();
    ASSERT_EQ(config.IecKpList.Add(std::make_unique<iec::TKpEthernet>(1001, 1001, iec::KpTypeAddr::kpta_KP, "KP1",
                                                                       "10.0.0.1", 2404)),
              "");
    ASSERT_EQ(config.IecKpList.Add(std::make_unique<iec::TKpEthernet>(1002, 1002, iec::KpTypeAddr::kpta_KP, "KP2",
                                                                       "10.0.0.2", 2404)),
              "");
    for (int kp : {1001, 1002}) {
        iec::TArmRec* rec = config.IecArmSignals.AddRec(kp, iec::SignalType::stTIT, "TIT", 0);
        ASSERT_NE(rec, nullptr);
        rec->SetParam(kp, "", 1, kp, 0, 0, nullptr);
        iec::TTagSignal tag;
        tag.Init("TIT" + std::to_string(kp), 1, kp, nullptr, config.IecArmSignals.Count() - 1);
        ASSERT_TRUE(iec::IecTagSignals().AddTag(tag));
    }
    iec::TTagSignal* own = iec::IecTagSignals().GetTag(0);
    iec::TTagSignal* other = iec::IecTagSignals().GetTag(1);

    for (const bool reserve : {false, true}) {
        own->SetArmValueTIT(1.5, 0, 0);
        other->SetArmValueTIT(2.5, 0, 0);
        TRecordingSocket sock;
        TClients104 list;
        ASSERT_TRUE(list.Add({.Number = 1, .Transport = &sock}, Station("10.0.0.1", 2404)));
        TClient104Slot& slot = *list.GetItem(0);
        slot.Client().setWork(true);
        TClient104Frm frm(slot, true);
        // The transport's disconnect handler, then the next work tick.
        slot.Client().flag.Op(iec::TFlagOperation::FSet, iec::TBit104Subj::bsb_CallDoDisconnect);
        slot.Client().FDelayInvalidate = reserve;
        list.ServiceAll();
        frm.InvalidateStation(false);
        if (reserve) {
            EXPECT_FALSE(own->isInvalid());
            Advance(29999);
            frm.InvalidateStation(false);
            EXPECT_FALSE(own->isInvalid());
            Advance(2);
            frm.InvalidateStation(false);
        }
        EXPECT_TRUE(own->isInvalid()) << reserve;
        EXPECT_FALSE(other->isInvalid()) << reserve;  // another station's signal
    }
}

}  // namespace
}  // namespace tarvik::iec_master

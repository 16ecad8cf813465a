// The station's start and stop from the project, and its admission of socket peers, without a
// main loop (the listener is left out).
#include "iec104_slave/iec104_slave.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "iec/signals/tag_signal_list.h"

namespace tarvik::iec104_slave {
namespace {

class TFakeClient : public core::TSocketClient {
  public:
    explicit TFakeClient(std::string address) : address_(std::move(address)) {}
    std::string RemoteAddress() const override { return address_; }
    int RemotePort() const override { return 40000; }
    void SendBytes(const core::TBytes& data) override { sent.insert(sent.end(), data.begin(), data.end()); }
    void Close() override { closed = true; }
    bool closed = false;
    core::TBytes sent;

  private:
    std::string address_;
};

class Iec104Slave : public ::testing::Test {
  protected:
    void SetUp() override {
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.IEC104_enabled = true;
        ps.Slave_address = 1;
        ps.IEC104_k = 12;
        ps.IEC104_w = 8;
        ps.IEC104_t0 = 30;
        ps.IEC104_t1 = 15;
        ps.IEC104_t2 = 10;
        ps.IEC104_t3 = 20;
    }
    void TearDown() override {
        core::Store().Reset();
        core::ProjectSettings().Reset();
        iec::IecTagSignals().Clear();
    }
    // Points 1..n, each bound to an internal tag with the text "1".
    void Points(int n) {
        core::TStore& st = core::Store();
        st.TS_map.resize(static_cast<std::size_t>(n) + 1);
        st.TS_map[1].ADDR_TU_IEC104 = 501;
        st.TS_map_count = n;
        for (int i = st.Total + 1; i <= n; ++i) {
            core::Tx2& t = st.Tags[++st.Total];
            t.perem = "t" + std::to_string(i);
            t.Text = "1";
            t.MB_TypeReg = 1;
            t.MB_NomerReg = i;
            t.IEC_Type_TS = 1;
        }
        for (int i = 1; i <= n; ++i) {
            st.TS_map[static_cast<std::size_t>(i)].Name_Perem = "t" + std::to_string(i);
            st.TS_map[static_cast<std::size_t>(i)].Nomer_Reg = i;
        }
    }
    std::vector<std::pair<std::string, std::string>> commands;
    TIec104Slave slave{nullptr, [this](const std::string& n, const std::string& v) { commands.emplace_back(n, v); }};
};

TEST_F(Iec104Slave, ASecondStartWithMoreSignalsSizesTheMarksAnew) {
    Points(3);
    slave.StartIec104Slave();
    ASSERT_TRUE(slave.Started());
    EXPECT_EQ(slave.Station()->nSignal(), 3);
    EXPECT_EQ(slave.CountTu(), 1);
    // A command confirmed just before the stop is carried out by the stop, before its signal goes.
    TFakeClient master("127.0.0.1");
    slave.Iec104ClientConnect(master);
    slave.Iec104ClientRead(master, {0x68, 4, 0x07, 0, 0, 0, 0x68, 14, 0, 0, 0, 0, 45, 1, 6, 0, 1, 0, 0xF5, 1, 0, 0x01});
    EXPECT_TRUE(commands.empty());
    EXPECT_NE(core::Store().Tags[3].Ptg2, nullptr);
    EXPECT_EQ(slave.CountTs(), 3);
    slave.StopIec104Slave();
    EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{{"t1", "1"}}));
    slave.Iec104ClientDisconnect(master);
    EXPECT_EQ(core::Store().Tags[3].Ptg2, nullptr);
    EXPECT_FALSE(slave.SignalsExist());

    Points(2000);
    slave.StartIec104Slave();
    ASSERT_EQ(slave.Station()->nSignal(), 2000);
    EXPECT_EQ(slave.Station()->Marks(1999), iec::kAllSlotsMask);  // every bound signal is due
    // The second start gives the signals their tags' values.
    std::int32_t v = 0, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    static_cast<iec::TTagSignal*>(core::Store().Tags[1999].Ptg2)->GetArmValue(v, q, f, dt);
    EXPECT_EQ(v, 1);
    void* signal = slave.FindTag(1, 2000);
    ASSERT_NE(signal, nullptr);
    slave.SetNewTsTitMask(signal);
}

TEST_F(Iec104Slave, TheAllowedListAdmitsOnlyListedAddresses) {
    Points(1);
    core::TStore& st = core::Store();
    st.Allowed_IPs.resize(3);
    st.Allowed_IPs[1].IP_ = "";  // an empty row admits nobody
    st.Allowed_IPs[2].IP_ = "10.0.0.5";
    st.Allowed_IP_count = 2;
    core::ProjectSettings().Allow_listed_IPs_only = true;
    slave.StartIec104Slave();
    TFakeClient stranger("10.0.0.9"), listed("10.0.0.5");
    slave.Iec104ClientConnect(stranger);
    EXPECT_TRUE(stranger.closed);
    slave.Iec104ClientConnect(listed);
    EXPECT_FALSE(listed.closed);
    slave.Iec104ClientRead(listed, {0x68, 4, 0x07, 0, 0, 0});
    EXPECT_EQ(listed.sent, (core::TBytes{0x68, 4, 0x0B, 0, 0, 0}));
    slave.Iec104ClientDisconnect(listed);
    core::ProjectSettings().Allow_listed_IPs_only = false;
    TFakeClient any("10.0.0.9");
    slave.Iec104ClientConnect(any);
    EXPECT_FALSE(any.closed);
    slave.Iec104ClientDisconnect(any);
}

TEST_F(Iec104Slave, ANewAddressIsServedAfterFourteenOthersHaveComeAndGone) {
    Points(1);
    slave.StartIec104Slave();
    const core::TBytes startDt{0x68, 4, 0x07, 0, 0, 0}, startDtCon{0x68, 4, 0x0B, 0, 0, 0};
    for (int i = 1; i <= iec::kArmClientCount; ++i) {
        TFakeClient peer("10.0.0." + std::to_string(i));
        slave.Iec104ClientConnect(peer);
        slave.Iec104ClientRead(peer, startDt);
        EXPECT_EQ(peer.sent, startDtCon) << i;
        slave.Iec104ClientDisconnect(peer);
    }
    TFakeClient staying("10.0.0.1"), fresh("10.0.0.15");
    slave.Iec104ClientConnect(staying);
    slave.Iec104ClientConnect(fresh);
    ASSERT_FALSE(fresh.closed);
    slave.Iec104ClientRead(fresh, startDt);
    EXPECT_EQ(fresh.sent, startDtCon);
    // The record of 10.0.0.1, held by its slot, was not taken over.
    slave.Iec104ClientRead(staying, startDt);
    EXPECT_EQ(staying.sent, startDtCon);
    EXPECT_EQ(slave.Station()->ArmClients.Count(), iec::kArmClientCount);
    EXPECT_NE(slave.Station()->ArmClients.FindArmClientByIp("10.0.0.15"), nullptr);
    slave.Iec104ClientDisconnect(fresh);
    slave.Iec104ClientDisconnect(staying);
}

}  // namespace
}  // namespace tarvik::iec104_slave

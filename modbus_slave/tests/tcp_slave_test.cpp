// The TCP slave's slots and framing, driven through its events with connections played by the
// test and a clock the test sets.
#include "modbus_slave/tcp_slave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "modbus/frames.h"
#include "platform/home.h"

namespace tarvik::modbus_slave {
namespace {

class TFakeClient : public core::TSocketClient {
  public:
    TFakeClient(std::string a, int p) : address(std::move(a)), port(p) {}
    std::string RemoteAddress() const override { return address; }
    int RemotePort() const override { return port; }
    void SendBytes(const TBytes& data) override { sent.push_back(data); }
    void Close() override { closed = true; }
    std::string address;
    int port;
    std::vector<TBytes> sent;
    bool closed = false;
};

rtl::TDateTime g_now = 45000.0;  // a whole minute: second 0

class TcpSlave : public ::testing::Test {
  protected:
    void SetUp() override {
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::ProjectSettings().Slave_address = 1;
        core::Server_started = true;
        core::One_minute = rtl::kOneMinute;
        g_now = 45000.0 + 10 * rtl::kOneSecond;
        rtl::SetNowSource([] { return g_now; });
        core::Store().MB_slot_count[1] = 1;
        core::Store().MB_slots[1][1].RemoteAddress = "ClientMB1";
        core::Store().MB_slot_count[2] = 1;
    }
    void TearDown() override {
        rtl::SetNowSource(nullptr);
        core::Server_started = false;
        core::Store().Reset();
        core::ProjectSettings().Reset();
    }

    TTcpSlave Slave(int n) {
        return TTcpSlave(
            n, map, [](const std::string&, const std::string&) {},
            [this] {
                std::vector<core::TSocketClient*> list;
                for (auto& c : clients)
                    if (!c->closed) list.push_back(c.get());
                return list;
            },
            [this](int ch, const TBytes& r) { channel.emplace_back(ch, r); }, log);
    }
    TFakeClient& Add(const std::string& a, int p) {
        clients.push_back(std::make_unique<TFakeClient>(a, p));
        return *clients.back();
    }

    TSlaveMap map;
    std::atomic<bool> log{false};
    std::vector<std::unique_ptr<TFakeClient>> clients;
    std::vector<std::pair<int, TBytes>> channel;
};

const TBytes kMbapRead{0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
const TBytes kMbapReply{0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 42};

TEST_F(TcpSlave, MbapRequestsAreFramedWhole) {
    map.PutRegister(0, 42);
    TTcpSlave s = Slave(1);
    TFakeClient& c = Add("127.0.0.1", 5000);
    s.Connect(c);
    // Split over two reads: answered once complete.
    s.Read(&c, TBytes(kMbapRead.begin(), kMbapRead.begin() + 5));
    EXPECT_TRUE(c.sent.empty());
    s.Read(&c, TBytes(kMbapRead.begin() + 5, kMbapRead.end()));
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0], kMbapReply);
    // Another unit identifier: dropped, and the next request is served.
    TBytes other = kMbapRead;
    other[6] = 2;
    s.Read(&c, other);
    EXPECT_EQ(c.sent.size(), 1u);
    // A length of 0x0106 in both bytes is not taken for 6.
    TBytes longer = kMbapRead;
    longer[4] = 1;
    s.Read(&c, longer);
    EXPECT_EQ(c.sent.size(), 1u);
    s.Read(&c, {});  // longer was dropped as an overlong ADU
    s.Read(&c, kMbapRead);
    EXPECT_EQ(c.sent.size(), 2u);
}

TEST_F(TcpSlave, RtuOverTcpDropsLongTexts) {
    core::ProjectSettings().MB_TCP1_rtu_framing = true;
    TTcpSlave s = Slave(1);
    TFakeClient& c = Add("127.0.0.1", 5001);
    s.Connect(c);
    TBytes read{1, 3, 0, 0, 0, 1};
    modbus::Add_CRC16(read);
    read.insert(read.begin(), 0xAA);  // a leading foreign byte is skipped
    s.Read(&c, read);
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].size(), 7u);  // RTU reply with its CRC
    TBytes write{1, 16, 0, 0, 0, 6, 12, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};
    modbus::Add_CRC16(write);  // 21 bytes
    s.Read(&c, write);
    EXPECT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(map.Register(0), 0);
}

TEST_F(TcpSlave, ChannelSlotRepliesThroughItsChannel) {
    TTcpSlave s = Slave(2);
    core::Store().MB_slots[2][1].RemoteAddress = "ClientMB2";
    s.Read(nullptr, kMbapRead);
    ASSERT_EQ(channel.size(), 1u);
    EXPECT_EQ(channel[0].first, 2);
    EXPECT_EQ(channel[0].second, (TBytes{0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 0}));
}

TEST_F(TcpSlave, SlotsAreBoundedAndFollowDisconnects) {
    TTcpSlave s = Slave(1);
    for (int i = 0; i < core::kMaxMbSlots - 1; ++i) s.Connect(Add("127.0.0.1", 6000 + i));
    EXPECT_EQ(core::Store().MB_slot_count[1], core::kMaxMbSlots);
    TFakeClient& extra = Add("127.0.0.1", 7000);
    s.Connect(extra);
    EXPECT_TRUE(extra.closed);
    EXPECT_EQ(core::Store().MB_slot_count[1], core::kMaxMbSlots);
    s.Disconnect(*clients[3]);
    EXPECT_EQ(core::Store().MB_slot_count[1], core::kMaxMbSlots - 1);
    for (auto& c : clients) EXPECT_EQ(c->closed, c.get() == &extra);
    // The last slot moved into the freed one and still answers.
    TFakeClient& last = *clients[core::kMaxMbSlots - 2];
    s.Read(&last, kMbapRead);
    EXPECT_EQ(last.sent.size(), 1u);
}

TEST_F(TcpSlave, RefusesAddressesOffTheAllowedList) {
    core::ProjectSettings().Allow_listed_IPs_only = true;
    core::Store().Allowed_IP_count = 1;
    core::Store().Allowed_IPs[1].IP_ = "127.0.0.2";
    TTcpSlave s = Slave(1);
    TFakeClient& no = Add("127.0.0.1", 1);
    TFakeClient& yes = Add("127.0.0.2", 1);
    s.Connect(no);
    s.Connect(yes);
    EXPECT_TRUE(no.closed);
    EXPECT_FALSE(yes.closed);
    EXPECT_EQ(core::Store().MB_slot_count[1], 2);
}

TEST_F(TcpSlave, IdleConnectionsAreClosed) {
    TTcpSlave s = Slave(1);
    s.timerEnabled = true;
    TFakeClient& quiet = Add("127.0.0.1", 1);
    TFakeClient& busy = Add("127.0.0.2", 2);
    s.Connect(quiet);
    s.Connect(busy);
    g_now = 45000.0 + rtl::kOneMinute + 20.2 * rtl::kOneSecond;  // second 20: no check
    s.Read(&busy, kMbapRead);
    s.Timer();
    EXPECT_FALSE(quiet.closed);
    g_now = 45000.0 + rtl::kOneMinute + 30.2 * rtl::kOneSecond;  // second 30, quiet for 80 s
    s.Timer();
    EXPECT_TRUE(quiet.closed);
    EXPECT_FALSE(busy.closed);
}

TEST_F(TcpSlave, ConnectClosesPeersSilentForMoreThanThreeMinutesWhateverTheHours) {
    TTcpSlave s = Slave(2);
    TFakeClient& old = Add("127.0.0.3", 1);
    s.Connect(old);
    // One hour and one minute later: the minutes field alone would say 1.
    g_now += 61 * rtl::kOneMinute;
    s.Connect(Add("127.0.0.4", 2));
    EXPECT_TRUE(old.closed);
}

TEST_F(TcpSlave, SecondSlaveTracesItsFramingWithTheDetailedLogOn) {
    char templ[] = "/tmp/mbslave2XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::filesystem::path old = plat::HomeDir();
    plat::SetHomeDir(templ);
    log = true;
    TTcpSlave s = Slave(2);
    TFakeClient& c = Add("127.0.0.1", 5002);
    s.Connect(c);
    s.Read(&c, TBytes(kMbapRead.begin(), kMbapRead.begin() + 10));  // waits for two more bytes
    s.Read(&c, TBytes(kMbapRead.begin() + 10, kMbapRead.end()));    // complete
    TBytes other = kMbapRead;
    other[6] = 2;  // another unit: dropped
    s.Read(&c, other);
    plat::SetHomeDir(old);

    std::ifstream in(std::filesystem::path(templ) / "mb_tcp_slave2.txt");
    std::vector<std::string> marks;
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) line.pop_back();
        for (const char* m :
             {" -Read_t_Temp ", " -Read_Packet_Temp 222", " -Read_Packet_Temp 333", " -Read_Packet1 "})
            if (line.ends_with(m)) marks.push_back(m);
    }
    std::filesystem::remove_all(templ);
    const std::vector<std::string> expected = {" -Read_t_Temp ", " -Read_Packet_Temp 333",
                                               " -Read_t_Temp ", " -Read_Packet1 ",
                                               " -Read_t_Temp ", " -Read_Packet_Temp 222"};
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(c.sent.size(), 1u);
}

}  // namespace
}  // namespace tarvik::modbus_slave

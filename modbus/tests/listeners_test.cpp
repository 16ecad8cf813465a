// The listening side of polling over loopback sockets, with the device played by the test: a
// converter in TCP client mode answering through the listener, and the queues of a transparent
// channel filled and emptied by its connection thread and by the poll thread's relay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "modbus/channels.h"
#include "modbus/client_mode.h"
#include "modbus/tests/test_helpers.h"
#include "tests/peers/free_port.h"

namespace tarvik::modbus {
namespace {

using namespace std::chrono_literals;

void WriteAll(int fd, const TBytes& b) { ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

TEST(ListenerTest, ConverterAnswerInTwoPiecesIsTakenWholeThroughTheListener) {
    const auto listener = std::make_shared<TTcpServer>();
    TTcpServer& server = *listener;
    auto link = std::make_shared<TClientModeLink>();
    std::string error;
    ASSERT_TRUE(StartClientModeListener(listener, 0, link, error)) << error;
    const TBytes request = *BuildReadRequest(17, kReadHoldingRegisters, 1, 2);
    const TBytes answer = WithCrc({17, 3, 4, 0x12, 0x34, 0x56, 0x78});
    const int converter = Connect(server.Port());
    ASSERT_GE(converter, 0);
    std::thread device([&] {
        if (ReadSome(converter, request.size()) != request) return;
        WriteAll(converter, TBytes(answer.begin(), answer.begin() + 4));
        std::this_thread::sleep_for(30ms);
        WriteAll(converter, TBytes(answer.begin() + 4, answer.end()));
    });
    ASSERT_TRUE(WaitFor([&] { return server.Connections() == 1; }));

    TClientModeLine line(link, kRtuOverTcp);
    line.MBtimout = 10;
    std::vector<std::string> log;
    line.Log = [&log](const std::string& s) { log.push_back(s); };
    TReplyCheck check;
    EXPECT_EQ(Exchange(line, TModBus_dev{}, request, check), answer);
    device.join();
    EXPECT_FALSE(check.Alarm);
    EXPECT_TRUE(line.Settled());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), " tcp -> " + Hex_dump(request));

    // Further converters: up to four are served, a fifth is closed at once.
    std::vector<int> more;
    for (int i = 0; i < 4; ++i) more.push_back(Connect(server.Port()));
    EXPECT_TRUE(WaitFor([&] { return server.Connections() == 4; }));
    EXPECT_TRUE(ReadSome(more.back(), 1, 1000).empty());
    server.Stop();
    ::close(converter);
    for (int fd : more) ::close(fd);
}

class ChannelTest : public ::testing::Test {
  protected:
    ChannelTest() {
        t_.Kol_List_Of_Sootv = 1;
        ch().TCPPort_OUT = peers::FreeLoopbackPort();
        ch().TimeOut = 100;
        std::string errors;
        channels_.Start_Prozr_channels(errors);
        EXPECT_EQ(errors, "");
        client_ = Connect(ch().TCPPort_OUT);
    }
    ~ChannelTest() override {
        ::close(client_);
        channels_.Stop_Prozr_channels();
    }
    TList_Of_Sootv& ch() { return t_.List_Of_Sootv[1]; }
    std::int32_t ToDevice() {
        std::lock_guard lock(*ch().crit_sect_ls);
        return ch().kol_bytes_to_dev;
    }
    void SetToDevice(std::int32_t n) {
        std::lock_guard lock(*ch().crit_sect_ls);
        ch().kol_bytes_to_dev = n;
    }
    void SetFromDevice(std::int32_t n) {
        std::lock_guard lock(*ch().crit_sect_FROM_dev);
        for (std::int32_t i = 1; i <= n; ++i) ch().bytes_FROM_dev[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        ch().Kol_bytes_FROM_dev = n;
    }

    TModbusTables t_;
    TProzrChannels channels_{t_};
    int client_ = -1;
};

TEST_F(ChannelTest, QueueToTheDeviceFollowsTheLineKindAndTakes249BytesAPass) {
    ASSERT_GE(client_, 0);
    struct Case {
        std::int32_t rtuTcp, waiting, sent, queued;
    };
    const Case cases[] = {
        {kModbusTcp, 8, 12, 12},  // a new Modbus TCP request replaces the unsent one
        {kModbusRtu, 8, 12, 20},
        {kModbusRtu, 0, 300, 249},
    };
    for (const Case& c : cases) {
        ch().RTU_TCP = c.rtuTcp;
        SetToDevice(c.waiting);
        WriteAll(client_, TBytes(static_cast<std::size_t>(c.sent), 0x11));
        EXPECT_TRUE(WaitFor([&] { return ToDevice() != c.waiting; }));
        EXPECT_EQ(ToDevice(), c.queued) << c.rtuTcp << " " << c.sent;
    }
}

TEST_F(ChannelTest, DeviceAnswerOf299BytesIsRelayedAndOneOf300IsDropped) {
    ASSERT_GE(client_, 0);
    SetFromDevice(299);
    EXPECT_EQ(ReadSome(client_, 299).size(), 299u);
    SetFromDevice(300);
    EXPECT_TRUE(ReadSome(client_, 1, 300).empty());
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard lock(*ch().crit_sect_FROM_dev);
        return ch().Kol_bytes_FROM_dev == 0;
    }));
}

// The poll thread's side: the client's bytes go to the device as they are, its answer comes back,
// and the relay ends once the client has been quiet for the channel's time-out.
class TEchoLine final : public TMbLine {
  public:
    bool Prepare(const TModBus_dev&) override { return true; }
    void Send(const TBytes& frame) override {
        raw = Now_Not_ModBus_TCP;
        last = frame;
    }
    TBytes Receive() override { return WithCrc({last[0], last[1], 2, 0xAB, 0xCD}); }
    void Close() override {}
    TBytes last;
    bool raw = false;
};

TEST_F(ChannelTest, PollThreadRelaysTheClientsBytesAndItsAnswerBack) {
    ASSERT_GE(client_, 0);
    const TBytes request = *BuildReadRequest(17, kReadHoldingRegisters, 1, 1);
    WriteAll(client_, request);
    ASSERT_TRUE(WaitFor([&] { return ToDevice() == static_cast<std::int32_t>(request.size()); }));
    TEchoLine line;
    int passes = 0;
    RelayProzrChannel(ch(), line, ch().TimeOut, [&passes] { ++passes; }, {}, {});
    EXPECT_EQ(line.last, request);
    EXPECT_TRUE(line.raw);
    EXPECT_FALSE(line.Now_Not_ModBus_TCP);  // cleared once the relay ends
    EXPECT_GT(passes, 1);
    EXPECT_EQ(ReadSome(client_, 7), WithCrc({17, 3, 2, 0xAB, 0xCD}));
}

}  // namespace
}  // namespace tarvik::modbus

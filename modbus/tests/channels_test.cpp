// The two listening sides of polling, with real sockets on loopback: a converter in TCP client
// mode that connects to the master (with a libmodbus RTU slave behind it), and a transparent
// channel through which a setup tool talks to a device (the libmodbus TCP server) while polling
// goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "modbus/polling.h"
#include "modbus/tests/test_helpers.h"
#include "tests/peers/free_port.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"
#include "tests/peers/pty.h"

namespace tarvik::modbus {
namespace {

using peers::kModbusTestSlave;

TModBus_dev Device(int rtuTcp, const std::string& ip, int port, int count) {
    TModBus_dev d = HoldingGroupDevice(kModbusTestSlave, count);
    d.RTU_TCP = rtuTcp;
    d.IP_adress = ip;
    d.PortTCP = port;
    d.Timeout_Vosstan_Svyaz = 1;
    return d;
}

class ListenersTest : public ::testing::Test {
  protected:
    ListenersTest() {
        t_.MBtimout = 60;
        t_.Opros_is_Work = true;
        t_.Use_TCP_client_thread = true;
    }
    TResultSink Sink() {
        return [this](std::vector<TGroupReadResult>&& visit) {
            std::lock_guard lock(mutex_);
            for (TGroupReadResult& r : visit) results_.push_back(std::move(r));
            return true;
        };
    }
    // Waits (bounded, generous) for a good read whose register k holds value(k).
    bool WaitForGoodRead(std::size_t after, const std::function<int(int)>& value, int count) {
        return WaitFor([&] {
            std::lock_guard lock(mutex_);
            for (std::size_t k = after; k < results_.size(); ++k) {
                const TGroupReadResult& r = results_[k];
                bool match = !r.Tekush_Alarm && r.Kol_REG == count;
                for (int j = 1; match && j <= count; ++j) match = r.REG_TO_OPC[j] == value(j);
                if (match) return true;
            }
            return false;
        });
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }

    TModbusTables t_;
    std::mutex mutex_;
    std::vector<TGroupReadResult> results_;
};

TEST_F(ListenersTest, ConverterInTcpClientModeIsPolledAndWrittenThroughTheListener) {
    peers::TPtyPair pty;
    peers::TModbusPeer slave({.tcpPorts = 0, .rtuDevice = pty.SlavePath()});
    const int port = peers::FreeLoopbackPort();
    t_.Kol_ModBus_dev = 1;
    t_.ModBus_dev[1] = Device(kRtuOverTcp, "", port, 10);
    t_.ModBus_dev[1].tcp_client_mode_c = true;
    TPolling polling(t_);
    std::string errors;
    polling.Start_Polling(errors, Sink());
    EXPECT_EQ(errors, "");
    ASSERT_EQ(polling.ClientModeListeners().size(), 1u);
    EXPECT_EQ(polling.Thread(1).Port_Name, "tcpclient:" + std::to_string(port));

    // The converter: connects to the master and relays bytes to and from the RTU slave.
    const int converter = Connect(port);
    ASSERT_GE(converter, 0);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::thread relay([&] { peers::RelayBytes(converter, pty.Master(), stop[0]); });

    EXPECT_TRUE(WaitForGoodRead(0, [](int k) { return peers::TestHoldingRegister(k - 1); }, 10));
    // The diagnostic page's view: the listener's port and the converter's address.
    const auto listeners = polling.ClientModeListeners();
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].port, port);
    ASSERT_EQ(listeners[0].peers.size(), 1u);
    EXPECT_TRUE(listeners[0].peers[0].starts_with("127.0.0.1:")) << listeners[0].peers[0];
    TBuferWrite w;
    w.Nomer_dev_WRITE = 1;
    w.Type_REG_WRITE = kHoldingRegisters;
    w.NOMER_REG_WRITE = 6;
    w.VALUE_TO_WRITE = 0x1234;
    ASSERT_TRUE(t_.Writes.Put(w));
    const std::size_t before = Count();
    EXPECT_TRUE(WaitForGoodRead(before, [](int k) { return k == 6 ? 0x1234 : peers::TestHoldingRegister(k - 1); }, 10));

    polling.Stop_Polling();
    EXPECT_TRUE(polling.ClientModeListeners().empty());
    (void)!::write(stop[1], "x", 1);
    relay.join();
    ::close(converter);
    ::close(stop[0]);
    ::close(stop[1]);
}

TEST_F(ListenersTest, ListenerOrChannelWhosePortIsTakenIsReportedAndPollingGoesOn) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);

    t_.Kol_ModBus_dev = 1;
    t_.ModBus_dev[1] = Device(kRtuOverTcp, "", port, 1);
    t_.ModBus_dev[1].tcp_client_mode_c = true;
    t_.Kol_List_Of_Sootv = 1;
    t_.List_Of_Sootv[1].Name = "COM9";
    t_.List_Of_Sootv[1].TCPPort_OUT = port;
    TPolling polling(t_);
    std::string errors;
    polling.Start_Polling(errors, Sink());
    const std::string suffix = " port = " + std::to_string(port);
    const std::size_t first = errors.find(suffix);
    ASSERT_NE(first, std::string::npos) << errors;
    EXPECT_NE(errors.find(suffix, first + 1), std::string::npos) << errors;  // the listener and the channel
    EXPECT_EQ(polling.Kol_Opros_threads(), 1);
    polling.Stop_Polling();
    ::close(taken);
}

TEST_F(ListenersTest, TransparentChannelRelaysAToolsRequestWhilePollingGoesOn) {
    peers::TModbusPeer server({});
    const int devicePort = server.Port();
    const int channelPort = peers::FreeLoopbackPort();
    t_.Kol_ModBus_dev = 1;
    t_.ModBus_dev[1] = Device(kModbusTcp, "127.0.0.1", devicePort, 2);
    t_.Kol_List_Of_Sootv = 1;
    TList_Of_Sootv& ch = t_.List_Of_Sootv[1];
    ch.Name = "127.0.0.1:" + std::to_string(devicePort);
    ch.TCPPort_OUT = channelPort;
    ch.TimeOut = 300;
    TPolling polling(t_);
    std::string errors;
    polling.Start_Polling(errors, Sink());
    EXPECT_EQ(errors, "");
    EXPECT_EQ(polling.Thread(1).Nomer_List_Of_Sootv_prozr, 1);
    EXPECT_EQ(ch.RTU_TCP, kModbusTcp);
    const auto polled = [](int k) { return peers::TestHoldingRegister(k - 1); };
    ASSERT_TRUE(WaitForGoodRead(0, polled, 2));

    // The tool's own Modbus TCP request for registers 11 and 12, answered as the device sent it.
    const int tool = Connect(channelPort);
    ASSERT_GE(tool, 0);
    const TBytes request{0x00, 0x07, 0x00, 0x00, 0x00, 0x06, kModbusTestSlave, 0x03, 0x00, 0x0A, 0x00, 0x02};
    ASSERT_EQ(::write(tool, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const int r11 = peers::TestHoldingRegister(10), r12 = peers::TestHoldingRegister(11);
    const TBytes expected{0x00, 0x07, 0x00, 0x00, 0x00, 0x07, kModbusTestSlave, 0x03, 0x04,
                          static_cast<std::uint8_t>(r11 >> 8), static_cast<std::uint8_t>(r11 & 0xFF),
                          static_cast<std::uint8_t>(r12 >> 8), static_cast<std::uint8_t>(r12 & 0xFF)};
    EXPECT_EQ(ReadSome(tool, expected.size()), expected);

    // One client at a time: a second one is closed at once.
    const int second = Connect(channelPort);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(ReadSome(second, 1).empty());
    ::close(second);

    // Once the tool is quiet, polling goes on.
    ::close(tool);
    EXPECT_TRUE(WaitForGoodRead(Count(), polled, 2));
    polling.Stop_Polling();
}

}  // namespace
}  // namespace tarvik::modbus

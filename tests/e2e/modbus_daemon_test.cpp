// tarviksrv on a home folder with two Modbus devices, each on its own poll thread: a libmodbus
// TCP server, and a libmodbus RTU slave on a pseudo-terminal line. Values are read from outside,
// through the operators' web server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "modbus/frames.h"
#include "tests/e2e/modbus_cases.h"
#include "tests/e2e/modbus_project.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/pty.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;

// The RTU frame of a request as the wire carries it: the bytes, then the Modbus CRC.
std::string RtuDump(modbus::TBytes frame) {
    modbus::Add_CRC16(frame);
    return modbus::Hex_dump(frame);
}

class ModbusDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcp_ =
            std::make_unique<peers::TModbusPeer>(peers::TModbusPeerOptions{.image = ImageOf(kRegisterTags)});
        // The RTU slave also listens on TCP, so the test reads what its line received.
        rtu_ = std::make_unique<peers::TModbusPeer>(
            peers::TModbusPeerOptions{.rtuDevice = line_.PathB(), .image = ImageOf(kRegisterTags)});
        webPort_ = FreeLoopbackPort();
    }

    void WriteProject(bool exchangeLog) {
        WriteHome(
            home_,
            {.devices = {{.name = "PLC", .protocol = 1, .tcpPort = tcp_->Port(), .tags = kRegisterTags},
                         {.name = "RTU", .protocol = 0, .serial = line_.PathA(), .tags = kRegisterTags}},
             .webPort = webPort_,
             .exchangeLog = exchangeLog});
    }
    void StartDaemon() {
        daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
        ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    }

    const TTestHome home_{"modbus"};  // first member: outlives the server in it
    peers::TPtyLink line_;
    std::unique_ptr<peers::TModbusPeer> tcp_, rtu_;
    int webPort_ = 0;
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(ModbusDaemonTest, TwoPollThreadsTurnEveryRegisterImageIntoItsTagTextAndLogTheExchange) {
    WriteProject(true);
    StartDaemon();
    EXPECT_EQ(WaitForTexts(webPort_, AnsweringTexts({"PLC", "RTU"})), "");
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);

    // Thread1 polls the TCP device (first in the list), Thread2 the RTU line: each logs its
    // requests and the answers as hex dumps. The holding group reads 40 registers from 1 on;
    // its answer carries 80 bytes, 0x8000 first.
    const std::string tcpLog = ReadFileBytes(home_ / "Thread1.txt");
    const std::string endpoint = "127.0.0.1:" + std::to_string(tcp_->Port());
    EXPECT_NE(tcpLog.find("Start Thread"), std::string::npos);
    EXPECT_NE(tcpLog.find(" Connect OK " + endpoint), std::string::npos) << tcpLog.substr(0, 2000);
    EXPECT_NE(tcpLog.find(" Start Thread " + endpoint), std::string::npos);
    // Modbus TCP: the header (transaction byte, protocol 0, length 6) before address and PDU.
    EXPECT_NE(tcpLog.find(" 00 00 00 06 11 03 00 00 00 28 \r\n"), std::string::npos)
        << tcpLog.substr(0, 2000);
    EXPECT_NE(tcpLog.find(" <- 11 03 50 80 00 80 00 "), std::string::npos) << tcpLog.substr(0, 2000);
    EXPECT_NE(tcpLog.find(" End Thread " + endpoint), std::string::npos);

    const std::string rtuLog = ReadFileBytes(home_ / "Thread2.txt");
    // Every line begins with the time ("h:nn:ss"), the message right after it.
    EXPECT_TRUE(std::regex_search(rtuLog, std::regex("(^|\n)\\d{1,2}:\\d\\d:\\d\\d <- 11 03 50 ")))
        << rtuLog.substr(0, 2000);
    EXPECT_NE(rtuLog.find(" Start Thread " + line_.PathA()), std::string::npos) << rtuLog.substr(0, 2000);
    EXPECT_NE(rtuLog.find(" -> " + RtuDump({0x11, 0x03, 0x00, 0x00, 0x00, 0x28})), std::string::npos)
        << rtuLog.substr(0, 2000);
    EXPECT_NE(rtuLog.find(" <- 11 03 50 80 00 80 00 "), std::string::npos) << rtuLog.substr(0, 2000);
    // The coil group: function 1 from coil 1, 16 coils.
    EXPECT_NE(rtuLog.find(" -> " + RtuDump({0x11, 0x01, 0x00, 0x00, 0x00, 0x10})), std::string::npos);
    EXPECT_NE(rtuLog.find(" End Thread " + line_.PathA()), std::string::npos);
}

TEST_F(ModbusDaemonTest, ALostTcpPeerRaisesItsAlarmAndItsReturnOnTheSamePortBringsTheValuesBack) {
    WriteProject(false);
    StartDaemon();
    const auto rtuTexts = AnsweringTexts({"RTU"});
    ASSERT_EQ(WaitForTexts(webPort_, AnsweringTexts({"PLC", "RTU"})), "");

    // The peer goes: the device's alarm tag shows "1", every tag of its groups "??"; the other
    // line goes on.
    tcp_->Stop();
    std::map<std::string, std::string> lost;
    for (const TTagCase& c : kRegisterTags) lost[TagName("PLC", c.name)] = "??";
    lost["PLC_Alarm"] = "1";
    EXPECT_EQ(WaitForTexts(webPort_, lost), "");
    EXPECT_EQ(TagMismatches(webPort_, rtuTexts), "");

    // Back on the same port: the thread connects again (a silent link is rebuilt 35 s after
    // the last good send) and the device, out of its 1 s back-off, is read again.
    ASSERT_TRUE(tcp_->Start());
    const auto back = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForTexts(webPort_, AnsweringTexts({"PLC"}), 35s + peers::kWaitBound), "");
    RecordProperty("values_back_after_s", static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                               std::chrono::steady_clock::now() - back)
                                                               .count()));
    EXPECT_EQ(TagMismatches(webPort_, rtuTexts), "");

    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
    // Exchange logging off: no thread writes its log.
    EXPECT_FALSE(fs::exists(home_ / "Thread1.txt"));
    EXPECT_FALSE(fs::exists(home_ / "Thread2.txt"));
}

}  // namespace
}  // namespace tarvik::e2e

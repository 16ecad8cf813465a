// Start and stop of polling at its limits, in the server service started from a home folder:
// 25 devices on one TCP endpoint share one poll thread, 40 endpoints make 40 more threads, and
// a 26th device on the full endpoint is left out and logged. Every thread ends at the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "links/modbus_master.h"
#include "platform/rtl/codepage.h"
#include "tests/e2e/modbus_cases.h"
#include "tests/e2e/modbus_project.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"

namespace tarvik::e2e {
namespace {

constexpr int kSharedDevices = 26;  // one more than a thread takes
constexpr int kOwnThreads = 40;

TEST(ModbusPollThreads, TwentyFiveDevicesOnOneThreadAndFortyThreadsStartAndStopCleanly) {
    const TTestHome home("threads");
    peers::TModbusPeer peer({.tcpPorts = 1 + kOwnThreads});
    const int webPort = FreeLoopbackPort();

    // One holding register a device, each its own register on the shared endpoint.
    std::vector<std::vector<TTagCase>> tags;
    THomeLayout layout{.webPort = webPort, .answerTimeoutMs = 10};
    std::map<std::string, std::string> want;
    auto add = [&](const std::string& name, int port, int slave, int reg, bool placed) {
        tags.push_back({{.name = "v", .kind = kHoldingRegisters, .reg = reg}});
        layout.devices.push_back({.name = name, .protocol = 1, .tcpPort = port, .slave = slave});
        if (placed) {
            want[TagName(name, "v")] = std::to_string(peers::TestHoldingRegister(reg - 1));
            want[TagName(name, "Alarm")] = "0";
        }
    };
    for (int i = 1; i <= kSharedDevices; ++i) add("S" + std::to_string(i), peer.Port(0), i, i, i <= 25);
    for (int j = 1; j <= kOwnThreads; ++j)
        add("M" + std::to_string(j), peer.Port(static_cast<std::size_t>(j)), 1, j, true);
    for (std::size_t k = 0; k < tags.size(); ++k) layout.devices[k].tags = tags[k];
    WriteHome(home, layout);

    // ThreadSanitizer starts a helper thread of its own with the first thread of the process.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    {
        TInProcessServer server(home);
        ASSERT_TRUE(server.WaitFullStart());
        EXPECT_EQ(server.ModbusMaster().Polling().Kol_Opros_threads(), 1 + kOwnThreads);
        EXPECT_EQ(server.ModbusMaster().Polling().NotPlaced(), std::vector<std::int32_t>{kSharedDevices});

        EXPECT_EQ(WaitForTexts(webPort, want, 120s), "");
        EXPECT_EQ(TagMismatches(webPort, {{"S26_v", "???"}}), "");  // never polled

        server.Stop();
        EXPECT_EQ(server.ModbusMaster().Polling().Kol_Opros_threads(), 0);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
    const std::string log = ReadFileBytes(home / "log_service.txt");
    EXPECT_NE(log.find(rtl::Utf8ToAnsi("Ошибка MB устройство S26 не размещено")), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvik::e2e

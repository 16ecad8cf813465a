// Commands for Modbus tags, end to end: tarviksrv on a home folder with a libmodbus TCP server
// and a libmodbus RTU slave on a pseudo-terminal line, each command posted to the operators'
// web server as the browser posts it ("<tag>&<value>" to /control.php), and the slave's
// registers read back by another master (a libmodbus client of the test).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/modbus_cases.h"
#include "tests/e2e/modbus_project.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/pty.h"

namespace tarvik::e2e {
namespace {

// One command, and what the slave then holds from the tag's register on (coils: 0 or 1).
struct TCommandCase {
    const char* tag;
    const char* value;
    int kind;
    int reg;
    std::vector<int> words;
};

// In the order sent: the two bit commands build on each other (register 102 holds 0x0F0F), and
// each changes only its bit.
const TCommandCase kCommands[] = {
    {"cmd_f32_o2", "1.5", kHoldingRegisters, 31, {0x3FC0, 0x0000}},  // high word at the tag's register
    {"cmd_f32_o1", "-2.25", kHoldingRegisters, 33, {0x0000, 0xC010}},
    {"cmd_i32_o1", "-100000", kHoldingRegisters, 35, {0x7960, 0xFFFE}},
    {"cmd_i32_o2", "123456789", kHoldingRegisters, 37, {0x075B, 0xCD15}},
    {"cmd_i16", "-2", kHoldingRegisters, 39, {0xFFFE}},
    {"cmd_bit1", "1", kHoldingBits, 102, {0x8F0F}},
    {"cmd_bit16", "0", kHoldingBits, 102, {0x8F0E}},
    {"cmd_coil", "1", kCoils, 10, {1}},
};

std::vector<int> SlaveHolds(const peers::TModbusPeer& peer, int kind, int reg, std::size_t count) {
    std::vector<int> out;
    if (kind == kCoils) {
        for (std::uint8_t b : peer.ReadCoils(reg - 1, static_cast<int>(count))) out.push_back(b);
    } else {
        for (std::uint16_t w : peer.ReadHolding(reg - 1, static_cast<int>(count))) out.push_back(w);
    }
    return out;
}

std::string Hex(const std::vector<int>& words) {
    std::string out;
    char hex[8];
    for (int w : words) {
        std::snprintf(hex, sizeof hex, "%04X ", w);
        out += hex;
    }
    return out;
}

TEST(ModbusCommands, ReachTheTcpAndTheRtuSlaveInTheWordOrderTheirTagsRead) {
    const TTestHome home("commands");
    peers::TPtyLink line;
    peers::TModbusPeer tcp({.image = ImageOf(kRegisterTags)});
    peers::TModbusPeer rtu({.rtuDevice = line.PathB(), .image = ImageOf(kRegisterTags)});
    const int webPort = FreeLoopbackPort();
    WriteHome(home,
              {.devices = {{.name = "PLC", .protocol = 1, .tcpPort = tcp.Port(), .tags = kRegisterTags},
                           {.name = "RTU", .protocol = 0, .serial = line.PathA(), .tags = kRegisterTags}},
               .webPort = webPort});

    TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart()) << ReadFileBytes(home / "log_service.txt");
    // Bit commands start from the register's image as last read.
    ASSERT_EQ(WaitForTexts(webPort, AnsweringTexts({"PLC", "RTU"})), "");

    // Registers that no command writes.
    const std::vector<int> untouched = SlaveHolds(tcp, kHoldingRegisters, 1, 30);
    ASSERT_EQ(untouched.size(), 30u);
    for (const auto& [device, peer] :
         {std::pair<const char*, peers::TModbusPeer*>{"PLC", &tcp}, {"RTU", &rtu}}) {
        for (const TCommandCase& c : kCommands) {
            SCOPED_TRACE(std::string(device) + " " + c.tag + " := " + c.value);
            const std::string tag = TagName(device, c.tag);
            ASSERT_EQ(PostCommand(webPort, tag, c.value), 200);
            std::vector<int> holds;
            EXPECT_TRUE(peers::WaitUntil([&] {
                return (holds = SlaveHolds(*peer, c.kind, c.reg, c.words.size())) == c.words;
            })) << "the slave holds "
                << Hex(holds) << ", wanted " << Hex(c.words);
            // Polled back, the tag shows the value it was given.
            EXPECT_EQ(WaitForTexts(webPort, {{tag, c.value}}), "");
        }
        // The commands wrote their registers and nothing else.
        EXPECT_EQ(SlaveHolds(*peer, kHoldingRegisters, 1, 30), untouched) << device;
        EXPECT_EQ(SlaveHolds(*peer, kHoldingRegisters, 101, 1), std::vector<int>{0x8001}) << device;
    }
    ASSERT_TRUE(daemon.Running());
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e

// The master's frames and lines against a real Modbus slave: the libmodbus test server of
// tests/peers, reached over Modbus TCP, over RTU on a pseudo-terminal link, and over RTU through
// a TCP-to-pseudo-terminal bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modbus/frames.h"
#include "modbus/lines.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/pty.h"
#include "tests/peers/tcp_pty_bridge.h"
#include "tests/peers/wait.h"

namespace tarvik::modbus {
namespace {

namespace fs = std::filesystem;
using peers::kModbusTestSlave;
using peers::TPeerProcess;
using namespace std::chrono_literals;

// The same settings serve all the lines under test. They describe 9600 baud, 8 data bits, no
// parity and 1 stop bit, and the address is the one the test slave answers to.
TModBus_dev Device() {
    TModBus_dev d;
    d.skorost = 9600;
    d.EON = "N";
    d.KolBit = 8;
    d.OneOrTwo = 1;
    d.AdressOfUstr = kModbusTestSlave;
    return d;
}

// Reads of every function code, and writes read back, with their answers checked.
void ReadsAndWritesAnswer(TMbLine& line) {
    const TModBus_dev dev = Device();
    struct Read {
        std::uint8_t function;
        int first;  // 1-based
        int count;
        // Takes the 0-based protocol address, while first counts from 1, so the caller passes
        // first - 1 + k.
        int (*expected)(int address);
    };
    // The counts reach the edges of the answers: 37 coils end in a partly filled fifth byte, 255
    // coils fill 32 bytes, and 125 registers are the most that one Modbus read may carry.
    const Read reads[] = {
        {kReadCoils, 1, 37, [](int a) { return peers::TestCoil(a); }},
        {kReadCoils, 1001, 255, [](int a) { return peers::TestCoil(a); }},
        {kReadDiscreteInputs, 198, 22, [](int a) { return peers::TestDiscreteInput(a); }},
        {kReadHoldingRegisters, 1, 10, [](int a) { return peers::TestHoldingRegister(a); }},
        {kReadHoldingRegisters, 258, 125, [](int a) { return peers::TestHoldingRegister(a); }},
        {kReadInputRegisters, 9, 3, [](int a) { return peers::TestInputRegister(a); }},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE("function " + std::to_string(r.function) + " from " + std::to_string(r.first));
        // The result is dereferenced unchecked, so each row must be a request the builder accepts.
        const TBytes request = *BuildReadRequest(kModbusTestSlave, r.function, r.first, r.count);
        TReplyCheck check;
        const TBytes answer = Exchange(line, dev, request, check);
        EXPECT_FALSE(check.Alarm);
        std::vector<int> values;
        // A failed ASSERT leaves only this helper, which must therefore return void; the calling
        // test still goes on to close its line.
        ASSERT_TRUE(TakeReadValues(request, answer, values));
        ASSERT_EQ(values.size(), static_cast<std::size_t>(r.count));
        // For the row starting at 258, k = 0 compares with address 257 and k = 124 with address
        // 381.
        for (int k = 0; k < r.count; ++k) EXPECT_EQ(values[static_cast<std::size_t>(k)], r.expected(r.first - 1 + k)) << k;
    }

    // Returns a value, so it can only use EXPECT; a failed read is reported here and again by the
    // caller's comparison.
    auto readBack = [&](std::uint8_t function, int first, int count) {
        const TBytes request = *BuildReadRequest(kModbusTestSlave, function, first, count);
        TReplyCheck check;
        std::vector<int> values;
        EXPECT_TRUE(TakeReadValues(request, Exchange(line, dev, request, check), values));
        return values;
    };
    // One write of each kind: single coil, single register, several registers. They come after the
    // table of reads because coil 2 lies inside the first read, which expects the server's initial
    // pattern.
    const TBytes writes[] = {
        *BuildWriteCoil(kModbusTestSlave, 2, true),
        *BuildWriteRegister(kModbusTestSlave, 11, 0xBEEF),
        *BuildWriteRegisters(kModbusTestSlave, 21, {1, 2, 0xFFFF}),
    };
    for (const TBytes& w : writes) {
        TReplyCheck check;
        Exchange(line, dev, w, check);
        EXPECT_FALSE(check.Alarm) << Hex_dump(w);
    }
    // 0xBEEF and 0xFFFF have the top bit set, so a register wrongly taken as signed would show up
    // as a negative number.
    EXPECT_EQ(readBack(kReadCoils, 2, 1), std::vector<int>{1});
    EXPECT_EQ(readBack(kReadHoldingRegisters, 11, 1), std::vector<int>{0xBEEF});
    EXPECT_EQ(readBack(kReadHoldingRegisters, 21, 3), (std::vector<int>{1, 2, 0xFFFF}));

    // A register beyond the server's table: the slave's exception answer.
    const TBytes beyond = *BuildReadRequest(kModbusTestSlave, kReadHoldingRegisters, 60000, 2);
    TReplyCheck check;
    Exchange(line, dev, beyond, check);
    // The slave did answer, so the exchange is an alarm but not a general one. The error is text:
    // function 3 with the exception bit gives 3 + 128 = 131.
    EXPECT_TRUE(check.Alarm);
    EXPECT_FALSE(check.General_Alarm);
    EXPECT_EQ(check.Nomer_Error, "131");
}

TEST(ModbusPeerTest, LibmodbusServerAnswersOverModbusTcp) {
    peers::TModbusPeer server({});
    TTcpLine line(kModbusTcp, "127.0.0.1", server.Port());
    line.MBtimout = 60;
    line.Start();
    ReadsAndWritesAnswer(line);
    line.Close();
}

// The link is declared first and so destroyed last, after the line and the server that hold its
// two ends.
TEST(ModbusPeerTest, LibmodbusRtuSlaveAnswersOverAPseudoTerminalLink) {
    peers::TPtyLink link;
    peers::TModbusPeer server({.tcpPorts = 0, .rtuDevice = link.PathB()});
    TSerialLine line(link.PathA());
    line.MBtimout = 100;
    ReadsAndWritesAnswer(line);
    line.Close();
}

// The slave behind the bridge speaks plain RTU, so the socket has to carry RTU frames with their
// CRC, not Modbus TCP ones.
TEST(ModbusPeerTest, LibmodbusRtuSlaveAnswersRtuOverTcpThroughABridge) {
    peers::TTcpPtyBridge bridge;
    peers::TModbusPeer server({.tcpPorts = 0, .rtuDevice = bridge.SerialPath()});
    TTcpLine line(kRtuOverTcp, "127.0.0.1", bridge.Port());
    line.MBtimout = 100;
    line.ReadTimeoutMs = 2000;
    line.Start();
    ReadsAndWritesAnswer(line);
    line.Close();
}

// Gives the first executable match in PATH order, or an empty string when there is none.
std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

// Collects standard output only and ignores the exit status; a command whose error text matters
// has to redirect it itself.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    return out;
}

TEST(ModbusPeerTest, TsharkDecodesOurModbusTcpRequestsWithoutMalformedPackets) {
    const std::string tshark = FindProgram("tshark");
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed: capture check skipped";
    peers::TModbusPeer server({});
    const int port = server.Port();
    const fs::path pcap = fs::temp_directory_path() / ("tarvik_mbtcp_" + std::to_string(getpid()) + ".pcapng");
    // A leftover file would make capturing() true before the new capture has begun.
    fs::remove(pcap);
    TPeerProcess capture(tshark, {"-i", "lo", "-f", "tcp port " + std::to_string(port), "-w", pcap.string(), "-q",
                                  "-a", "duration:60"});
    // The capture writes the file's header once it captures, and then what it captured as it goes.
    const auto capturing = [&] { return fs::exists(pcap) && fs::file_size(pcap) > 0; };
    // Also ends when the capture exits early, for instance for lack of rights, instead of waiting
    // out the whole bound.
    peers::WaitUntil([&] { return capturing() || !capture.Running(); }, peers::kWaitBound, 50ms);
    if (!capturing()) GTEST_SKIP() << "tshark cannot capture on the loopback interface here";

    TTcpLine line(kModbusTcp, "127.0.0.1", port);
    line.MBtimout = 60;
    line.Start();
    ReadsAndWritesAnswer(line);
    line.Close();

    const std::string decode = tshark + " -r " + pcap.string() + " -d tcp.port==" + std::to_string(port) + ",mbtcp";
    std::string requests;
    // Each call decodes the growing file afresh and replaces requests. The destination port filter
    // drops the answers, leaving one line with a function code per request.
    const auto decoded = [&] {
        requests = RunCommand(decode + " -Y 'mbtcp && tcp.dstport==" + std::to_string(port) +
                              "' -T fields -e modbus.func_code 2>/dev/null");
        // ReadsAndWritesAnswer sends 6 reads, 3 writes, 3 reads back and 1 read beyond the table,
        // 13 in all; a change there must be repeated here and in the check below.
        return std::count(requests.begin(), requests.end(), '\n') >= 13;
    };
    peers::WaitUntil(decoded, peers::kWaitBound, 200ms);  // every request is in the file
    capture.Stop(SIGINT);
    // Decoded once more after the capture has stopped, so that the exact count below also sees a
    // request that came after the thirteenth.
    decoded();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 13) << requests;
    for (const char* code : {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "16\n"}) EXPECT_NE(requests.find(code), std::string::npos) << code;
    // Error output is kept, so a failing tshark makes the text non-empty and fails the test; grep
    // removes only the notice printed when running as root.
    const std::string bad = RunCommand(decode + " -Y '_ws.malformed || _ws.expert.severity >= 0x00800000' 2>&1 | grep -v '^Running as user'");
    EXPECT_EQ(bad, "") << bad;
    fs::remove(pcap);
}

}  // namespace
}  // namespace tarvik::modbus

// tarviksrv as a Modbus slave, driven by real masters on loopback: mbpoll (Modbus TCP, RTU on a
// pseudo-terminal, RTU over TCP through a pseudo-terminal relayed to the slave's socket) and
// libmodbus's client. Tags are internal tags bound to the map; values are set and read back
// through the operators' web server.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::e2e {
namespace {

struct TBound {
    const char* name;
    int typeReg;  // 0 coil, 1 discrete input, 4 register
    int address;
    int code;
};
// A 32-bit value takes two registers, so u32 at 12 also fills 13 and the next tag starts at 14.
// Registers 6 (discrete input) and 17 are left unbound on purpose of the reads and writes below
// that touch them.
constexpr TBound kTags[] = {
    {"coil5", 0, 5, 0}, {"di7", 1, 7, 0},  {"u16", 4, 10, 0}, {"s16", 4, 11, 1}, {"u32", 4, 12, 2},
    {"s32", 4, 14, 3},  {"off", 4, 16, 4}, {"f", 4, 20, 5},   {"fs", 4, 22, 6},
};
// Goes both into the project as the slave's address and into the masters' requests; the two must
// agree.
constexpr int kUnit = 1;

struct THome {
    std::filesystem::path dir;
    int webPort = 0, tcpPort = 0, rtuTcpPort = 0;
};

// Builds the project in this process's tag store and settings, writes it for the daemon to load,
// and picks new ports for each test. It returns void because the ASSERT at its end requires that.
void WriteSlaveHome(THome& h, const std::string& serial) {
    std::filesystem::remove_all(h.dir);
    std::filesystem::create_directories(h.dir);
    h.webPort = peers::FreeLoopbackPort();
    h.tcpPort = peers::FreeLoopbackPort();
    h.rtuTcpPort = peers::FreeLoopbackPort();
    core::Store().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    for (const TBound& b : kTags) {
        core::Tx2& t = core::Store().Tags[++core::Store().Total];
        t.perem = b.name;
        t.slot = core::kSlotInternal;
        t.Text = "0";
        t.MB_TypeReg = b.typeReg;
        t.MB_NomerReg = b.address;
        t.MB_Type4xxxx = b.code;
        t.Napravl_retrans_IEC_or_ModBus = 2;
    }
    ps.Main_web_enabled = true;
    ps.Main_web_port = h.webPort;
    ps.Slave_address = kUnit;
    ps.MB_TCP1_enabled = true;
    ps.MB_TCP1_port = h.tcpPort;
    ps.MB_TCP2_enabled = true;
    ps.MB_TCP2_port = h.rtuTcpPort;
    ps.MB_TCP2_rtu_framing = true;
    // An empty path leaves the serial line switched off.
    ps.MB_RTU1_enabled = !serial.empty();
    ps.MB_RTU1_port = serial;
    ps.MB_RTU1_speed = "19200";
    ps.MB_RTU1_parity = "N";
    const bool written = core::WriteProjectFileAt(h.dir / "main.gpr", false);
    // Both are emptied before the assertion, which returns from the function when the write has
    // failed.
    core::Store().Reset();
    ps.Reset();
    ASSERT_TRUE(written);
}

// The shell's exit status is 0 only when it finds the command.
bool HaveMbpoll() {
    return std::system("command -v mbpoll >/dev/null 2>&1") == 0;
}

// mbpoll's output for the arguments; values by reference, "[10]: \t123".
std::map<int, std::string> Mbpoll(const std::string& args) {
    // One poll (-1), addresses counted from 0 (-0) so that they equal those in kTags, and 2
    // seconds for an answer (-o 2). The outer timeout ends an mbpoll that hangs.
    const std::string cmd = "timeout 20 mbpoll -1 -0 -o 2 -a " + std::to_string(kUnit) + " " + args + " 2>&1";
    std::map<int, std::string> values;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return values;
    std::array<char, 512> line{};
    static const std::regex kValue(R"(^\[(\d+)\]:\s+(\S+))");
    while (std::fgets(line.data(), line.size(), p) != nullptr) {
        std::cmatch m;
        // Lines of any other form, error messages included, are passed over. A failed call thus
        // gives an empty map, and looking up an address in it gives "", which matches no expected
        // value.
        if (std::regex_search(line.data(), m, kValue)) values[std::stoi(m[1])] = m[2];
    }
    ::pclose(p);
    return values;
}

// Each test gets its own daemon on a fresh home folder. Values go in through the web server and
// are read by a Modbus master, or the other way round.
class ModbusSlaveDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveMbpoll())
            GTEST_SKIP() << "mbpoll is missing: install the Debian package mbpoll (scripts/install-deps.sh)";
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        home.dir = std::filesystem::temp_directory_path() / ("tarvik_mbslave_" + std::to_string(::getpid()));
        WriteSlaveHome(home, serial.SlavePath());
        daemon = std::make_unique<TDaemon>(TARVIKSRV_PATH, home.dir);
        ASSERT_TRUE(daemon->WaitFullStart());
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no daemon yet.
        if (daemon) {
            EXPECT_EQ(daemon->Stop(), 0);
        }
        std::filesystem::remove_all(home.dir);
    }
    std::string Tcp(const std::string& args) const {
        return "-m tcp -p " + std::to_string(home.tcpPort) + " " + args;
    }
    // A 200 answers the command only, so the texts are awaited as well before a master reads them.
    void Set(const std::map<std::string, std::string>& values) {
        for (const auto& [tag, v] : values) ASSERT_EQ(PostCommand(home.webPort, tag, v), 200) << tag;
        ASSERT_EQ(WaitForTexts(home.webPort, values, 10s), "");
    }

    // Declared before the daemon, so the line outlives it on destruction.
    peers::TPtyPair serial;  // the RTU slave's line; mbpoll opens the master side's twin
    THome home;
    std::unique_ptr<TDaemon> daemon;
};

TEST_F(ModbusSlaveDaemon, MbpollReadsEveryEncodingOverTcp) {
    Set({{"coil5", "1"},
         {"di7", "1"},
         {"u16", "65000"},
         {"s16", "-2"},
         {"u32", "70000"},
         {"s32", "-70000"},
         {"off", "-5"},
         {"f", "1.5"},
         {"fs", "-2.25"}});
    std::map<int, std::string> v;
    // Only this first read is repeated until it succeeds; the ones after it run once.
    ASSERT_TRUE(peers::WaitUntil([&] { return (v = Mbpoll(Tcp("-t 0 -r 5 127.0.0.1")))[5] == "1"; }));
    // Input 6 has no tag and must read 0 beside its bound neighbour.
    EXPECT_EQ(Mbpoll(Tcp("-t 1 -r 6 -c 2 127.0.0.1")), (std::map<int, std::string>{{6, "0"}, {7, "1"}}));
    EXPECT_EQ(Mbpoll(Tcp("-t 4 -r 10 -c 1 127.0.0.1"))[10], "65000");
    EXPECT_EQ(Mbpoll(Tcp("-t 3 -r 11 -c 1 127.0.0.1"))[11], "65534");  // FC 4 reads the same table, unsigned
    EXPECT_EQ(Mbpoll(Tcp("-t 4:int -r 12 -c 1 127.0.0.1"))[12], "70000");
    EXPECT_EQ(Mbpoll(Tcp("-t 4:int -r 14 -c 1 127.0.0.1"))[14], "-70000");
    // The "off" encoding adds 32768: -5 becomes 32763.
    EXPECT_EQ(Mbpoll(Tcp("-t 4 -r 16 -c 1 127.0.0.1"))[16], "32763");
    EXPECT_EQ(Mbpoll(Tcp("-t 4:float -r 20 -c 1 127.0.0.1"))[20], "1.5");
    // -2.25f = 0xC0100000 in B A D C order: 10 C0, 00 00.
    EXPECT_EQ(Mbpoll(Tcp("-t 4:hex -r 22 -c 2 127.0.0.1")),
              (std::map<int, std::string>{{22, "0x10C0"}, {23, "0x0000"}}));
}

TEST_F(ModbusSlaveDaemon, MbpollWritesReachTheTags) {
    Mbpoll(Tcp("-t 0 -r 5 127.0.0.1 1"));           // FC 5
    Mbpoll(Tcp("-t 4 -r 11 127.0.0.1 65529"));      // FC 6: -7 as a signed 16-bit tag
    Mbpoll(Tcp("-t 4:float -r 20 127.0.0.1 2.5"));  // FC 16, two registers
    // 32770 less 32768 gives 2. The 9 goes to register 17, which has no tag, and must not keep the
    // first value from arriving.
    Mbpoll(Tcp("-t 4 -r 16 127.0.0.1 32770 9"));    // FC 16 over "off" and the next register
    EXPECT_EQ(WaitForTexts(home.webPort, {{"coil5", "True"}, {"s16", "-7"}, {"f", "2.5"}, {"off", "2"}}, 10s),
              "");
}

TEST_F(ModbusSlaveDaemon, MbpollOverRtuOnAPseudoTerminal) {
    Set({{"u16", "1234"}});
    // mbpoll opens the slave side of a second pair relayed to the server's line.
    peers::TPtyPair master;
    // A byte written to this pipe tells the relay thread to end.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::thread relay([&] { peers::RelayBytes(serial.Master(), master.Master(), stop[0]); });
    const std::string rtu = "-m rtu -b 19200 -P none " + master.SlavePath();
    std::map<int, std::string> v;
    // EXPECT, not ASSERT, while the relay runs: an early return would destroy a thread not yet
    // joined, and that terminates the process.
    EXPECT_TRUE(peers::WaitUntil([&] { return (v = Mbpoll("-t 4 -r 10 " + rtu))[10] == "1234"; }));
    // 65527 is 65536 - 9, so the signed tag shows -9.
    Mbpoll("-t 4 -r 11 " + rtu + " 65527");
    Mbpoll("-t 0 -r 5 " + rtu + " 1");
    EXPECT_EQ(WaitForTexts(home.webPort, {{"s16", "-9"}, {"coil5", "True"}}, 10s), "");
    [[maybe_unused]] const auto n = ::write(stop[1], "x", 1);
    // The thread still uses the descriptors, so they are closed only after the join.
    relay.join();
    ::close(stop[0]);
    ::close(stop[1]);
}

TEST_F(ModbusSlaveDaemon, MbpollOverRtuFramingOnTcp) {
    Set({{"u16", "4321"}});
    // A converter: mbpoll speaks RTU on a pseudo-terminal whose bytes travel over TCP to slave 2.
    peers::TPtyPair line;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(home.rtuTcpPort));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // The relay joins the pseudo-terminal's master side to the socket, so the RTU frames reach the
    // slave unchanged, without a Modbus TCP header.
    std::thread relay([&] { peers::RelayBytes(line.Master(), fd, stop[0]); });
    const std::string rtu = "-m rtu -b 19200 -P none " + line.SlavePath();
    std::map<int, std::string> v;
    EXPECT_TRUE(peers::WaitUntil([&] { return (v = Mbpoll("-t 4 -r 10 " + rtu))[10] == "4321"; }));
    // 65533 is 65536 - 3, read back as -3.
    Mbpoll("-t 4 -r 11 " + rtu + " 65533");
    EXPECT_EQ(WaitForTexts(home.webPort, {{"s16", "-3"}}, 10s), "");
    [[maybe_unused]] const auto n = ::write(stop[1], "x", 1);
    relay.join();
    ::close(fd);
    ::close(stop[0]);
    ::close(stop[1]);
}

TEST_F(ModbusSlaveDaemon, LibmodbusGetsTheExceptionPastTheTableEndAndGoesOn) {
    Set({{"u16", "77"}});
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", home.tcpPort);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, kUnit);
    ASSERT_EQ(modbus_connect(ctx), 0);
    std::uint16_t regs[4] = {};
    // Four registers from 65534 would end at 65537, past the last address 65535. libmodbus reports
    // the slave's exception as -1 with errno EMBXILADD, illegal data address.
    EXPECT_EQ(modbus_read_registers(ctx, 65534, 4, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
    std::uint8_t bits[4] = {};
    // Coils 65533 to 65536: here just the last one is past the end, and the whole request is still
    // refused.
    EXPECT_EQ(modbus_read_bits(ctx, 65533, 4, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // The same connection must go on serving after two exceptions; the result 1 is the number of
    // registers read.
    EXPECT_EQ(modbus_read_registers(ctx, 10, 1, regs), 1);
    EXPECT_EQ(regs[0], 77);
    modbus_close(ctx);
    modbus_free(ctx);
}

}  // namespace
}  // namespace tarvik::e2e

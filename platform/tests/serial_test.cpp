#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/home.h"
#include "tests/peers/wait.h"

namespace tarvik::plat {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SerialNameTest : public testing::Test {
  protected:
    void SetUp() override {
        savedHome_ = HomeDir();
        home_ = fs::temp_directory_path() / ("tarvik_serial_" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        SetHomeDir(home_);
    }
    void TearDown() override {
        SetHomeDir(savedHome_);
        fs::remove_all(home_);
    }
    fs::path savedHome_;
    fs::path home_;
};

TEST_F(SerialNameTest, ComNamesMapThroughPlatformIniAndPathsStayAsTheyAre) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case plain[] = {
        {"COM1", "/dev/ttyS0"},          {"\\\\.\\COM3", "/dev/ttyS2"}, {"com12", "/dev/ttyS11"},
        {"/dev/ttyUSB4", "/dev/ttyUSB4"}, {"/tmp/my port", "/tmp/my port"},
        {"Com3:", "Com3:"},  // not a port name: the device list maps it first
        {"COM0", "COM0"},     {"COM", "COM"}, {"COMX", "COMX"},
    };
    for (const Case& c : plain) EXPECT_EQ(SerialDevicePath(c.name), c.expected) << c.name;

    std::ofstream(home_ / "platform.ini") << "[Ports]\r\ncom3 = /dev/ttyUSB0\r\nCOM4=\r\n";
    EXPECT_EQ(SerialDevicePath("\\\\.\\COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath("COM4"), "/dev/ttyS3");  // an empty key keeps the default
    EXPECT_EQ(SerialDevicePath("/dev/ttyS7"), "/dev/ttyS7");
}

TEST(SerialSettingsTest, SettingsTextsParseWithAndWithoutBlanks) {
    struct Case {
        const char* text;
        bool ok;
        int baud;
        char parity;
        int data;
        int stop;
    };
    const Case cases[] = {
        {"baud=9600parity=Ndata=8stop=1", true, 9600, 'N', 8, 1},
        {"baud=19200 parity=e data=7 stop=2", true, 19200, 'E', 7, 2},
        {"BAUD=115200PARITY=Odata=8stop=1.5", true, 115200, 'O', 8, 2},
        {"baud=4800parity=M", true, 4800, 'M', 8, 1},
        {"", true, 9600, 'N', 8, 1},
        {"baud=parity=N", false, 0, 0, 0, 0},
        {"baud=9600parity=X", false, 0, 0, 0, 0},
        {"baud=9600data=9", false, 0, 0, 0, 0},
        {"baud=9600stop=3", false, 0, 0, 0, 0},
        {"speed=9600", false, 0, 0, 0, 0},
        {"baud=99999999999", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TSerialSettings s;
        ASSERT_EQ(ParseSerialSettings(c.text, s), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.Baud, c.baud) << c.text;
        EXPECT_EQ(s.Parity, c.parity) << c.text;
        EXPECT_EQ(s.DataBits, c.data) << c.text;
        EXPECT_EQ(s.StopBits, c.stop) << c.text;
    }
}

// A pseudo-terminal: the port under test opens the slave path, the test talks on the master.
class SerialPtyTest : public testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        path_ = name;
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }
    int master_ = -1, slave_ = -1;
    std::string path_;
};

TEST_F(SerialPtyTest, WritesAndReadsBytesWithSettingsApplied) {
    TSerialPort port;
    ASSERT_TRUE(port.Open(path_));
    TSerialSettings s;
    ASSERT_TRUE(ParseSerialSettings("baud=19200parity=Edata=8stop=2", s));
    EXPECT_TRUE(port.Apply(s));
    port.SetTimeouts({0, 0, 2000, 0, 1000});

    const std::uint8_t out[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    ASSERT_EQ(port.Write(out, sizeof out), sizeof out);
    std::uint8_t got[16] = {};
    ssize_t n = 0;
    for (int i = 0; i < 100 && n < 8; ++i) {
        const ssize_t r = ::read(master_, got + n, sizeof got - static_cast<std::size_t>(n));
        if (r > 0) n += r;
    }
    ASSERT_EQ(n, 8);
    EXPECT_EQ(0, memcmp(got, out, 8));

    ASSERT_EQ(::write(master_, "\x01\x02\x03", 3), 3);
    std::uint8_t in[4] = {};
    EXPECT_EQ(port.Read(in, sizeof in - 1), 3u);  // all asked bytes came: no wait for the time-out
    EXPECT_EQ(in[2], 0x03);
}

TEST_F(SerialPtyTest, RatesOutsideTheStandardTableAreAppliedAsCustomRates) {
    TSerialPort port;
    ASSERT_TRUE(port.Open(path_));
    for (int baud : {14400, 28800, 56000, 128000, 256000, 12345, 300, 115200}) {
        TSerialSettings s;
        s.Baud = baud;
        EXPECT_TRUE(port.Apply(s)) << baud << ": " << port.Error();
    }
    TSerialSettings bad;
    bad.Baud = 0;
    EXPECT_FALSE(port.Apply(bad));
    EXPECT_FALSE(port.Error().empty());
}

TEST_F(SerialPtyTest, APortIsOpenedByOneUserAtATime) {
    TSerialPort first;
    ASSERT_TRUE(first.Open(path_)) << first.Error();
    TSerialPort second;
    EXPECT_FALSE(second.Open(path_));
    EXPECT_NE(second.Error().find("занят"), std::string::npos) << second.Error();
    first.Close();
    EXPECT_TRUE(second.Open(path_)) << second.Error();  // free again once closed
}

TEST_F(SerialPtyTest, ReadEndsOnTotalAndIntervalTimeouts) {
    TSerialPort port;
    ASSERT_TRUE(port.Open(path_));
    std::uint8_t buf[64];

    port.SetTimeouts({0, 0, 150, 0, 0});
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));

    // Three bytes, a pause longer than the interval time-out, two more: the read takes three.
    port.SetTimeouts({50, 0, 5000, 0, 0});
    std::thread peer([this] {
        (void)::write(master_, "abc", 3);
        // The pause begins once the read has taken them, however late the read began.
        tarvik::peers::WaitUntil([this] {
            pollfd p{slave_, POLLIN, 0};
            return ::poll(&p, 1, 0) == 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)::write(master_, "de", 2);
    });
    start = Clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf), 3u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    peer.join();
    ASSERT_TRUE(tarvik::peers::WaitReadable(slave_));  // "de" reached the line
    port.PurgeInput();
    port.SetTimeouts({0, 0, 100, 0, 0});
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);  // "de" was dropped
}

TEST_F(SerialNameTest, OnlySerialDevicesAreOpened) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const fs::path link = home_ / "line";
    fs::create_symlink(name, link);
    std::ofstream(home_ / "plain.txt") << "x";
    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {name, true},                        // a pseudo-terminal
        {"/dev/null", false},                // a character device that is no serial line
        {"/dev/zero", false},
        {(home_ / "plain.txt").string(), false},  // a plain file
        {home_.string(), false},                  // a folder
        {link.string(), true},                    // a link to a serial device
        {"/dev/tty/../null", false},               // a way out of /dev/tty*
    };
    for (const Case& c : cases) {
        TSerialPort port;
        EXPECT_EQ(port.Open(c.path), c.opens) << c.path << ": " << port.Error();
        if (!c.opens) {
            EXPECT_FALSE(port.Error().empty()) << c.path;
        }
    }
    // A device that platform.ini lists in [ports] passes the check wherever it lies (/dev/null
    // then fails as no terminal).
    std::ofstream(home_ / "platform.ini") << "[ports]\r\nCOM7=/dev/null\r\n";
    TSerialPort listed;
    EXPECT_FALSE(listed.Open("/dev/null"));
    EXPECT_EQ(listed.Error().find("это не последовательный порт"), std::string::npos) << listed.Error();
    ::close(master);
    ::close(slave);
}

TEST(SerialPortTest, OpenFailsOnMissingDevice) {
    TSerialPort port;
    EXPECT_FALSE(port.Open("/dev/tarvik-no-such-port"));
    EXPECT_FALSE(port.IsOpen());
    std::uint8_t b = 0;
    EXPECT_EQ(port.Write(&b, 1), 0u);
    EXPECT_EQ(port.Read(&b, 1), 0u);
}

}  // namespace
}  // namespace tarvik::plat

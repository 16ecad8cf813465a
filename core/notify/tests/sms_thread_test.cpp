// The SMS thread against a fake GSM modem on a pseudo-terminal: the modem sees the AT dialogue
// byte for byte, the port settings are applied at every open, and every failure is logged with
// the modem's answer.
#include "core/notify/sms_thread.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/fake_modem.h"
#include "tests/peers/wait.h"

namespace tarvik::core {
namespace {

namespace fs = std::filesystem;

using peers::TFakeModem;

class SmsThreadTest : public ::testing::Test {
  protected:
    SmsThreadTest() {
        fs::create_directories(home_);
        plat::SetHomeDir(home_);
    }
    ~SmsThreadTest() override {
        StopSmsThread();
        plat::SetHomeDir(savedHome_);
        fs::remove_all(home_);
    }
    static TSmsSettings Settings(const std::string& port) {
        TSmsSettings s;
        s.enabled = true;
        s.port = port;
        s.speed = 9600;
        s.timeout = 300;
        return s;
    }
    std::string Log() const {
        std::ifstream in(home_ / kSmsLogFile, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return rtl::AnsiToUtf8(s.str());
    }
    fs::path home_ = fs::temp_directory_path() / ("tarvik_sms_" + std::to_string(::getpid()));
    fs::path savedHome_ = plat::HomeDir();
};

TEST_F(SmsThreadTest, ModemSeesThePduDialogueAndEveryOpenGetsTheSettings) {
    TFakeModem modem;
    StartSmsThread(Settings(modem.Path()));
    ASSERT_TRUE(peers::WaitUntil([&] { return QueueSmsMessage("79001234567", "Hi"); }));
    ASSERT_TRUE(peers::WaitUntil([&] { return modem.Messages() == 1; }));
    EXPECT_EQ(modem.Seen(), "AT+CMGF=0\r\nAT+CMGS=18\r\n0011000B919700214365F70008C10400480069\r\n\x1A");

    // Another program leaves the line at another speed: the next message sets it again.
    termios tio{};
    ASSERT_EQ(::tcgetattr(modem.Slave(), &tio), 0);
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);
    ASSERT_EQ(::tcsetattr(modem.Slave(), TCSANOW, &tio), 0);
    ASSERT_TRUE(QueueSmsMessage("79001234567", "Привет"));
    ASSERT_TRUE(peers::WaitUntil([&] { return modem.Messages() == 2; }));
    EXPECT_EQ(modem.Speeds(), "9600 9600 9600 9600 9600 9600 ");
    EXPECT_EQ(Log(), "");
}

TEST_F(SmsThreadTest, ModeSwitchGoesFirstWhenSet) {
    TFakeModem modem;
    TSmsSettings s = Settings(modem.Path());
    s.change_mode = true;
    StartSmsThread(s);
    ASSERT_TRUE(peers::WaitUntil([&] { return QueueSmsMessage("12", ""); }));
    ASSERT_TRUE(peers::WaitUntil([&] { return modem.Messages() == 1; }));
    EXPECT_EQ(modem.Seen(), "AT+CMGF=1\r\nAT+CMGF=0\r\nAT+CMGS=9\r\n0011000291210008C100\r\n\x1A");
}

TEST_F(SmsThreadTest, FailuresAreLoggedWithTheModemsAnswer) {
    {
        TFakeModem modem("AT+CMGS=");
        StartSmsThread(Settings(modem.Path()));
        ASSERT_TRUE(peers::WaitUntil([&] { return QueueSmsMessage("79001234567", "Hi"); }));
        ASSERT_TRUE(peers::WaitUntil([&] { return Log().find("ERROR") != std::string::npos; }));
        EXPECT_NE(Log().find("Ошибка отправки SMS на 79001234567: модем не ждёт PDU после AT+CMGS=18"), std::string::npos)
            << Log();
        EXPECT_EQ(modem.Messages(), 0u);  // the PDU was not sent
        StopSmsThread();
    }
    // A port that does not open.
    StartSmsThread(Settings((home_ / "no_such_port").string()));
    ASSERT_TRUE(peers::WaitUntil([&] { return QueueSmsMessage("79001234567", "Hi"); }));
    ASSERT_TRUE(peers::WaitUntil([&] { return Log().find("не открыт") != std::string::npos; }));
    // A number without digits is refused at once.
    EXPECT_FALSE(QueueSmsMessage("+", "Hi"));
    EXPECT_NE(Log().find("неверный номер телефона"), std::string::npos);
}

TEST_F(SmsThreadTest, QueueRefusesWhileSmsIsOffOrTheThreadDoesNotRun) {
    EXPECT_FALSE(QueueSmsMessage("79001234567", "Hi"));  // never started
    TSmsSettings off = Settings("/dev/null");
    off.enabled = false;
    StartSmsThread(off);
    EXPECT_FALSE(QueueSmsMessage("79001234567", "Hi"));
    TFakeModem modem;
    StartSmsThread(Settings(modem.Path()));
    ASSERT_TRUE(peers::WaitUntil([&] { return QueueSmsMessage("79001234567", "Hi"); }));
    StopSmsThread();
    EXPECT_FALSE(QueueSmsMessage("79001234567", "Hi"));
}

}  // namespace
}  // namespace tarvik::core

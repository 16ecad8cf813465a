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
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::core {
namespace {

namespace fs = std::filesystem;

// A modem that answers each command line, and the message after its Ctrl-Z.
class TFakeModem {
  public:
    // `failOn`: a command (such as "AT+CMGS=") that gets "ERROR" instead of its answer.
    explicit TFakeModem(std::string failOn = {}) : failOn_(std::move(failOn)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TFakeModem() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Path() const { return pty_.SlavePath(); }
    int Slave() const { return pty_.Slave(); }
    std::string Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t Messages() const { return messages_.load(); }
    // The line speed each command found set.
    std::string Speeds() const {
        std::lock_guard lock(mutex_);
        return speeds_;
    }

  private:
    void Run() {
        std::string line;
        while (!stop_) {
            const std::string got = pty_.ReadMaster(1, 20);
            if (got.empty()) continue;
            {
                std::lock_guard lock(mutex_);
                seen_ += got;
            }
            line += got;
            if (line.back() == '\x1A') {
                line.clear();
                ++messages_;
                Answer("\r\n+CMGS: 7\r\n\r\nOK\r\n");
            } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                const std::string command = line.substr(0, line.size() - 2);
                line.clear();
                termios tio{};
                ::tcgetattr(pty_.Slave(), &tio);
                {
                    std::lock_guard lock(mutex_);
                    speeds_ += std::to_string(cfgetospeed(&tio) == B9600 ? 9600 : 0) + " ";
                }
                if (command.rfind("AT", 0) != 0) continue;  // the PDU: the message follows Ctrl-Z
                if (!failOn_.empty() && command.rfind(failOn_, 0) == 0)
                    Answer("\r\nERROR\r\n");
                else if (command.rfind("AT+CMGS=", 0) == 0)
                    Answer("\r\n> ");
                else
                    Answer("\r\nOK\r\n");
            }
        }
    }
    void Answer(const std::string& text) { pty_.WriteMaster(text.data(), text.size()); }

    peers::TPtyPair pty_;
    std::string failOn_;
    mutable std::mutex mutex_;
    std::string seen_, speeds_;
    std::atomic<std::size_t> messages_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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

// The modem dialogue over a scripted port: the commands written, the dial attempts, the hang-up
// rule on the whole time since the last good answer.
#include "modbus/gsm_modem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "modbus/gsm_packet.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {
namespace {

// Answers each command by a rule; records what was written, "|" after each write.
class TScriptedPort final : public TGsmPort {
  public:
    explicit TScriptedPort(std::function<std::string(const std::string&)> rule) : rule_(std::move(rule)) {}
    void Write(const std::string& bytes) override {
        written += bytes + "|";
        pending_ += rule_(bytes);
    }
    std::string Read(std::size_t) override { return std::exchange(pending_, std::string()); }
    std::string written;

  private:
    std::function<std::string(const std::string&)> rule_;
    std::string pending_;
};

struct GsmModemTest : ::testing::Test {
    TModbusTables t;
    int slept = 0;  // ms asked for
    GsmModemTest() {
        t.Opros_is_Work = true;
        t.Kol_GSMmodem = 1;
        t.Kol_AT_komandy = 2;
        t.AT_komandy[1] = "ATE0";
        t.AT_komandy[2] = "AT+CBST=";
        TGSMmodem& m = Modem();
        m.NomerTelefona = "79001234567";
        m.TypeGSMmodem = kGsmTypeOther;
    }
    TGSMmodem& Modem() { return t.Spisok_GSMmodem[1]; }
    TGsmCall Call(TGsmPort& port) {
        return TGsmCall{t, 1, 3, port, [] { return true; }, [this](int ms) {
                            slept += ms;
                            return true;
                        }, "", {}};
    }
};

std::string Ok(const std::string&) { return "\r\nOK\r\n"; }

TEST_F(GsmModemTest, DialWritesTheSetUpAndConnects) {
    TScriptedPort port([](const std::string& c) { return c.rfind("ATD", 0) == 0 ? "\r\nCONNECT 9600\r\n" : Ok(c); });
    TGsmCall call = Call(port);
    EXPECT_TRUE(Dial_GSM_modem(call));
    // An empty set-up string goes as 7,0,1 and stays so; the other modem gets the set-up bytes unframed.
    EXPECT_EQ(port.written, "AT\r|ATE0\r|AT+CBST=7,0,1\r|ATD79001234567\r|" + std::string("\x00\x10\x26\x04", 4) + "|");
    EXPECT_EQ(Modem().Stroka_inicializacii, "7,0,1");
    EXPECT_TRUE(Modem().Connected);
    EXPECT_EQ(Modem().Errors, "Соединение прошло удачно! \r\nCONNECT 9600\r\n");
    // Already connected: nothing more is done.
    EXPECT_FALSE(Dial_GSM_modem(call));
}

TEST_F(GsmModemTest, DialAttemptsAreTheRepeatCountPlusOne) {
    for (const int repeats : {0, 2, -1}) {
        Modem() = TGSMmodem{};
        Modem().NomerTelefona = "1";
        Modem().TypeGSMmodem = kGsmTypeOther;
        Modem().count_povtor_nabor = repeats;
        int dials = 0;
        TScriptedPort port([&](const std::string& c) {
            if (c.rfind("ATD", 0) != 0) return Ok(c);
            ++dials;
            return std::string("\r\nNO CARRIER\r\n");
        });
        TGsmCall call = Call(port);
        EXPECT_FALSE(Dial_GSM_modem(call));
        EXPECT_EQ(dials, repeats < 0 ? 0 : repeats + 1) << repeats;
        EXPECT_FALSE(Modem().Connected);
    }
}

// The pauses between dial attempts and between collections are as long as the settings say,
// however large a value the file holds (seconds and minutes counted without overflow).
TEST_F(GsmModemTest, LargePausesAreWaitedInFull) {
    std::int64_t asked = 0;  // ms of the pauses asked for
    TScriptedPort port([](const std::string& c) { return c.rfind("ATD", 0) == 0 ? "\r\nNO CARRIER\r\n" : Ok(c); });
    TGsmCall call = Call(port);
    call.Sleep = [&](int ms) {
        asked += ms;
        return true;
    };
    Modem().count_povtor_nabor = 1;
    Modem().Interval_megdu_popitkami = 3000000;  // 3e9 ms: past the range of a 32-bit count of ms
    EXPECT_FALSE(Dial_GSM_modem(call));
    EXPECT_GE(asked, std::int64_t{2} * 3000000 * 1000);  // after each of the two attempts

    asked = 0;
    Modem().Interval_megdu_sborom_dannih = 40000000;  // minutes: past the range as seconds
    int steps = 0;
    call.Sleep = [&](int ms) {
        asked += ms;
        return ++steps < 3000000;  // polling stops after a while
    };
    Wait_GSM_collection_interval(call);
    EXPECT_EQ(steps, 3000000);
}

// A modem that says nothing after the dial command: the wait ends once 40 s have passed since
// the command, whatever the clock's seconds field shows.
TEST_F(GsmModemTest, DialWaitEndsAfterFortySecondsInAll) {
    int readsAfterDial = 0;
    bool dialled = false;
    class TSilentAfterDial final : public TGsmPort {
      public:
        TSilentAfterDial(bool& dialled, int& reads) : dialled_(dialled), reads_(reads) {}
        void Write(const std::string& bytes) override {
            after_ = dialled_;  // a write after the dial command ends the wait being counted
            dialled_ = dialled_ || bytes.rfind("ATD", 0) == 0;
            pending_ = dialled_ ? "" : "\r\nOK\r\n";
        }
        std::string Read(std::size_t) override {
            if (dialled_ && !after_) ++reads_;
            return std::exchange(pending_, std::string());
        }

      private:
        bool& dialled_;
        int& reads_;
        bool after_ = false;
        std::string pending_;
    } port(dialled, readsAfterDial);
    // The clock starts at 50 s past a minute and moves a second with every look at it.
    auto now = std::chrono::steady_clock::time_point() + std::chrono::seconds(50);
    TGsmCall call = Call(port);
    call.Clock = [&] { return now += std::chrono::seconds(1); };
    EXPECT_FALSE(Dial_GSM_modem(call));
    EXPECT_GE(readsAfterDial, 40);
    EXPECT_LE(readsAfterDial, 42);
    EXPECT_EQ(Modem().Errors, "GSM-модем не ответил на команду набора номера");
}

TEST_F(GsmModemTest, HangUpFollowsTheWholeTimeSinceTheLastGoodAnswer) {
    struct Case {
        bool disconnectAfterPoll;
        double idleSeconds;
        bool hangsUp;
    };
    // An hour and a half minute: the minutes field of the elapsed time is 0, the whole time is not.
    const Case cases[] = {{false, 30, false}, {false, 119, false}, {false, 121, true}, {false, 3630, true}, {true, 1, true}};
    for (const Case& c : cases) {
        Modem().Connected = true;
        Modem().Disconnect_after_opros = c.disconnectAfterPoll;
        Modem().Last_Time_otvet_OK = rtl::Now() - c.idleSeconds / 86400.0;
        TScriptedPort port(Ok);
        TGsmCall call = Call(port);
        Wait_GSM_collection_interval(call);
        EXPECT_EQ(port.written == "+++|ATH\r|", c.hangsUp) << c.idleSeconds << ": " << port.written;
        EXPECT_EQ(Modem().Connected, !c.hangsUp) << c.idleSeconds;
        if (c.hangsUp) {
            EXPECT_EQ(Modem().Errors, "Успешное завершение сеанса связи");
        }
    }
}

// With the exchange log on, every write and read goes to ThreadGSM<thread>.txt in the home
// folder, whatever the process's current folder.
TEST_F(GsmModemTest, ExchangeLogIsInTheHomeFolder) {
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_gsm_modem_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "elsewhere");
    const auto savedHome = plat::HomeDir();
    const auto savedCwd = std::filesystem::current_path();
    plat::SetHomeDir(home);
    std::filesystem::current_path(home / "elsewhere");
    t.Save_Obmen_v_File = true;
    TScriptedPort port(Ok);
    TGsmCall call = Call(port);
    Modem().Connected = true;
    Modem().Disconnect_after_opros = true;
    Wait_GSM_collection_interval(call);
    std::filesystem::current_path(savedCwd);
    plat::SetHomeDir(savedHome);
    std::ifstream in(home / "ThreadGSM3.txt", std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find(" -> +++"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find(" <- "), std::string::npos) << log.str();
    EXPECT_FALSE(std::filesystem::exists(home / "elsewhere" / "ThreadGSM3.txt"));
    std::filesystem::remove_all(home);
}

TEST_F(GsmModemTest, StoppedPollingEndsEveryStep) {
    TScriptedPort port(Ok);
    TGsmCall call = Call(port);
    t.Opros_is_Work = false;
    EXPECT_FALSE(Dial_GSM_modem(call));
    EXPECT_FALSE(Hangup_GSM_modem(call));
    EXPECT_EQ(port.written, "");
    t.Opros_is_Work = true;
    Modem().Interval_megdu_sborom_dannih = 10;
    Modem().Disconnect_after_opros = false;
    Modem().Last_Time_otvet_OK = rtl::Now();
    int calls = 0;
    call.Sleep = [&](int) { return ++calls < 3; };
    Wait_GSM_collection_interval(call);
    EXPECT_EQ(calls, 3);  // the ten minutes end at the first cut-short sleep
}

}  // namespace
}  // namespace tarvik::modbus

// tarviksrv with DWScript scripts on a home folder of its own, under a Russian locale, beside a
// device polled from the libmodbus test server: a tag variable that rises once a second, a
// per-tag script that copies its four parameters into tags and writes the polled tag in vain, a
// broken script in the set-up log, a script with a hint only that runs per tag but not each
// second, an endless per-tag script cut by its limit, and an INI file written at start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "tests/e2e/modbus_project.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/modbus_peer.h"

namespace tarvik::e2e {
namespace {

using namespace std::chrono_literals;

const TTagCase kPolled[] = {
    {.name = "r", .kind = modbus::kHoldingRegisters, .reg = 1, .type = kUint16, .words = {1234}, .text = "1234"},
};

struct TScriptSpec {
    const char* name;
    int mode;
    const char* text;
};

const TScriptSpec kScripts[] = {
    {"rise", 0, "x := x + 1;"},
    {"params", 1,
     "p0 := StrToFloatDef(ParamStr(0), -1);\n"
     "if ParamStr(1) = 'T1' then p1 := 1;\n"
     "if ParamStr(2) = 'Температура' then p2 := 1;\n"
     "p3 := StrToInt(ParamStr(3));\n"
     "PLC_r := 99;"},
    {"broken", 0, "x := ;"},
    {"hinted", 0, "var unused: Integer;\nhits := hits + 1;"},
    {"loop", 1, "while True do ;"},
    {"ini", 2, "WriteFloatToIniFile('script.ini', 'S', 'F', 2.5);"},
};

class DwsDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_ = std::make_unique<peers::TModbusPeer>(peers::TModbusPeerOptions{.image = ImageOf(kPolled)});
        webPort_ = FreeLoopbackPort();
        ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
    }
    void TearDown() override {
        daemon_.reset();
        ::unsetenv("LC_ALL");
    }

    // The device's home, then main.gpr read back with the internal tags and the scripts added.
    void WriteProject() {
        WriteHome(home_, {.devices = {{.name = "PLC", .protocol = 1, .tcpPort = peer_->Port(), .tags = kPolled}},
                          .webPort = webPort_});
        ASSERT_TRUE(core::ReadProjectFileAt(home_ / "main.gpr", false).complete);
        core::TStore& store = core::Store();
        for (const char* name : {"x", "T1", "p0", "p1", "p2", "p3", "Hcmd", "hits", "L"}) {
            core::Tx2& t = store.Tags[++store.Total];
            t.perem = name;
            t.slot = core::kSlotInternal;
            t.analog_perem = true;
            t.Text = "0";
        }
        core::Tx2* t1 = store.TagAt(store.Total - 7);
        t1->Script = "params";
        t1->Rus_name = "Температура";
        t1->importance = 2;
        store.TagAt(store.Total - 2)->Script = "hinted";
        store.TagAt(store.Total)->Script = "loop";
        store.Dws_scripts.resize(1);
        for (const TScriptSpec& s : kScripts) {
            core::TUser_scripts e;
            e.Name_s = s.name;
            e.Sposob_zapusk = s.mode;
            e.Enable_s = 1;
            e.str_sc = {s.text};
            store.Dws_scripts.push_back(e);
        }
        store.Dws_script_count = static_cast<std::int32_t>(store.Dws_scripts.size()) - 1;
        core::ProjectSettings().Main_web_enabled = true;
        core::ProjectSettings().Main_web_port = webPort_;
        core::ProjectSettings().Diag_web_port = FreeLoopbackPort();
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        store.Reset();
        core::ProjectSettings().Reset();
        ASSERT_TRUE(written);
        std::ofstream(home_ / "platform.ini", std::ios::binary) << "[scripts]\r\nrun_limit_ms=1000\r\n";
    }

    double Value(const std::string& tag) const {
        const auto texts = GetTagTexts(webPort_, {tag});
        const auto it = texts.find(tag);
        double v = -1;
        if (it == texts.end() || !rtl::TryStrToFloat(it->second, v)) return -1;
        return v;
    }
    std::string Log(const std::string& name) const { return rtl::AnsiToUtf8(ReadFileBytes(home_ / name)); }

    const TTestHome home_{"dws"};  // first member: outlives the server in it
    int webPort_ = 0;
    std::unique_ptr<peers::TModbusPeer> peer_;
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(DwsDaemonTest, ScriptsDriveInternalTagsOnly) {
    WriteProject();
    if (HasFatalFailure()) return;
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");

    // A mode-0 "x := x + 1;" makes x rise.
    const double from = Value("x");
    EXPECT_TRUE(peers::WaitUntil([&] { return Value("x") >= from + 3; }, 30s, 100ms)) << Value("x");
    EXPECT_TRUE(peers::WaitUntil([&] { return Value("PLC_r") == 1234; }, 10s, 50ms)) << Value("PLC_r");

    // A command to T1 runs its script with the value, name, display name and importance.
    ASSERT_EQ(PostCommand(webPort_, "T1", "42.5"), 200);
    EXPECT_TRUE(peers::WaitUntil([&] { return Value("p3") == 2; }, 10s, 50ms)) << Value("p3");
    EXPECT_EQ(Value("p0"), 42.5);
    EXPECT_EQ(Value("p1"), 1);
    EXPECT_EQ(Value("p2"), 1);
    // Its assignment to the polled tag changed nothing.
    EXPECT_EQ(Value("PLC_r"), 1234);

    // The hint-only script runs per tag, but not each second.
    ASSERT_EQ(PostCommand(webPort_, "Hcmd", "1"), 200);
    EXPECT_TRUE(peers::WaitUntil([&] { return Value("hits") == 1; }, 10s, 50ms)) << Value("hits");
    const double x0 = Value("x");
    ASSERT_TRUE(peers::WaitUntil([&] { return Value("x") >= x0 + 2; }, 30s, 100ms));
    EXPECT_EQ(Value("hits"), 1);

    // An endless per-tag script ends at its limit; the command comes back.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(PostCommand(webPort_, "L", "1"), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_TRUE(peers::WaitUntil(
        [&] { return Log("log_script.txt").find("Скрипт loop (DWScript") != std::string::npos; }, 10s, 50ms))
        << Log("log_script.txt");

    const std::string setUp = Log("log_scripts.txt");
    EXPECT_NE(setUp.find("Error in Script broken\r\nError 1:6:"), std::string::npos) << setUp;
    EXPECT_NE(setUp.find("Error in Script hinted\r\nHint 1:5:"), std::string::npos) << setUp;
    EXPECT_NE(ReadFileBytes(home_ / "script.ini").find("F=2.5\r\n"), std::string::npos);

    EXPECT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e

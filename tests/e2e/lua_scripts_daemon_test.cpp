// tarviksrv with Lua scripts on a home folder of its own: a tag that rises once a second, a
// script at start, a per-tag script run by an operator's command, an own-thread script that runs
// once; then the same beside scripts that never end, which their limits and the stop cut short,
// and one that allocates without end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/free_port.h"

namespace tarvik::e2e {
namespace {

struct TScriptSpec {
    const char* name;
    int mode;
    const char* text;
};

class LuaDaemonTest : public ::testing::Test {
  protected:
    // main.gpr with internal analogue tags (T1 names the script "copy", L names "tagloop") and
    // the scripts; platform.ini with the run limit and a memory cap small enough for a script
    // that allocates without end to meet it well within its time limit, also on a busy machine.
    void WriteHome(const std::vector<TScriptSpec>& scripts, int runLimitMs) {
        core::TStore& store = core::Store();
        store.Reset();
        core::ProjectSettings().Reset();
        for (const char* name : {"x", "y", "z", "T1", "T1copy", "L"}) {
            core::Tx2& t = store.Tags[++store.Total];
            t.perem = name;
            t.slot = core::kSlotInternal;
            t.analog_perem = true;
            t.Text = "???";
            if (std::string(name) == "T1") t.Script = "copy";
            if (std::string(name) == "L") t.Script = "tagloop";
        }
        store.Lua_scripts.resize(1);
        for (const TScriptSpec& s : scripts) {
            core::TLUA_scripts e;
            e.Name_s = s.name;
            e.Sposob_zapusk = s.mode;
            e.Enable_s = 1;
            e.str_sc = {s.text};
            store.Lua_scripts.push_back(e);
        }
        store.Lua_script_count = static_cast<std::int32_t>(store.Lua_scripts.size()) - 1;
        core::ProjectSettings().Main_web_enabled = true;
        core::ProjectSettings().Main_web_port = webPort_;
        core::ProjectSettings().Diag_web_port = peers::FreeLoopbackPort();
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        store.Reset();
        core::ProjectSettings().Reset();
        ASSERT_TRUE(written);
        std::ofstream(home_ / "platform.ini", std::ios::binary)
            << "[scripts]\r\nrun_limit_ms=" << runLimitMs << "\r\nlua_memory_mb=16\r\n";
    }

    void Start() {
        daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
        ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    }

    double Value(const std::string& tag) const {
        const auto texts = GetTagTexts(webPort_, {tag});
        const auto it = texts.find(tag);
        double v = -1;
        if (it == texts.end() || !rtl::TryStrToFloat(it->second, v)) return -1;
        return v;
    }
    // x rises once a second: it grows by `by` within a bounded time.
    bool Rises(double by) const {
        const double from = Value("x");
        return peers::WaitUntil([&] { return Value("x") >= from + by; }, 30s, 100ms);
    }
    std::string Log(const std::string& name) const { return rtl::AnsiToUtf8(ReadFileBytes(home_ / name)); }

    const TTestHome home_{"lua"};  // first member: outlives the server in it
    const int webPort_ = peers::FreeLoopbackPort();
    std::unique_ptr<TDaemon> daemon_;
};

const std::vector<TScriptSpec> kWorkingScripts = {
    {"rise", 0, "SetNewValue('x', GetFloatValue('x') + 1)"},
    {"atstart", 2, "HelloWorld(1) SetNewValue('y', 7)"},
    {"copy", 1, "SetNewValue('T1copy', tonumber(ParamStrLua(0)))"},
    {"once", 5, "SetNewValue('z', GetFloatValue('z') + 1) EncodeTimeLua(25, 0, 0, 0) SetNewValue('z', 100)"},
};

TEST_F(LuaDaemonTest, ScriptsOfEveryModeDriveTheirTags) {
    WriteHome(kWorkingScripts, 10000);
    Start();
    EXPECT_TRUE(Rises(3)) << Value("x");
    // At start; HelloWorld's output went to the journal and the run went on.
    EXPECT_EQ(Value("y"), 7);
    // An operator's command to T1 runs its script with the value as parameter 0.
    ASSERT_EQ(PostCommand(webPort_, "T1", "42.5"), 200);
    EXPECT_TRUE(peers::WaitUntil([&] { return Value("T1copy") == 42.5; }, 10s, 50ms)) << Value("T1copy");
    // The own-thread script ran once; the bad time ended its run, not the server.
    EXPECT_EQ(Value("z"), 1);
    EXPECT_NE(Log("once.txt").find("Error in Script once"), std::string::npos) << Log("once.txt");
    EXPECT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(LuaDaemonTest, ScriptsThatNeverEndAreCutByTheirLimitsAndTheStop) {
    std::vector<TScriptSpec> scripts = kWorkingScripts;
    scripts.push_back({"forever", 0, "while true do end"});
    scripts.push_back({"tagloop", 1, "while true do end"});
    scripts.push_back({"threadloop", 5, "while true do end"});
    scripts.push_back({"hog", 0, "local t = {} while true do t[#t + 1] = string.rep('x', 65536) .. #t end"});
    WriteHome(scripts, 1000);
    Start();
    // The command's request comes back once the per-tag run reaches its limit.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(PostCommand(webPort_, "L", "1"), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(Rises(3)) << Value("x");
    EXPECT_GE(Value("y"), 7) << "getval.json answers";
    const std::string log = Log("log_script.txt");
    EXPECT_NE(log.find("Скрипт forever (Lua, режим 0) прерван: превышен предел времени 1000 мс"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Скрипт tagloop (Lua, по изменению тега) прерван: превышен предел времени 1000 мс"),
              std::string::npos);
    // A script that allocates without end meets its state's cap.
    EXPECT_NE(log.find("Ошибка скрипта hog (Lua, режим 0): нехватка памяти"), std::string::npos) << log;

    const auto stopBegin = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon_->Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 10s);
    EXPECT_NE(Log("log_service.txt").find("Сервис остановлен"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::e2e

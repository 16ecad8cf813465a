// tarviksrv on a copy of the demo project that ./run.sh starts: its tags follow the operator's
// commands and the mimic page answers with its diagram. Only the ports of the copy are changed, so the test runs beside a running demo.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/rtl/numbers.h"
#include "tests/e2e/modbus_project.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;

// The files that make the demo project; what a run of the server left beside them (logs, saved
// values, the archive) stays behind, so every run starts as a newcomer's first one.
constexpr const char* kProjectFiles[] = {"main.gpr", "load.ini"};

class DemoProjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kProjectFiles) fs::copy_file(fs::path(TARVIK_DEMO_DIR) / name, home_ / name);
        webPort_ = FreeLoopbackPort();
        MovePorts();
        daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
        ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    }

    // The operators' and the diagnostic server of the copy on free ports, written back by the
    // project's own reader and writer.
    void MovePorts() {
        const fs::path file = home_ / "main.gpr";
        ASSERT_TRUE(core::ReadProjectFileAt(file, false).complete);
        core::ProjectSettings().Main_web_port = webPort_;
        core::ProjectSettings().Diag_web_port = FreeLoopbackPort();
        const bool written = core::WriteProjectFileAt(file, false);
        core::Store().Reset();
        core::ProjectSettings().Reset();
        ASSERT_TRUE(written);
    }

    std::map<std::string, std::string> Texts(const std::vector<std::string>& names) const {
        return GetTagTexts(webPort_, names);
    }
    std::string Text(const std::string& name) const {
        const auto texts = Texts({name});
        const auto it = texts.find(name);
        return it == texts.end() ? "<none>" : it->second;
    }

    const TTestHome home_{"demo"};  // first member: outlives the server in it
    int webPort_ = 0;
    std::unique_ptr<TDaemon> daemon_;
};

// The pump is the project's own tag (no device feeds it): what the operator sends is what the
// page shows; its command tag switches it through the demo's per-tag script. The water
// temperature and the pressure are the boiler script's.
TEST_F(DemoProjectTest, ThePumpFollowsTheOperatorsCommands) {
    struct TCase {
        const char* tag;
        const char* value;
        const char* shown_tag;
        double shown;
    };
    const TCase cases[] = {{"Pump1", "1", "Pump1", 1},     {"Pump1", "0", "Pump1", 0},
                           {"Pump1", "1", "Pump1", 1},     {"Pump1_cmd", "0", "Pump1", 0},
                           {"Pump1_cmd", "1", "Pump1", 1}, {"Pump1_cmd", "0", "Pump1", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "&" + c.value);
        ASSERT_EQ(PostCommand(webPort_, c.tag, c.value), 200);
        EXPECT_TRUE(peers::WaitUntil(
            [&] {
                double v = 0;
                return rtl::TryStrToFloat(Text(c.shown_tag), v) && v == c.shown;
            },
            peers::kWaitBound, 50ms))
            << Text(c.shown_tag);
    }
}

// What a newcomer sees within a minute of ./run.sh: the boiler script moves the temperature and
// the pressure every second, the pressure follows the pump, and the water overheats once a
// minute, which raises the temperature alarm.
TEST_F(DemoProjectTest, TheBoilerScriptShowsLiveValuesAndAnAlarmWithinAMinute) {
    const auto value = [&](const char* tag) {
        double v = -1;
        return rtl::TryStrToFloat(Text(tag), v) ? v : -1;
    };
    ASSERT_TRUE(peers::WaitUntil([&] { return value("T1") > 0 && value("P1") > 0; }, 10s, 100ms));
    const double t0 = value("T1"), p0 = value("P1");
    EXPECT_TRUE(peers::WaitUntil([&] { return value("T1") != t0 && value("P1") != p0; }, 10s, 100ms));
    // Without the pump the pressure falls below 2 bar; with it, it comes back above 4.
    ASSERT_EQ(PostCommand(webPort_, "Pump1_cmd", "0"), 200);
    EXPECT_TRUE(peers::WaitUntil([&] { return value("P1") > 0 && value("P1") < 2; }, 30s, 100ms)) << value("P1");
    ASSERT_EQ(PostCommand(webPort_, "Pump1_cmd", "1"), 200);
    EXPECT_TRUE(peers::WaitUntil([&] { return value("P1") > 4; }, 30s, 100ms)) << value("P1");
    // The temperature alarm (above 90 °C) within a minute and a half of the start.
    httplib::Client client = peers::LoopbackClient(webPort_);
    std::string alarms;
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            const auto reply = client.Get("/history_alarms.json");
            alarms = reply ? reply->body : std::string();
            return alarms.find("T1") != std::string::npos || alarms.find("Температура") != std::string::npos;
        },
        90s, 500ms))
        << alarms;
}

TEST_F(DemoProjectTest, TheStartPageIsTheBoilerHouseDiagramWithItsTags) {
    httplib::Client client = peers::LoopbackClient(webPort_);
    // The page builder runs beside the start, at a lower priority: the page is there once it is built.
    std::string page;
    int status = 0;
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            const auto reply = client.Get("/");
            status = reply ? reply->status : 0;
            page = reply ? reply->body : std::string();
            return status == 200 && page.find("<svg") != std::string::npos;
        },
        peers::kWaitBound, 50ms));
    ASSERT_EQ(status, 200);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_NE(page.find("Котельная"), std::string::npos);
    for (const char* binding : {"{{val.T1", "{{val.P1", "val.Pump1"})
        EXPECT_NE(page.find(binding), std::string::npos) << binding;
}

}  // namespace
}  // namespace tarvik::e2e

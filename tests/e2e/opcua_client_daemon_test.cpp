// tarviksrv with two OPC UA client connections in its project (anonymous and with a user) to a
// node-opcua server: the tags of kind 124 show the values and their changes in getval.json, a
// bad node shows "??", operators' commands reach the nodes, and a server that goes turns the
// tags "??" until it comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/free_port.h"
#include "tests/peers/opcua_test_peer.h"

namespace tarvik::e2e {
namespace {

class OpcUaClientDaemonTest : public ::testing::Test {
  protected:
    // main.gpr with the connections "PLC" (anonymous) and "PLC_user" and their tags.
    void WriteProject() {
        core::TStore& s = core::Store();
        s.Reset();
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort_;
        ps.OpcUa_clients.resize(3);
        ps.OpcUa_clients[1].Name = "PLC";
        ps.OpcUa_clients[1].ConnectionString1 = peer_.Endpoint();
        ps.OpcUa_clients[1].Timeout_nedostovern = 2;
        ps.OpcUa_clients[2].Name = "PLC_user";
        ps.OpcUa_clients[2].ConnectionString1 = peer_.Endpoint();
        ps.OpcUa_clients[2].IS_PWD = true;
        ps.OpcUa_clients[2].user1 = "operator";
        ps.OpcUa_clients[2].pwd1 = "секрет1";
        ps.OpcUa_clients[2].Timeout_nedostovern = 2;
        ps.OpcUa_client_count = 2;
        auto add = [&](const std::string& name, const std::string& connection, const std::string& node, bool discrete) {
            core::Tx2& t = s.Tags[++s.Total];
            t.perem = name;
            t.slot = core::kSlotOpcUaClient;
            t.AppName = connection;
            t.TopicName = node;
            t.Path = "1";
            t.diskr_perem = discrete;
            t.analog_perem = !discrete;
            t.Text = "0";
        };
        add("Flag", "PLC", "n=1001", true);
        add("Temperature", "PLC", "Temperature", false);
        add("Counter", "PLC", "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}", false);
        add("Level", "PLC", "n=1002", false);
        add("Broken", "PLC", "Broken", false);
        add("Setpoint", "PLC", "n=1003", false);
        add("Temperature_user", "PLC_user", "Temperature", false);
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        s.Reset();
        ps.Reset();
        if (!written) throw std::runtime_error("main.gpr not written");
    }

    const TTestHome home_{"opcua_client"};  // first member: outlives the server in it
    peers::TOpcUaTestPeer peer_;
    const int webPort_ = peers::FreeLoopbackPort();
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(OpcUaClientDaemonTest, ValuesCommandsAndALostServer) {
    peer_.Start();
    WriteProject();
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    EXPECT_EQ(WaitForTexts(webPort_, {{"Flag", "0"},
                                      {"Temperature", "21.5"},
                                      {"Level", "2.25"},
                                      {"Broken", "??"},
                                      {"Temperature_user", "21.5"}}),
              "")
        << ReadFileBytes(home_ / "ua_cli1.txt");
    // The counter's changes come through.
    const std::string first = GetTagTexts(webPort_, {"Counter"})["Counter"];
    EXPECT_TRUE(peers::WaitUntil([&] { return GetTagTexts(webPort_, {"Counter"})["Counter"] != first; }));

    ASSERT_EQ(PostCommand(webPort_, "Flag", "True"), 200);
    EXPECT_EQ(peer_.WaitWrite("ns=1;i=1001"), true);
    ASSERT_EQ(PostCommand(webPort_, "Setpoint", "12.5"), 200);
    EXPECT_EQ(peer_.WaitWrite("ns=1;i=1003"), 12.5);

    peer_.Stop();
    EXPECT_EQ(WaitForTexts(webPort_, {{"Temperature", "??"}, {"Temperature_user", "??"}}), "");
    peer_.Start();
    EXPECT_EQ(WaitForTexts(webPort_, {{"Temperature", "21.5"}, {"Temperature_user", "21.5"}, {"Level", "2.25"}}), "");
    EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e

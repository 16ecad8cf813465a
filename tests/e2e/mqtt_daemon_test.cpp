// tarviksrv with an MQTT broker in its project (Debian's mosquitto on loopback): a message becomes
// a tag value, an operator's command to an MQTT tag and a change of a published tag reach their
// topics, seen through the operators' web server and mosquitto_sub.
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
#include "tests/peers/mosquitto_peer.h"

namespace tarvik::e2e {
namespace {

class MqttDaemonTest : public ::testing::Test {
  protected:
    // main.gpr with the broker "plant" and its tags, as the configurator writes it.
    void WriteProject() {
        core::TStore& s = core::Store();
        s.Reset();
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort_;
        ps.Mqtt_brokers.resize(2);
        ps.Mqtt_brokers[1].Name = "plant";
        ps.Mqtt_brokers[1].IP_addr = "127.0.0.1";
        ps.Mqtt_brokers[1].Port = broker_.AnonymousPort();
        ps.Mqtt_brokers[1].ClientID1 = "tarviksrv";
        ps.Mqtt_brokers[1].Keep_alive = 30;
        ps.Mqtt_broker_count = 1;
        auto add = [&](const std::string& name, std::uint8_t slot, const std::string& topic) -> core::Tx2& {
            core::Tx2& t = s.Tags[++s.Total];
            t.perem = name;
            t.slot = slot;
            t.AppName = slot == core::kSlotMqtt ? "plant" : "";
            t.TopicName = topic;
            t.Text = "0";
            return t;
        };
        add("t1", core::kSlotMqtt, "plant/t1");
        core::Tx2& d1 = add("d1", core::kSlotMqtt, "plant/d1");
        d1.diskr_perem = true;
        d1.mqtt_payload_true = "ON";
        d1.mqtt_payload_false = "OFF";
        d1.mqtt_topic_pub = "plant/d1/set";
        core::Tx2& sp = add("setpoint", core::kSlotInternal, "");
        sp.mqtt_pub = "plant";
        sp.mqtt_topic_pub = "plant/setpoint";
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        s.Reset();
        ps.Reset();
        if (!written) throw std::runtime_error("main.gpr not written");
    }

    const TTestHome home_{"mqtt"};  // first member: outlives the server in it
    peers::TMosquittoPeer broker_;
    const int webPort_ = peers::FreeLoopbackPort();
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(MqttDaemonTest, MessagesCommandsAndChangesGoThroughTheBroker) {
    WriteProject();
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    ASSERT_TRUE(broker_.WaitSubscribed("tarviksrv")) << broker_.Log();
    ASSERT_TRUE(peers::WaitUntil([&] { return broker_.Log().find("tarviksrv 0 plant/d1") != std::string::npos; }));

    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "T=23.5C"}), 0);
    ASSERT_EQ(broker_.Pub({"-t", "plant/d1", "-m", "ON"}), 0);
    EXPECT_EQ(WaitForTexts(webPort_, {{"t1", "23.5"}, {"d1", "1"}}), "");

    auto commands = broker_.Sub({"-i", "cmd_sub", "-v", "-t", "plant/d1/set", "-t", "plant/setpoint"});
    ASSERT_TRUE(broker_.WaitSubscribed("cmd_sub"));
    ASSERT_EQ(PostCommand(webPort_, "d1", "0"), 200);
    EXPECT_EQ(commands->ReadLine(60000), "plant/d1/set OFF");
    ASSERT_EQ(PostCommand(webPort_, "setpoint", "17.5"), 200);
    EXPECT_EQ(commands->ReadLine(60000), "plant/setpoint 17.5");

    EXPECT_EQ(daemon_->Stop(), 0);
    EXPECT_NE(broker_.Log().find("Client tarviksrv disconnected"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::e2e

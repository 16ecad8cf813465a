// The MQTT driver: what a message makes of a tag, and the driver against Debian's mosquitto
// (values, two tags on one topic, a lost and returning broker, commands, a refused login).
#include <gtest/gtest.h>

#include "platform/inifile.h"
#include "plg/mqtt/mqtt_driver.h"
#include "plg/tests/poll_fixture.h"
#include "tests/peers/mosquitto_peer.h"

extern "C" std::int32_t _WriteToTag(std::int32_t, std::int32_t, double, std::int32_t);

namespace tarvik::plg {
namespace {

TEST(MqttMessageValue, PayloadsByTagKind) {
    const TMQTT_poll_arr analog{"a", "t", "", "analog", "", "", ""};
    const TMQTT_poll_arr temp{"a", "t", "", "analog", "", "", "temp"};
    const TMQTT_poll_arr onOff{"d", "t", "", "discrete", "ON", "OFF", ""};
    const TMQTT_poll_arr state{"d", "t", "", "discrete", "", "", "state"};
    const TMQTT_poll_arr text{"s", "t", "", "string", "", "", ""};
    const TMQTT_poll_arr name{"s", "t", "", "string", "", "", "name"};
    struct TCase {
        const TMQTT_poll_arr* tag;
        std::string payload;
        bool deliver, bad;
        double value;
        std::string text;
    } cases[] = {
        {&analog, "t=21.5C", true, false, 21.5, ""},
        {&analog, "-3", true, false, -3, ""},
        {&analog, "none", true, true, 0, ""},
        {&temp, R"({"temp": 21.5})", true, false, 21.5, ""},
        {&temp, R"({"hum": 40})", false, false, 0, ""},
        {&temp, "21.5", true, true, 0, ""},  // no JSON object: bad, not -1
        {&temp, R"({"temp": "x"})", true, true, 0, ""},
        {&onOff, "ON", true, false, 1, ""},
        {&onOff, "OFF", true, false, 0, ""},
        {&onOff, "1", true, false, 1, ""},
        {&onOff, "0", true, false, 0, ""},
        {&onOff, "maybe", true, true, 0, ""},
        {&state, "1", false, false, 0, ""},  // no JSON object: ignored
        {&state, R"({"state": "1"})", true, false, 1, ""},
        {&text, "работает", true, false, 0, "работает"},
        {&text, "", true, true, 0, ""},
        {&name, R"({"name": "pump"})", true, false, 0, "pump"},
        {&name, "pump", false, false, 0, ""},
    };
    for (const TCase& c : cases) {
        const TMqttTagValue v = MqttMessageValue(*c.tag, c.payload);
        EXPECT_EQ(v.deliver, c.deliver) << c.payload;
        if (!c.deliver) continue;
        EXPECT_EQ(v.bad, c.bad) << c.payload;
        if (!c.bad) {
            EXPECT_DOUBLE_EQ(v.value, c.value) << c.payload;
        }
        EXPECT_EQ(v.text, c.text) << c.payload;
    }
}

TEST(MqttWritePayload, NumbersAndDiscreteTexts) {
    const TMQTT_poll_arr onOff{"d", "t", "", "discrete", "ON", "", ""};
    const TMQTT_poll_arr analog{"a", "t", "", "analog", "", "", ""};
    EXPECT_EQ(MqttWritePayload(onOff, true, 1), "ON");
    EXPECT_EQ(MqttWritePayload(onOff, false, 0), "0");
    EXPECT_EQ(MqttWritePayload(analog, false, 3.25), "3.25");
    EXPECT_EQ(MqttWritePayload(analog, true, 1), "1");
}

std::string MqttTag(const std::string& name, const std::string& sub, const std::string& pub, const std::string& type,
                    const std::string& key = "", const std::string& on = "", const std::string& off = "") {
    return R"({"Name":")" + name + R"(","Topic_sub":")" + sub + R"(","Topic_pub":")" + pub + R"(","Type_tag":")" +
           type + R"(","Payload_true":")" + on + R"(","Payload_false":")" + off + R"(","Json_key":")" + key + "\"}";
}

std::string MqttDevice(const std::string& name, int port, const std::vector<std::string>& tags,
                       const std::string& user = "", const std::string& password = "") {
    std::string list;
    for (const auto& t : tags) list += (list.empty() ? "" : ",") + t;
    return R"({"Driver_Name":"mqtt","Params":[)" + Param("Name_dev", name) + "," + Param("IP_addr", "127.0.0.1") +
           "," + Param("Port", std::to_string(port)) + "," + Param("KeepAlive", "10") + "," +
           Param("ClientID", "plg_" + name) + "," + Param("User", user) + "," + Param("Password", password) +
           R"(],"tags":[)" + list + "]}";
}

class MqttDriverTest : public TPollDriverTest {
  protected:
    peers::TMosquittoPeer broker_;
};

TEST_F(MqttDriverTest, MessagesLossReturnAndCommands) {
    Start(Config({MqttDevice("m1", broker_.AnonymousPort(),
                             {MqttTag("t1", "plant/t1", "", "analog"), MqttTag("temp", "plant/j", "", "analog", "temp"),
                              MqttTag("hum", "plant/j", "", "analog", "hum"),
                              MqttTag("d1", "plant/d1", "plant/cmd", "discrete", "", "ON", "OFF"),
                              MqttTag("sp", "plant/sp", "", "analog")})}));
    ASSERT_TRUE(peers::WaitUntil([&] { return broker_.Log().find("plg_m1 0 plant/sp") != std::string::npos; }, 20s))
        << broker_.Log();
    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "t=21.5C"}), 0);
    ASSERT_EQ(broker_.Pub({"-t", "plant/j", "-m", R"({"temp": 20.5, "hum": 40})"}), 0);
    ASSERT_EQ(broker_.Pub({"-t", "plant/nobody", "-m", "5"}), 0);
    EXPECT_TRUE(WaitValue(0, 21.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(1, 20.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(2, 40, plg_api::kPlgQualityGood));
    for (const auto& [payload, value, quality] : {std::tuple{"ON", 1.0, plg_api::kPlgQualityGood},
                                                  std::tuple{"OFF", 0.0, plg_api::kPlgQualityGood},
                                                  std::tuple{"1", 1.0, plg_api::kPlgQualityGood},
                                                  std::tuple{"0", 0.0, plg_api::kPlgQualityGood},
                                                  std::tuple{"??", 0.0, plg_api::kPlgQualityBad}}) {
        ASSERT_EQ(broker_.Pub({"-t", "plant/d1", "-m", payload}), 0);
        EXPECT_TRUE(peers::WaitUntil([&] { return Value(3).quality == quality && (quality != plg_api::kPlgQualityGood || Value(3).fval == value); }, 20s)) << payload;
    }
    ASSERT_EQ(broker_.Pub({"-t", "plant/j", "-m", "not json"}), 0);  // both tags: bad
    EXPECT_TRUE(WaitValue(1, 20.5, plg_api::kPlgQualityBad));
    EXPECT_TRUE(WaitValue(2, 40, plg_api::kPlgQualityBad));
    // The log tells of it once, not at every such message.
    ASSERT_EQ(broker_.Pub({"-t", "plant/j", "-m", "not json"}), 0);
    const auto mqttLog = [&] {
        std::ifstream in(folder_ / "log_mqtt.txt");
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    EXPECT_TRUE(peers::WaitUntil([&] { return mqttLog().find("plant/j: not json") != std::string::npos; }, 20s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Occurrences(mqttLog(), "plant/j: not json"), 1u);

    // Commands: QoS 1, retained; an empty publish topic publishes on the subscribed one.
    auto commands = broker_.Sub({"-i", "cmd_sub", "-v", "-t", "plant/cmd", "-C", "1"});
    ASSERT_TRUE(broker_.WaitSubscribed("cmd_sub"));
    _WriteToTag(3, 1, 1, 0);
    EXPECT_EQ(commands->ReadLine(20000), "plant/cmd ON");
    auto later = broker_.Sub({"-i", "late_sub", "-v", "-t", "plant/cmd", "-C", "1"});
    EXPECT_EQ(later->ReadLine(20000), "plant/cmd ON");
    auto setpoints = broker_.Sub({"-i", "sp_sub", "-v", "-t", "plant/sp", "-C", "1"});
    ASSERT_TRUE(broker_.WaitSubscribed("sp_sub"));
    _WriteToTag(4, 3, 3.25, 0);
    EXPECT_EQ(setpoints->ReadLine(20000), "plant/sp 3.25");
    EXPECT_TRUE(WaitValue(4, 3.25, plg_api::kPlgQualityGood));  // back through the subscription
    EXPECT_NE(broker_.Log().find("Received PUBLISH from plg_m1 (d0, q1, r1, m"), std::string::npos) << broker_.Log();

    // The broker goes: every tag bad; it comes back: subscriptions again.
    broker_.Stop();
    for (int tag = 0; tag < 5; ++tag) EXPECT_TRUE(WaitValue(tag, Value(tag).fval, plg_api::kPlgQualityBad)) << tag;
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(peers::WaitUntil([&] { return Occurrences(broker_.Log(), "plg_m1 0 plant/t1") >= 2; }, 30s))
        << broker_.Log();
    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "22"}), 0);
    EXPECT_TRUE(WaitValue(0, 22, plg_api::kPlgQualityGood));
}

TEST_F(MqttDriverTest, RefusedLoginLeavesTagsBadWithALogLine) {
    Start(Config({MqttDevice("m2", broker_.PasswordPort(), {MqttTag("t1", "plant/t1", "", "analog")},
                             peers::TMosquittoPeer::kUser, "wrong-pw")}));
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            std::ifstream in(folder_ / "log_mqtt.txt");
            const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            return log.find("m2") != std::string::npos && log.find("not authorised") != std::string::npos;
        },
        30s));
    EXPECT_EQ(Value(0).quality, plg_api::kPlgQualityBad);
}

// plghost with an MQTT and an INI device: a message reaches the MQTT tag, and a write of the
// host lands in the INI file and comes back.
TEST_F(MqttDriverTest, PlghostShowsMessagesAndWritesTheIniFile) {
    {
        plat::TIniFile ini(folder_ / "plant.ini");
        ini.WriteString("plant", "sp", "1");
    }
    const std::string ini = R"({"Driver_Name":"ini_files","Params":[)" + Param("Name_dev", "ini1") + "," +
                            Param("interval", "1") +
                            R"(],"tags":[{"Name":"sp","Name_file":"plant.ini","Name_section":"plant","Name_param":"sp","type_param":"float"}]})";
    std::ofstream(folder_ / "conf.json", std::ios::binary)
        << Config({MqttDevice("h1", broker_.AnonymousPort(), {MqttTag("t1", "plant/t1", "", "analog")}), ini});
    peers::TPeerProcess host(PLGHOST_PATH, {PLG_ANYPLUG_PATH, "--config", (folder_ / "conf.json").string(), "--folder",
                                            folder_.string(), "--poll", "10", "--write", "1=12.5"});
    ASSERT_TRUE(broker_.WaitSubscribed("plg_h1")) << broker_.Log();
    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "t=21.5C"}), 0);
    bool mqttSeen = false, iniSeen = false;
    for (std::string line; !(line = host.ReadLine(30000)).empty();) {
        mqttSeen = mqttSeen || (line.starts_with("callback 0 ") && line.find("fval=21.5 quality=192") != std::string::npos);
        iniSeen = iniSeen || (line.starts_with("callback 1 ") && line.find("fval=12.5 quality=192") != std::string::npos);
    }
    EXPECT_TRUE(mqttSeen);
    EXPECT_TRUE(iniSeen);
    EXPECT_EQ(plat::TIniFile(folder_ / "plant.ini").ReadString("plant", "sp", ""), "12.5");
}

}  // namespace
}  // namespace tarvik::plg

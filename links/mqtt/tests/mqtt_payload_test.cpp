// Reading of received MQTT messages as tag values: plain texts, the first number of a text, JSON
// keys, true and false texts.
#include <gtest/gtest.h>

#include <string>

#include "links/mqtt/mqtt_payload.h"

namespace tarvik::links::mqtt {
namespace {

TMQTT_poll_arr Analog(const std::string& key = "") {
    TMQTT_poll_arr e;
    e.Type_tag = "analog";
    e.Json_key_1 = key;
    return e;
}

TMQTT_poll_arr Discrete(const std::string& on = "", const std::string& off = "", const std::string& key = "") {
    TMQTT_poll_arr e;
    e.Type_tag = "discrete";
    e.Payload_true = on;
    e.Payload_false = off;
    e.Json_key_1 = key;
    return e;
}

struct TCase {
    TMQTT_poll_arr entry;
    std::string message;
    std::string text;  // "??": bad
};

TEST(MqttPayload, MessagesBecomeValuesOrBad) {
    const TCase cases[] = {
        // Analogue without a key: the first run of 0-9, "-" and ".".
        {Analog(), "T=23.5C", "23.5"},
        {Analog(), "21", "21"},
        {Analog(), "-4.25 degrees, 7 more", "-4.25"},
        {Analog(), "abc", "??"},
        {Analog(), "", "??"},
        {Analog(), "v=1.2.3", "??"},
        {Analog(), "x-y", "??"},
        {Analog(), "1e5", "1"},  // the run ends at the letter
        // Analogue with the key t.
        {Analog("t"), R"({"t": 21.5, "h": 40})", "21.5"},
        {Analog("t"), R"({"t": "19.25"})", "19.25"},
        {Analog("t"), R"({"t": true})", "1"},
        {Analog("t"), R"({"h": 40})", "??"},
        {Analog("t"), R"({"t": "warm"})", "??"},
        {Analog("t"), R"({"t": null})", "??"},
        {Analog("t"), "21.5", "??"},  // no JSON object: bad, never a good -1
        {Analog("t"), "[1, 2]", "??"},
        {Analog("t"), R"({"t": 21.5)", "??"},
        // Discrete with ON and OFF.
        {Discrete("ON", "OFF"), "ON", "1"},
        {Discrete("ON", "OFF"), "OFF", "0"},
        {Discrete("ON", "OFF"), "1", "1"},
        {Discrete("ON", "OFF"), "0", "0"},
        {Discrete("ON", "OFF"), "on", "??"},
        {Discrete("true", "false"), "true", "1"},
        {Discrete("true", "false"), "false", "0"},
        {Discrete(), "true", "??"},
        {Discrete(), "", "??"},
        {Discrete("1", "1"), "1", "0"},  // a later match wins
        // Discrete with a key.
        {Discrete("ON", "OFF", "state"), R"({"state": "OFF"})", "0"},
        {Discrete("", "", "state"), R"({"state": 1})", "1"},
        {Discrete("true", "false", "state"), R"({"state": true})", "1"},
        {Discrete("ON", "OFF", "state"), R"({"other": "ON"})", "??"},
        {Discrete("ON", "OFF", "state"), "ON", "??"},
    };
    for (const TCase& c : cases) {
        const TMqttValue v = MqttPayloadToValue(c.entry, c.message);
        EXPECT_EQ(v.text, c.text) << c.entry.Type_tag << " key '" << c.entry.Json_key_1 << "': " << c.message;
        EXPECT_EQ(v.bad, c.text == "??") << c.message;
    }
}

TEST(MqttPayload, LargeAndBrokenInputStaysBounded) {
    // A deep JSON nesting and a long message are read without harm.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(MqttPayloadToValue(Analog("t"), deep).text, "??");
    std::string longText(300 * 1024, 'x');
    longText += "42";
    EXPECT_EQ(MqttPayloadToValue(Analog(), longText).text, "42");
    EXPECT_EQ(MqttPayloadToValue(Analog("t"), std::string("{\"t\":\0 1}", 9)).text, "??");
}

}  // namespace
}  // namespace tarvik::links::mqtt

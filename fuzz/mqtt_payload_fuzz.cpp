// Reading of received MQTT messages as tag values on arbitrary messages. The first byte picks the
// tag: analogue or discrete, with or without the JSON key "t", with or without true and false
// texts; the rest is the message. The result is a value text with good quality or "??" bad.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/mqtt/mqtt_payload.h"
#include "platform/rtl/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using tarvik::links::mqtt::TMQTT_poll_arr;
    TMQTT_poll_arr entry;
    entry.Type_tag = (data[0] & 1) ? "discrete" : "analog";
    if (data[0] & 2) entry.Json_key_1 = "t";
    if (data[0] & 4) {
        entry.Payload_true = "ON";
        entry.Payload_false = "OFF";
    }
    const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
    const tarvik::links::mqtt::TMqttValue v = tarvik::links::mqtt::MqttPayloadToValue(entry, message);
    double number = 0;
    const bool good = !v.bad && tarvik::rtl::TryStrToFloat(v.text, number);
    if (v.bad != (v.text == "??") || (!v.bad && !good)) std::abort();
    if (entry.Type_tag == "discrete" && !v.bad && v.text != "0" && v.text != "1") std::abort();
    return 0;
}

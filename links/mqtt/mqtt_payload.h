// How one received MQTT message becomes the value of a subscribed tag: the message itself, the
// first number in it, or one key of a JSON object, then the tag's texts for true and false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::links::mqtt {

// One subscribed tag of a broker.
struct TMQTT_poll_arr {
    std::string Name;       // the server tag's name
    std::string Topic_sub;  // topic to subscribe
    std::string Topic_pub;  // the tag's publish topic (empty: Topic_sub)
    std::string Type_tag;   // "discrete" or "analog"
    std::string Payload_true;   // text that means 1 (empty: none)
    std::string Payload_false;  // text that means 0 (empty: none)
    std::string Json_key_1;     // JSON key of the value; empty: the message is the value
    std::int32_t OPC_UA_tag_num = 0;  // the server tag's number
};

// A message read as a tag value: the value text ("23.5", "1") with good quality, or bad.
struct TMqttValue {
    std::string text;  // "??" when bad
    bool bad = false;
};

// Analogue tags: with a JSON key, the key's number of a JSON object (a number text or a Boolean
// is taken too); without one, the first run of the characters 0-9, "-" and "." in the message.
// Discrete tags: the message, or with a JSON key the key's value as a text; "1" and "0", then
// the tag's true and false texts (a later match wins). Anything else is bad, a message that is
// no JSON object for a tag with a JSON key included.
TMqttValue MqttPayloadToValue(const TMQTT_poll_arr& entry, std::string_view message);

}  // namespace tarvik::links::mqtt

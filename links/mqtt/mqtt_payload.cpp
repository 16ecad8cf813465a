#include "links/mqtt/mqtt_payload.h"

#include <nlohmann/json.hpp>

#include "platform/rtl/numbers.h"

namespace tarvik::links::mqtt {

namespace {

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The first run of number characters; empty when there is none.
std::string_view FirstNumberRun(std::string_view message) {
    std::size_t b = 0;
    while (b < message.size() && !IsNumberChar(message[b])) ++b;
    std::size_t e = b;
    while (e < message.size() && IsNumberChar(message[e])) ++e;
    return message.substr(b, e - b);
}

enum class TJsonRead { kNoObject, kMissing, kFound };

// The member `key` of the JSON object `message` as a text: a string as it stands, a number in
// decimal form, a Boolean as "true"/"false"; other kinds give an empty text.
TJsonRead JsonMember(std::string_view message, const std::string& key, std::string& text) {
    const nlohmann::json doc = nlohmann::json::parse(message, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return TJsonRead::kNoObject;
    const auto it = doc.find(key);
    if (it == doc.end()) return TJsonRead::kMissing;
    if (it->is_string())
        text = it->get<std::string>();
    else if (it->is_number())
        text = rtl::FloatToStr(it->get<double>());
    else if (it->is_boolean())
        text = it->get<bool>() ? "true" : "false";
    else
        text.clear();
    return TJsonRead::kFound;
}

TMqttValue Bad() { return {"??", true}; }

TMqttValue Analog(const TMQTT_poll_arr& entry, std::string_view message) {
    std::string text;
    if (!entry.Json_key_1.empty()) {
        if (JsonMember(message, entry.Json_key_1, text) != TJsonRead::kFound) return Bad();
        if (text == "true" || text == "false") text = text == "true" ? "1" : "0";
    } else {
        text = FirstNumberRun(message);
    }
    double value = 0;
    if (!rtl::TryStrToFloat(text, value)) return Bad();
    return {rtl::FloatToStr(value), false};
}

TMqttValue Discrete(const TMQTT_poll_arr& entry, std::string_view message) {
    std::string text;
    if (!entry.Json_key_1.empty()) {
        if (JsonMember(message, entry.Json_key_1, text) != TJsonRead::kFound) return Bad();
    } else {
        text = message;
    }
    int value = -1;
    if (text == "1") value = 1;
    if (text == "0") value = 0;
    if (!entry.Payload_true.empty() && entry.Payload_true == text) value = 1;
    if (!entry.Payload_false.empty() && entry.Payload_false == text) value = 0;
    if (value < 0) return Bad();
    return {value == 1 ? "1" : "0", false};
}

}  // namespace

TMqttValue MqttPayloadToValue(const TMQTT_poll_arr& entry, std::string_view message) {
    return entry.Type_tag == "analog" ? Analog(entry, message) : Discrete(entry, message);
}

}  // namespace tarvik::links::mqtt

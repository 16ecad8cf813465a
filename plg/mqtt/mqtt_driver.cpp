#include "plg/mqtt/mqtt_driver.h"

#include <cmath>

#include "links/mqtt/mqtt_payload.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

// Reports one value of a tag to the value store while the drivers run.
void Deliver(const TMQTT_poll_arr& tag, std::int32_t index, bool bad, double value, const std::string& text) {
    TPlgModule& m = PlgModule();
    if (!m.DriversRunning()) return;
    const std::int32_t type = MqttServerType(tag.Type_tag);
    if (type == 11)
        m.UpdateTagStringValue(bad, index, type, text);
    else
        m.UpdateTagValue(bad, index, type, RoundToInt32(value), value);
}

}  // namespace

void ReadMqttConfig(const TJson& device, Tmqtt_poll& rec) {
    ForEachDeviceParam(device, [&](const std::string& name, const std::string& value) {
        if (name == "Name_dev") rec.Name = value;
        else if (name == "Comment_rus") rec.Comment_rus = value;
        else if (name == "IP_addr") rec.IP_addr = value;
        else if (name == "User") rec.User1 = value;
        else if (name == "Password") rec.Password1 = value;
        else if (name == "ClientID") rec.ClientID1 = value;
        else if (name == "KeepAlive") rec.Keep_alive = rtl::StrToIntDef(value, 0);
        else if (name == "Port") rec.Port = rtl::StrToIntDef(value, 0);
    });
    rec.MQTT_poll_arr.clear();
    const auto tags = device.find("tags");
    if (tags != device.end() && tags->is_array())
        for (const TJson& t : *tags)
            rec.MQTT_poll_arr.push_back({TextMember(t, "Name"), TextMember(t, "Topic_sub"), TextMember(t, "Topic_pub"),
                                         TextMember(t, "Type_tag"), TextMember(t, "Payload_true"),
                                         TextMember(t, "Payload_false"), TextMember(t, "Json_key")});
    rec.Kol_Params = static_cast<std::int32_t>(rec.MQTT_poll_arr.size());
}

std::int32_t MqttServerType(const std::string& typeTag) {
    if (typeTag == "discrete") return 0;
    if (typeTag == "string") return 11;
    return 10;
}

TMqttTagValue MqttMessageValue(const TMQTT_poll_arr& tag, std::string_view payload) {
    TMqttTagValue out;
    std::string keyText;  // the key's value as text, for "string" tags
    if (!tag.Json_key_1.empty()) {
        const nlohmann::json doc = nlohmann::json::parse(payload, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            // An analog tag is told of a payload it cannot read; the other types ignore it.
            out.notJson = true;
            if (tag.Type_tag == "analog") out.deliver = out.bad = true;
            return out;
        }
        const auto it = doc.find(tag.Json_key_1);
        if (it == doc.end()) return out;  // a message without the key is not for this tag
        keyText = it->is_string() ? it->get<std::string>() : it->dump();
    }
    out.deliver = true;
    if (tag.Type_tag == "string") {
        out.text = tag.Json_key_1.empty() ? std::string(payload) : keyText;
        out.bad = payload.empty();
        return out;
    }
    links::mqtt::TMQTT_poll_arr entry;
    entry.Type_tag = tag.Type_tag == "analog" ? "analog" : "discrete";
    entry.Payload_true = tag.Payload_true;
    entry.Payload_false = tag.Payload_false;
    entry.Json_key_1 = tag.Json_key_1;
    const links::mqtt::TMqttValue v = links::mqtt::MqttPayloadToValue(entry, payload);
    out.bad = v.bad;
    if (!v.bad) out.value = rtl::StrToFloatDef(v.text, 0.0);
    return out;
}

std::string MqttWritePayload(const TMQTT_poll_arr& tag, bool flag, double fval) {
    if (MqttServerType(tag.Type_tag) != 0) return rtl::FloatToStr(fval);
    const std::string& named = flag ? tag.Payload_true : tag.Payload_false;
    if (!named.empty()) return named;
    return flag ? "1" : "0";
}

void TMqttDriver::TBroker::OnConnAck() {
    for (const TMQTT_poll_arr& t : rec.MQTT_poll_arr) MQTT_1->Subscribe(t.Topic_sub, 0);
}

void TMqttDriver::TBroker::OnPublish(const std::string& topic, std::string_view payload) {
    bool notJson = false, json = false;
    for (std::size_t i = 0; i < rec.MQTT_poll_arr.size() && i < rec.OutPointers.size(); ++i) {
        const TMQTT_poll_arr& t = rec.MQTT_poll_arr[i];
        if (t.Topic_sub != topic) continue;
        const TMqttTagValue v = MqttMessageValue(t, payload);
        if (!t.Json_key_1.empty()) (v.notJson ? notJson : json) = true;
        if (v.deliver) Deliver(t, rec.OutPointers[i], v.bad, v.value, v.text);
    }
    if (json) notJsonTopics.erase(topic);
    if (notJson && notJsonTopics.insert(topic).second)
        plat::LogToFile("MQTT " + rec.Name + ": не JSON в " + topic + ": " + std::string(payload.substr(0, 100)), logFile);
}

void TMqttDriver::TBroker::OnDisconnectBadQuality() {
    for (std::size_t i = 0; i < rec.MQTT_poll_arr.size() && i < rec.OutPointers.size(); ++i)
        Deliver(rec.MQTT_poll_arr[i], rec.OutPointers[i], true, 0, "");
}

std::int32_t TMqttDriver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                      TTagTableBuilder& table) {
    auto broker = std::make_unique<TBroker>();
    ReadMqttConfig(device, broker->rec);
    Tmqtt_poll& rec = broker->rec;
    std::lock_guard lock(mutex_);
    const std::uint64_t number = brokers_.size() + 1;
    for (std::int32_t i = 0; i < rec.Kol_Params; ++i) {
        const TMQTT_poll_arr& t = rec.MQTT_poll_arr[static_cast<std::size_t>(i)];
        TAll_tags_of_opc tag;
        tag.nomer_dev = nomer_dev;
        tag.nomer_MQTT_dev = start ? number : 0;
        tag.nomer_tag_in_dev = static_cast<std::uint64_t>(i);
        tag.vtDataType_OPC_UA = static_cast<std::uint64_t>(MqttServerType(t.Type_tag));
        tag.vtDataType = VariantTypeOf(MqttServerType(t.Type_tag));
        tag.Name_param = t.Name;
        tag.comment = t.Topic_sub + "  " + t.Json_key_1;
        tag.read_write2 = 3;
        tag.Type_Driver_t = kTypeDriverMqtt;
        rec.OutPointers.push_back(table.AddTag(std::move(tag)));
    }
    const std::int32_t count = rec.Kol_Params;
    if (start) brokers_.push_back(std::move(broker));
    return count;
}

void TMqttDriver::StartDevices() {
    std::lock_guard lock(mutex_);
    const std::string logFile = PlgModule().BaseFolder() + "log_mqtt.txt";
    for (auto& b : brokers_) {
        if (b->MQTT_1) continue;
        auto client = std::make_unique<links::mqtt::TMQTT>(b->rec.IP_addr, b->rec.Port);
        if (!b->rec.ClientID1.empty()) client->ClientID = b->rec.ClientID1;
        client->Username = b->rec.User1;
        client->Password = b->rec.Password1;
        client->Keep_alive = b->rec.Keep_alive;
        client->LogFile = logFile;
        client->LogName = b->rec.Name;
        b->logFile = logFile;
        TBroker* broker = b.get();
        client->OnConnAck = [broker] { broker->OnConnAck(); };
        client->OnPublish = [broker](const std::string& topic, std::string_view payload) {
            broker->OnPublish(topic, payload);
        };
        client->OnDisBadQuality = [broker] { broker->OnDisconnectBadQuality(); };
        b->MQTT_1 = std::move(client);
        b->MQTT_1->Start1();
    }
}

void TMqttDriver::StopDevices() {
    std::vector<std::unique_ptr<TBroker>> brokers;
    {
        std::lock_guard lock(mutex_);
        brokers.swap(brokers_);
    }
    for (auto& b : brokers)
        if (b->MQTT_1) b->MQTT_1->Terminate();
    for (auto& b : brokers)
        if (b->MQTT_1) b->MQTT_1->Disconnect();
}

void TMqttDriver::WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) {
    (void)ival;
    std::lock_guard lock(mutex_);
    for (auto& b : brokers_) {
        if (!b->MQTT_1) continue;
        for (std::size_t i = 0; i < b->rec.OutPointers.size(); ++i) {
            if (b->rec.OutPointers[i] != tag) continue;
            const TMQTT_poll_arr& t = b->rec.MQTT_poll_arr[i];
            // Commands go out only while the broker is connected, with QoS 1 and retained.
            if (!b->MQTT_1->Connected()) return;
            b->MQTT_1->Publish(t.Topic_pub.empty() ? t.Topic_sub : t.Topic_pub, MqttWritePayload(t, flag, fval), true, 1);
            return;
        }
    }
}

}  // namespace tarvik::plg

// The MQTT driver ("Driver_Name" "mqtt"): each device is one broker connection (the shared
// libmosquitto client of links/mqtt); every tag subscribes its topic, and each message on it
// becomes the tag's value (a number, a discrete 0/1 or a text, optionally one key of a JSON
// object). Losing the broker makes its tags bad; host writes are published with QoS 1, retained.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "links/mqtt/mqtt_client.h"
#include "plg/frame/frame.h"

namespace tarvik::plg {

constexpr std::int32_t kTypeDriverMqtt = 204;

struct TMQTT_poll_arr {
    std::string Name;
    std::string Topic_sub;
    std::string Topic_pub;  // empty: writes go to Topic_sub
    std::string Type_tag;   // "discrete", "analog" or "string"
    std::string Payload_true;
    std::string Payload_false;
    std::string Json_key_1;  // not empty: the value is this key of a JSON object
};

struct Tmqtt_poll {
    std::string Name;
    std::string Comment_rus;
    std::string IP_addr;
    std::int32_t Keep_alive = 0;
    std::int32_t Port = 0;
    std::string User1;
    std::string Password1;
    std::string ClientID1;
    std::vector<TMQTT_poll_arr> MQTT_poll_arr;
    std::int32_t Kol_Params = 0;
    std::vector<std::int32_t> OutPointers;  // the tag-table number of each tag
};

void ReadMqttConfig(const TJson& device, Tmqtt_poll& rec);

// Server type of a tag type: "discrete" 0, "string" 11, anything else 10.
std::int32_t MqttServerType(const std::string& typeTag);

// What one message makes of a tag: no delivery, or the value (bad or good; `text` for "string"
// tags).
struct TMqttTagValue {
    bool deliver = false;
    bool bad = false;
    bool notJson = false;  // the tag has a JSON key and the payload is no JSON object
    double value = 0;
    std::string text;
};
TMqttTagValue MqttMessageValue(const TMQTT_poll_arr& tag, std::string_view payload);

// The payload a host write publishes: the value as decimal text, or for a boolean tag "1"/"0",
// replaced by the tag's true or false text when it has one.
std::string MqttWritePayload(const TMQTT_poll_arr& tag, bool flag, double fval);

class TMqttDriver final : public TPlgDriver {
  public:
    const char* DriverName() const override { return "mqtt"; }
    void ClearDevices() override { StopDevices(); }
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
    void StartDevices() override;
    void StopDevices() override;
    void WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) override;

  private:
    struct TBroker {
        Tmqtt_poll rec;
        std::unique_ptr<links::mqtt::TMQTT> MQTT_1;
        std::string logFile;
        std::set<std::string> notJsonTopics;  // logged once, until a JSON object comes again
        void OnConnAck();
        void OnPublish(const std::string& topic, std::string_view payload);
        void OnDisconnectBadQuality();
    };
    std::mutex mutex_;
    std::vector<std::unique_ptr<TBroker>> brokers_;
};

}  // namespace tarvik::plg

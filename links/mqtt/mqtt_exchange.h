// The server's MQTT tag exchange: one client per broker of the project, the subscriptions of the
// tags that take their values from a broker (source kind 126), received messages turned into tag
// values, tag changes and commands published, and the republish thread that sends steady values
// again every two minutes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/project/project_settings.h"
#include "core/service/services.h"
#include "links/mqtt/mqtt_client.h"
#include "links/mqtt/mqtt_payload.h"
#include "platform/rtl/datetime.h"

namespace tarvik::links::mqtt {

class TMqttExchange;

// Event sink of one broker: subscribes at every connect, turns messages into tag values, marks
// the broker's tags bad when the connection is lost or the broker cannot be reached from the start.
class TMQTT_test {
  public:
    TMQTT_test(TMqttExchange& owner, std::int32_t drNom) : owner_(owner), dr_nom(drNom) {}
    void OnConnAck();
    void OnPublish(const std::string& topic, std::string_view message);
    void OnDisconnectBadQuality();

  private:
    TMqttExchange& owner_;
    const std::int32_t dr_nom;  // its broker's index
};

struct TMqttExchangeOptions {
    int republishPeriodMs = 5000;                      // pause of the republish thread
    rtl::TDateTime republishAge = 2 * rtl::kOneMinute;  // a value older than this is sent again
    int republishPerPass = 20;                          // tags republished in one pass at most
};

class TMqttExchange {
  public:
    explicit TMqttExchange(TMqttExchangeOptions options = {});
    ~TMqttExchange();
    TMqttExchange(const TMqttExchange&) = delete;
    TMqttExchange& operator=(const TMqttExchange&) = delete;

    // Connects every broker of the project settings, binds the tags and starts the republish
    // thread when some tag publishes. A second call without StopMqtt does nothing.
    void StartMqtt();
    // Ends the republish thread and every broker connection.
    void StopMqtt();
    // Publishes a tag's value (QoS 1, not retained): from the change handler and the republish
    // thread (fromChangeHandler true) on the tag's publish broker, for commands on its
    // subscription broker.
    void MqttPublishTag(std::int32_t nomer, const std::string& text, bool fromChangeHandler);
    // One pass of the republish thread.
    void RepublishPass();

    std::vector<core::TMqttBrokerDiag> Diagnostics() const;
    // Messages turned into tag values since the start (benches).
    std::uint64_t MessagesApplied() const { return applied_.load(std::memory_order_relaxed); }
    // The client of broker i (1-based), nullptr when none (tests).
    TMQTT* Client(std::int32_t i);

  private:
    friend class TMQTT_test;
    class TMQTT_Retr_Refresh;

    // One broker: its settings, subscribed tags (by topic too) and client.
    struct TBroker {
        core::Tmqtt_poll cfg;
        std::vector<TMQTT_poll_arr> MQTT_poll_arr;
        std::unordered_multimap<std::string, std::size_t> byTopic;  // Topic_sub -> entry
        std::unique_ptr<TMQTT_test> sink;
        std::unique_ptr<TMQTT> MQTT_1;
    };

    TBroker* BrokerAt(std::int32_t i);

    const TMqttExchangeOptions options_;
    mutable std::shared_mutex brokersLock_;  // the broker list; publishers share it
    std::vector<std::unique_ptr<TBroker>> brokers_;  // broker i at i - 1
    std::unique_ptr<TMQTT_Retr_Refresh> refresh_;
    std::atomic<std::uint64_t> applied_{0};
    bool started_ = false;
};

}  // namespace tarvik::links::mqtt

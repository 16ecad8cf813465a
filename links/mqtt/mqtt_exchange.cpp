#include "links/mqtt/mqtt_exchange.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>

#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "core/values/source_path.h"
#include "platform/logfile.h"
#include "platform/thread.h"

namespace tarvik::links::mqtt {

namespace {

constexpr char kLogFile[] = "log_mqtt.txt";

// The time of a tag's last publication; written by the change handler's threads, the command
// path and the republish thread.
std::atomic_ref<rtl::TDateTime> LastPublish(core::Tx2& tag) {
    return std::atomic_ref<rtl::TDateTime>(tag.last_time_mqtt_retrans);
}

// A value into the source path; a failure there must not end the broker's read thread.
void ToSourcePath(const TMQTT_poll_arr& entry, const std::string& text, bool bad) {
    const rtl::TDateTime now = rtl::Now();
    try {
        core::SetNewValueToPeremNomer(entry.Name, entry.OPC_UA_tag_num, text, 0, 0,
                                      bad ? core::kQualityBad : core::kQualityGood, now, now);
    } catch (const std::exception& e) {
        plat::LogToFile("MQTT: ошибка записи значения " + entry.Name + ": " + e.what(), kLogFile);
    } catch (...) {
        plat::LogToFile("MQTT: ошибка записи значения " + entry.Name, kLogFile);
    }
}

}  // namespace

// The republish thread: while the server runs, values not sent for the republish age are sent
// again, a bounded number of tags a pass. It runs one step below the normal priority, so the
// republish never slows the value paths down.
class TMqttExchange::TMQTT_Retr_Refresh final : public plat::TThread {
  public:
    explicit TMQTT_Retr_Refresh(TMqttExchange& owner) : owner_(owner) {}
    ~TMQTT_Retr_Refresh() override {
        Terminate();
        WaitFor();
    }

  protected:
    void Execute() override {
        // On Linux the nice value of one thread is set through its thread id; lowering it needs
        // no rights, and a failure only leaves the priority as it was.
        const id_t self = static_cast<id_t>(::gettid());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, nice + 1);
        while (!Terminated()) {
            if (core::System_running.load()) owner_.RepublishPass();
            Sleep(owner_.options_.republishPeriodMs);
        }
    }

  private:
    TMqttExchange& owner_;
};

// --- Sink

void TMQTT_test::OnConnAck() {
    TMqttExchange::TBroker& b = *owner_.brokers_[static_cast<std::size_t>(dr_nom - 1)];
    for (const TMQTT_poll_arr& e : b.MQTT_poll_arr) b.MQTT_1->Subscribe(e.Topic_sub, 0);
}

void TMQTT_test::OnPublish(const std::string& topic, std::string_view message) {
    if (dr_nom < 1 || static_cast<std::size_t>(dr_nom) > owner_.brokers_.size()) return;
    const TMqttExchange::TBroker& b = *owner_.brokers_[static_cast<std::size_t>(dr_nom - 1)];
    const auto [from, to] = b.byTopic.equal_range(topic);
    for (auto it = from; it != to; ++it) {
        const TMQTT_poll_arr& e = b.MQTT_poll_arr[it->second];
        const TMqttValue v = MqttPayloadToValue(e, message);
        ToSourcePath(e, v.text, v.bad);
        owner_.applied_.fetch_add(1, std::memory_order_relaxed);
    }
}

void TMQTT_test::OnDisconnectBadQuality() {
    const TMqttExchange::TBroker& b = *owner_.brokers_[static_cast<std::size_t>(dr_nom - 1)];
    for (const TMQTT_poll_arr& e : b.MQTT_poll_arr) ToSourcePath(e, "??", true);
}

// --- Exchange

TMqttExchange::TMqttExchange(TMqttExchangeOptions options) : options_(options) {}

TMqttExchange::~TMqttExchange() { StopMqtt(); }

TMqttExchange::TBroker* TMqttExchange::BrokerAt(std::int32_t i) {
    if (i < 1 || static_cast<std::size_t>(i) > brokers_.size()) return nullptr;
    return brokers_[static_cast<std::size_t>(i - 1)].get();
}

TMQTT* TMqttExchange::Client(std::int32_t i) {
    std::shared_lock lock(brokersLock_);
    TBroker* b = BrokerAt(i);
    return b ? b->MQTT_1.get() : nullptr;
}

void TMqttExchange::StartMqtt() {
    if (started_) return;
    started_ = true;
    core::TStore& store = core::Store();
    const core::TProjectSettings& ps = core::ProjectSettings();
    bool anyPublishes = false;
    {
        std::unique_lock lock(brokersLock_);
        for (std::int32_t n = 1; n <= store.Total; ++n) {
            core::Tx2& tag = store.Tags[n];
            tag.is_mqtt_publish_retrans = false;
            tag.mqtt_broker_publish_nomer = 0;
            tag.mqtt_broker_subscribe_nomer = 0;
        }
        const std::int32_t count = std::min<std::int32_t>(ps.Mqtt_broker_count,
                                                          static_cast<std::int32_t>(ps.Mqtt_brokers.size()) - 1);
        for (std::int32_t i = 1; i <= count; ++i) {
            auto b = std::make_unique<TBroker>();
            b->cfg = ps.Mqtt_brokers[static_cast<std::size_t>(i)];
            for (std::int32_t n = 1; n <= store.Total; ++n) {
                core::Tx2& tag = store.Tags[n];
                if (tag.slot == core::kSlotMqtt && tag.AppName == b->cfg.Name) {
                    TMQTT_poll_arr e;
                    e.Name = tag.perem.Get();
                    e.Topic_sub = tag.TopicName;
                    e.Json_key_1 = tag.Path;
                    e.Topic_pub = tag.mqtt_topic_pub;
                    e.Type_tag = tag.diskr_perem ? "discrete" : "analog";
                    e.Payload_true = tag.mqtt_payload_true;
                    e.Payload_false = tag.mqtt_payload_false;
                    e.OPC_UA_tag_num = n;
                    b->byTopic.emplace(e.Topic_sub, b->MQTT_poll_arr.size());
                    b->MQTT_poll_arr.push_back(std::move(e));
                    tag.mqtt_broker_subscribe_nomer = i;
                }
                if (!tag.mqtt_pub.empty() && tag.mqtt_pub == b->cfg.Name) {
                    // A tag is never published back to the broker it comes from.
                    if (tag.slot != core::kSlotMqtt || tag.AppName != tag.mqtt_pub) {
                        tag.is_mqtt_publish_retrans = true;
                        tag.mqtt_broker_publish_nomer = i;
                        anyPublishes = true;
                    } else {
                        tag.is_mqtt_publish_retrans = false;
                    }
                }
            }
            b->sink = std::make_unique<TMQTT_test>(*this, i);
            b->MQTT_1 = std::make_unique<TMQTT>(b->cfg.IP_addr, b->cfg.Port);
            TMQTT& c = *b->MQTT_1;
            if (!b->cfg.ClientID1.empty()) c.ClientID = b->cfg.ClientID1;
            c.Username = b->cfg.User1;
            c.Password = b->cfg.Password1;
            c.Keep_alive = b->cfg.Keep_alive;
            c.LogFile = kLogFile;
            c.LogName = b->cfg.Name;
            TMQTT_test* sink = b->sink.get();
            c.OnConnAck = [sink] { sink->OnConnAck(); };
            c.OnPublish = [sink](const std::string& topic, std::string_view message) {
                sink->OnPublish(topic, message);
            };
            c.OnDisBadQuality = [sink] { sink->OnDisconnectBadQuality(); };
            brokers_.push_back(std::move(b));
        }
    }
    for (const auto& b : brokers_) b->MQTT_1->Start1();
    if (anyPublishes) {
        refresh_ = std::make_unique<TMQTT_Retr_Refresh>(*this);
        refresh_->Start();
    }
}

void TMqttExchange::StopMqtt() {
    refresh_.reset();  // ends and joins the republish thread
    // The read threads end first, all at once and without the list's lock: a value they
    // deliver may publish.
    for (const auto& b : brokers_) b->MQTT_1->Terminate();
    for (const auto& b : brokers_) b->MQTT_1->Disconnect();
    std::unique_lock lock(brokersLock_);
    brokers_.clear();
    started_ = false;
}

void TMqttExchange::MqttPublishTag(std::int32_t nomer, const std::string& text, bool fromChangeHandler) {
    core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag) return;
    LastPublish(*tag).store(rtl::Now());
    if (fromChangeHandler && !tag->is_mqtt_publish_retrans) return;
    const std::int32_t broker = fromChangeHandler ? tag->mqtt_broker_publish_nomer : tag->mqtt_broker_subscribe_nomer;
    const std::string& topic = tag->mqtt_topic_pub.empty() ? tag->TopicName : tag->mqtt_topic_pub;
    std::string payload = text;
    if (tag->diskr_perem) {
        if (payload == "1" && !tag->mqtt_payload_true.empty())
            payload = tag->mqtt_payload_true;
        else if (payload == "0" && !tag->mqtt_payload_false.empty())
            payload = tag->mqtt_payload_false;
    }
    std::shared_lock lock(brokersLock_);
    TBroker* b = BrokerAt(broker);
    if (b) b->MQTT_1->Publish(topic, payload, false, 1);
}

void TMqttExchange::RepublishPass() {
    core::TStore& store = core::Store();
    const rtl::TDateTime now = rtl::Now();
    int sent = 0;
    for (std::int32_t n = 1; n <= store.Total && sent < options_.republishPerPass; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (!tag.is_mqtt_publish_retrans || now - LastPublish(tag).load() <= options_.republishAge) continue;
        MqttPublishTag(n, tag.GetText(), true);
        ++sent;
    }
}

std::vector<core::TMqttBrokerDiag> TMqttExchange::Diagnostics() const {
    std::shared_lock lock(brokersLock_);
    std::vector<core::TMqttBrokerDiag> out;
    for (const auto& b : brokers_) {
        const TMqttClientDiag c = b->MQTT_1->Diagnostics();
        core::TMqttBrokerDiag d;
        d.Name = b->cfg.Name;
        d.mqtt_lifebit = c.lifebit;
        d.connected = c.connected;
        d.last_try_connect = c.last_try_connect;
        d.last_connect = c.last_connect;
        d.last_step = c.last_step;
        d.buffered = static_cast<std::int64_t>(c.buffered);
        d.dropped = static_cast<std::int64_t>(c.dropped);
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace tarvik::links::mqtt

#include "links/mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <chrono>
#include <random>
#include <utility>

#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links::mqtt {

namespace {

constexpr int kLoopWaitMs = 200;              // one wait of the read thread for socket events
constexpr int kFailurePauseMs = 4000;         // after a failed connect
constexpr rtl::TDateTime kConnAckTimeout = 15 * rtl::kOneSecond;
constexpr rtl::TDateTime kDropReportEvery = 10 * rtl::kOneSecond;

void LibraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string GeneratedClientId() {
    std::random_device seed;
    std::uniform_int_distribution<int> pick(1, 1000);
    return "TMQTT" + rtl::IntToStr(pick(seed));
}

}  // namespace

TMQTT::TMQTT(std::string hostName, int port)
    : ClientID(GeneratedClientId()), host_(std::move(hostName)), port_(port) {}

TMQTT::~TMQTT() {
    Disconnect();
    if (mosq_) mosquitto_destroy(mosq_);
}

std::string TMQTT::Who() const { return LogName.empty() ? host_ + ":" + rtl::IntToStr(port_) : LogName; }

void TMQTT::Log(const std::string& text) const {
    if (!LogFile.empty()) plat::LogToFile("MQTT " + Who() + ": " + text, LogFile);
}

void TMQTT::Start1() {
    std::call_once(started_, [this] {
        LibraryInit();
        mosq_ = mosquitto_new(ClientID.c_str(), true, this);
        if (!mosq_) {
            Log("не удалось создать клиента");
            return;
        }
        mosquitto_threaded_set(mosq_, true);  // our own read thread; other threads publish
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
        if (Username.size() >= 2 && Password.size() >= 2)
            mosquitto_username_pw_set(mosq_, Username.c_str(), Password.c_str());
        if (!WillTopic.empty() &&
            mosquitto_will_set(mosq_, WillTopic.c_str(), static_cast<int>(WillMsg.size()), WillMsg.data(), 1,
                               false) != MOSQ_ERR_SUCCESS)
            Log("неверная тема завещания: " + WillTopic);
        mosquitto_connect_callback_set(mosq_, &TMQTT::OnConnectCb);
        mosquitto_disconnect_callback_set(mosq_, &TMQTT::OnDisconnectCb);
        mosquitto_message_callback_set(mosq_, &TMQTT::OnMessageCb);
        mosquitto_subscribe_callback_set(mosq_, &TMQTT::OnSubscribeCb);
        mosquitto_unsubscribe_callback_set(mosq_, &TMQTT::OnUnsubscribeCb);
        mosquitto_publish_callback_set(mosq_, &TMQTT::OnPublishCb);
        thread_ = std::thread([this] { Run(); });
    });
}

bool TMQTT::Disconnect() {
    const bool wasConnected = connected_.load();
    stop_ = true;
    if (!thread_.joinable()) return false;
    thread_.join();
    return wasConnected;
}

void TMQTT::Pause(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool TMQTT::Connect() {
    lastTryConnect_ = rtl::Now();
    // The library takes no keep-alive below 5 s other than 0 (no pings).
    const int keepAlive = Keep_alive <= 0 ? 0 : Keep_alive < 5 ? 5 : Keep_alive > 65535 ? 65535 : Keep_alive;
    refused_ = false;
    lost_ = false;
    if (mosquitto_connect_async(mosq_, host_.c_str(), port_, keepAlive) != MOSQ_ERR_SUCCESS) {
        mosquitto_disconnect(mosq_);  // closes a socket left half open
        return false;
    }
    state_ = TState::kConnecting;
    connectStarted_ = rtl::Now();
    return true;
}

void TMQTT::Run() {
    while (!stop_) {
        lifebit_.fetch_add(1);
        lastStep_ = 10;
        lastStep_ = 20;
        if (state_ == TState::kIdle && !Connect()) {
            ReportUnreachable();
            Pause(kFailurePauseMs);
            continue;
        }
        lastStep_ = 30;
        const int rc = mosquitto_loop(mosq_, kLoopWaitMs, 1);
        lastStep_ = 40;
        const bool timedOut = state_ == TState::kConnecting && rtl::Now() - connectStarted_ > kConnAckTimeout;
        if (rc != MOSQ_ERR_SUCCESS || lost_ || refused_ || timedOut) {
            const bool wasConnected = state_ == TState::kConnected;
            mosquitto_disconnect(mosq_);
            state_ = TState::kIdle;
            connected_ = false;
            lost_ = false;
            ReportUnreachable();
            if (!wasConnected) Pause(kFailurePauseMs);
            continue;
        }
        lastStep_ = 50;
        if (state_ == TState::kConnected) FlushBuffer();
        lastStep_ = 60;
        ReportDropped(false);
        lastStep_ = 70;
    }
    // Closing: DISCONNECT, written by a few more passes of the loop.
    if (state_ == TState::kConnected && mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS)
        for (int i = 0; i < 10 && !lost_ && mosquitto_loop(mosq_, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    state_ = TState::kIdle;
    connected_ = false;
    ReportDropped(true);
}

void TMQTT::FlushBuffer() {
    std::lock_guard lock(bufferLock_);
    while (!Publish_buff.empty() && connected_) {
        const TPulish_Buff_arr& m = Publish_buff.front();
        const int rc = mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.sPayload.size()),
                                         m.sPayload.data(), m.QoS, m.Retain);
        // Without a connection (or memory) the message waits for the next pass; one the library
        // refuses for itself never leaves, so it must not hold up the ones behind it.
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM) break;
        if (rc != MOSQ_ERR_SUCCESS) {
            dropped_.fetch_add(1);
            Log("сообщение не отправлено (" + std::string(mosquitto_strerror(rc)) + "): " + m.topic);
        }
        Publish_buff.pop_front();
    }
    buffered_ = Publish_buff.size();
}

void TMQTT::ReportUnreachable() {
    if (unreachableReported_) return;
    unreachableReported_ = true;
    lastStep_ = 70;
    if (OnDisBadQuality) OnDisBadQuality();
}

void TMQTT::ReportDropped(bool force) {
    std::uint64_t count = 0;
    {
        std::lock_guard lock(bufferLock_);
        const rtl::TDateTime now = rtl::Now();
        if (droppedUnreported_ == 0 || (!force && now - lastDropReport_ < kDropReportEvery)) return;
        count = std::exchange(droppedUnreported_, 0);
        lastDropReport_ = now;
    }
    Log("буфер публикаций переполнен, отброшено сообщений: " + rtl::IntToStr(static_cast<std::int64_t>(count)));
}

bool TMQTT::Publish(const std::string& topic, std::string_view payload, bool retain, int qos) {
    if (qos < 0 || qos > 2 || topic.empty()) return false;
    // A topic no broker takes (wildcards, not UTF-8, too long) is refused here, logged once.
    if (mosquitto_pub_topic_check2(topic.c_str(), topic.size()) != MOSQ_ERR_SUCCESS ||
        mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) != MOSQ_ERR_SUCCESS) {
        bool first = false;
        {
            std::lock_guard lock(bufferLock_);
            first = badTopicsLogged_.size() < kBadTopicsLogged && badTopicsLogged_.insert(topic).second;
        }
        if (first) Log("неверная тема публикации: " + topic);
        return false;
    }
    std::lock_guard lock(bufferLock_);
    if (connected_ && Publish_buff.empty() &&
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          retain) == MOSQ_ERR_SUCCESS)
        return true;
    if (Publish_buff.size() >= kPublishBufferSize) {
        dropped_.fetch_add(1);
        ++droppedUnreported_;
        return false;
    }
    Publish_buff.push_back({topic, std::string(payload), retain, qos});
    buffered_ = Publish_buff.size();
    return true;
}

int TMQTT::Subscribe(const std::string& topic, int qos) {
    int mid = 0;
    if (!connected_ || mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos) != MOSQ_ERR_SUCCESS) return -1;
    return mid;
}

int TMQTT::Subscribe(const std::map<std::string, int>& topics) {
    std::map<int, std::vector<char*>> byQos;
    for (const auto& [topic, qos] : topics) byQos[qos].push_back(const_cast<char*>(topic.c_str()));
    int first = -1;
    for (const auto& [qos, list] : byQos) {
        int mid = 0;
        if (!connected_ || mosquitto_subscribe_multiple(mosq_, &mid, static_cast<int>(list.size()), list.data(), qos, 0,
                                                        nullptr) != MOSQ_ERR_SUCCESS)
            return -1;
        if (first < 0) first = mid;
    }
    return first;
}

int TMQTT::Unsubscribe(const std::vector<std::string>& topics) {
    std::vector<char*> list;
    for (const std::string& topic : topics) list.push_back(const_cast<char*>(topic.c_str()));
    int mid = 0;
    if (list.empty() || !connected_ ||
        mosquitto_unsubscribe_multiple(mosq_, &mid, static_cast<int>(list.size()), list.data(), nullptr) !=
            MOSQ_ERR_SUCCESS)
        return -1;
    return mid;
}

int TMQTT::Unsubscribe(const std::string& topic) {
    int mid = 0;
    if (!connected_ || mosquitto_unsubscribe(mosq_, &mid, topic.c_str()) != MOSQ_ERR_SUCCESS) return -1;
    return mid;
}

TMqttClientDiag TMQTT::Diagnostics() const {
    TMqttClientDiag d;
    d.lifebit = lifebit_.load();
    d.connected = connected_.load();
    d.last_try_connect = lastTryConnect_.load();
    d.last_connect = lastConnect_.load();
    d.last_step = lastStep_.load();
    d.buffered = buffered_.load();
    d.dropped = dropped_.load();
    return d;
}

// --- Library callbacks, on the read thread.

void TMQTT::OnConnectCb(mosquitto*, void* self, int rc) {
    auto& c = *static_cast<TMQTT*>(self);
    if (rc != 0) {
        c.refused_ = true;
        if (rc != c.lastRefusal_) c.Log(std::string("брокер отказал в подключении: ") + mosquitto_connack_string(rc));
        c.lastRefusal_ = rc;
        return;
    }
    c.lastRefusal_ = 0;
    c.unreachableReported_ = false;
    c.state_ = TState::kConnected;
    c.lastConnect_ = rtl::Now();
    c.connected_ = true;
    if (c.OnConnAck) c.OnConnAck();
}

void TMQTT::OnDisconnectCb(mosquitto*, void* self, int) { static_cast<TMQTT*>(self)->lost_ = true; }

void TMQTT::OnMessageCb(mosquitto*, void* self, const mosquitto_message* msg) {
    auto& c = *static_cast<TMQTT*>(self);
    if (!c.OnPublish || !msg || !msg->topic) return;
    const std::string_view payload(static_cast<const char*>(msg->payload),
                                   msg->payload ? static_cast<std::size_t>(msg->payloadlen) : 0);
    c.OnPublish(msg->topic, payload);
}

void TMQTT::OnSubscribeCb(mosquitto*, void* self, int mid, int count, const int* granted) {
    auto& c = *static_cast<TMQTT*>(self);
    if (c.OnSubAck) c.OnSubAck(mid, std::vector<int>(granted, granted + count));
}

void TMQTT::OnUnsubscribeCb(mosquitto*, void* self, int mid) {
    auto& c = *static_cast<TMQTT*>(self);
    if (c.OnUnSubAck) c.OnUnSubAck(mid);
}

void TMQTT::OnPublishCb(mosquitto*, void* self, int mid) {
    auto& c = *static_cast<TMQTT*>(self);
    if (c.OnPubAck) c.OnPubAck(mid);
}

}  // namespace tarvik::links::mqtt

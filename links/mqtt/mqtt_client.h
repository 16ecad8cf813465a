// One MQTT broker connection over libmosquitto (MQTT 3.1, "MQIsdp"): a read thread that connects
// and reconnects, keeps the connection alive, delivers what the broker sends and sends what was
// published, with a bounded publish buffer that keeps messages while the broker is away.
// Shared by the server's tag exchange and the MQTT driver of the device plug-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/rtl/datetime.h"

struct mosquitto;
struct mosquitto_message;

namespace tarvik::links::mqtt {

// Entries the publish buffer holds; messages beyond are dropped and counted.
constexpr std::size_t kPublishBufferSize = 10000;

// What the diagnostic pages show of one broker connection.
struct TMqttClientDiag {
    std::int32_t lifebit = 0;  // passes of the read thread
    bool connected = false;
    rtl::TDateTime last_try_connect = 0;
    rtl::TDateTime last_connect = 0;
    std::int32_t last_step = 0;  // where the read thread is: 10 .. 70
    std::size_t buffered = 0;    // messages waiting in the publish buffer
    std::uint64_t dropped = 0;   // messages dropped beyond the buffer since the start
};

class TMQTT {
  public:
    // Not connected; client id "TMQTT<1..1000>".
    TMQTT(std::string hostName, int port);
    // Disconnects and ends the read thread.
    ~TMQTT();
    TMQTT(const TMQTT&) = delete;
    TMQTT& operator=(const TMQTT&) = delete;

    // Settings, read by Start1. Credentials are sent only when the user name and the password
    // both have at least 2 characters. A will (QoS 1, not retained) is set when a will topic is.
    // Keep-alive in seconds: 0 sends no pings; 1 to 4 are taken as 5, the least the library takes.
    std::string ClientID;
    std::string Username;
    std::string Password;
    std::string WillTopic;
    std::string WillMsg;
    std::int32_t Keep_alive = 0;
    // Log file (in the home folder) of refused connections and dropped messages; empty: none.
    std::string LogFile = "log_mqtt.txt";
    // Name of the connection in the log lines; empty: "<host>:<port>".
    std::string LogName;

    // Events, set before Start1; they run on the read thread.
    std::function<void()> OnConnAck;  // the broker accepted the connection
    std::function<void(const std::string& topic, std::string_view payload)> OnPublish;
    std::function<void(int mid, const std::vector<int>& granted)> OnSubAck;
    std::function<void(int mid)> OnUnSubAck;
    std::function<void(int mid)> OnPubAck;  // a QoS 1 or 2 publish of ours is complete
    // The broker cannot be reached: an accepted connection was lost, or the first attempt since
    // the start (or since the last loss) failed. Once until the next accepted connection.
    std::function<void()> OnDisBadQuality;

    // Starts the read thread (once); it connects at once and reconnects after losses. A failed
    // attempt is repeated after 4 s; a CONNACK that does not come within 15 s fails the attempt.
    void Start1();

    // Queues a message (QoS 0 to 2); false when it is refused (QoS out of range, a topic that is
    // empty, holds a wildcard, is no UTF-8 or too long) or dropped because the buffer is full. Messages wait in the buffer while not connected and
    // leave in order once connected.
    bool Publish(const std::string& topic, std::string_view payload, bool retain = false, int qos = 0);
    // Message id, or -1 when not connected or the request failed.
    int Subscribe(const std::string& topic, int qos);
    // Several topics with their QoS: one request per QoS asked for; the first message id.
    int Subscribe(const std::map<std::string, int>& topics);
    int Unsubscribe(const std::string& topic);
    int Unsubscribe(const std::vector<std::string>& topics);  // one request
    // Ends the connection (DISCONNECT when connected) and the read thread; true when a
    // connection was closed. Later calls do nothing.
    bool Disconnect();
    // Asks the read thread to end (it disconnects) without waiting; Disconnect then waits.
    void Terminate() { stop_ = true; }

    bool Connected() const { return connected_.load(); }
    TMqttClientDiag Diagnostics() const;
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

  private:
    std::string Who() const;
    void Log(const std::string& text) const;
    void Run();
    void Pause(int ms);  // cut short by Disconnect
    bool Connect();
    void FlushBuffer();
    void ReportDropped(bool force);
    void ReportUnreachable();
    static void OnConnectCb(mosquitto*, void* self, int rc);
    static void OnDisconnectCb(mosquitto*, void* self, int rc);
    static void OnMessageCb(mosquitto*, void* self, const mosquitto_message* msg);
    static void OnSubscribeCb(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnUnsubscribeCb(mosquitto*, void* self, int mid);
    static void OnPublishCb(mosquitto*, void* self, int mid);

    struct TPulish_Buff_arr {
        std::string topic;
        std::string sPayload;
        bool Retain = false;
        int QoS = 0;
    };

    const std::string host_;
    const int port_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::once_flag started_;

    // Connection state, written by the read thread.
    enum class TState { kIdle, kConnecting, kConnected };
    TState state_ = TState::kIdle;
    bool refused_ = false;  // set by the CONNACK callback: the broker refused
    bool lost_ = false;     // set by the disconnect callback
    int lastRefusal_ = 0;   // CONNACK code last logged; 0 after an accepted connection
    bool unreachableReported_ = false;  // OnDisBadQuality raised since the last accepted connection
    rtl::TDateTime connectStarted_ = 0;
    std::atomic<bool> connected_{false};

    std::mutex bufferLock_;  // the publish buffer; also orders the hand-over to the library
    std::deque<TPulish_Buff_arr> Publish_buff;
    std::uint64_t droppedUnreported_ = 0;
    static constexpr std::size_t kBadTopicsLogged = 100;  // refused topics logged, each once
    std::set<std::string> badTopicsLogged_;
    rtl::TDateTime lastDropReport_ = 0;

    // Diagnostics.
    std::atomic<std::int32_t> lifebit_{0};
    std::atomic<std::int32_t> lastStep_{0};
    std::atomic<rtl::TDateTime> lastTryConnect_{0};
    std::atomic<rtl::TDateTime> lastConnect_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::size_t> buffered_{0};
};

}  // namespace tarvik::links::mqtt

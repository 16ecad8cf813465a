// The server's OPC UA client connections: one thread a connection registers the connection's
// tags (kind 124) with the client library opc_ua_cli4.so, polls it for changed values, hands
// them to the source path, marks the tags bad once the connection has been lost for the
// connection's time-out, and sends the writes that the command path queues for these tags.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/project/project_settings.h"
#include "core/service/tag_preparation.h"
#include "links/opcua/opc_ua_client_binding.h"
#include "platform/rtl/datetime.h"

namespace tarvik::links {

// Writes one connection queues at most.
inline constexpr std::size_t kOpcUaWriteQueueMax = 250;
// Writes sent in one pass at most.
inline constexpr int kOpcUaWritesPerPass = 11;
// OPC UA times not later than this one (18 February 2009) count as missing.
inline constexpr std::int64_t kOpcUaTimeMissing = 128794523337918512LL;

// One queued write.
struct TOpcUaWrite {
    std::int32_t tagIndex = 0;  // in the connection, from 1
    std::int32_t type = 0;
    std::int32_t valueInt = 0;
    std::int32_t nomer = 0;
    double value = 0;
    bool valueBool = false;
    std::string text;  // as the command gave it, for the log
};

// An OPC UA time as a local date-time; a missing one (not later than kOpcUaTimeMissing) is now.
rtl::TDateTime OpcUaTimeToLocal(std::int64_t uaTime);

class TOpcUaClientBridge {
  public:
    TOpcUaClientBridge() = default;
    ~TOpcUaClientBridge() { StopOpcUaClients(); }
    TOpcUaClientBridge(const TOpcUaClientBridge&) = delete;
    TOpcUaClientBridge& operator=(const TOpcUaClientBridge&) = delete;

    // Loads the library from `folder` (the executable's folder when empty) and starts a thread
    // for every connection of the project (its tags bound by Bind_OPC_UA_client_tags). 1 when the
    // library cannot be loaded (nothing starts), else 0.
    std::int32_t StartOpcUaClients(const std::filesystem::path& folder = {});
    // Ends every connection thread and waits for it, then unloads the library.
    void StopOpcUaClients();

    // The command path's write of a tag of kind 124.
    void WriteOpcUaClientTag(std::int32_t nomer, const std::string& text);

    // The diagnostic page's switches and counters.
    void SetLog(bool on);
    void SetForcedRead(bool on) { forcedRead_ = on; }
    bool LogOn() const;
    bool ForcedRead() const { return forcedRead_; }
    std::vector<std::int32_t> WatchDogs() const;
    bool Running() const { return active_; }

  private:
    struct TTag {
        core::TOpcUa_client_tag bound;
        bool usable = true;  // false when its identifier does not fit the library's buffer
        bool is_known_type = false;
        std::int32_t UA_TYPE_t = 0;
        double Last_value = 0;
    };
    struct TConnection {
        std::int32_t nom_cli = 0;  // from 1
        core::TOPCUA_clienst_drivers config;
        std::vector<TTag> tags;  // from 0
        std::string logFile;
        std::atomic<bool> save_log_to_file{false};
        std::atomic<std::int32_t> watch_dog{0};
        std::mutex queueLock;  // the command path appends, the thread takes
        std::deque<TOpcUaWrite> queue;
        std::int32_t UA_CLIENTSTATE = 0;
        bool Is_connecting_cli = false;
        bool Must_set_bad_status = false;
        rtl::TDateTime last_time_bad_status = 0;
        std::int32_t lastConnectResult = -1;
        std::thread thread;
    };

    void Execute(TConnection& c);
    bool Connect_to_cli(TConnection& c);
    void ReadChangedTags(TConnection& c);
    void StoreValue(TConnection& c, TTag& t, std::int32_t status, const std::string& text, double value, bool b,
                    std::int64_t source, std::int64_t server);
    void MarkBad(TConnection& c);
    void CheckDelayedBad(TConnection& c);
    void SendWrites(TConnection& c);
    // Drops every queued write, each with a line in the connection's log.
    void DropQueue(TConnection& c, const char* why);
    void Log(const TConnection& c, const std::string& text) const;       // always
    void Detail(const TConnection& c, const std::string& text) const;    // when the detailed log is on
    // Waits up to ms or until the stop; false once stopping.
    bool Pause(int ms);

    TOpcUaClientDll dll_;
    // Built at the start and cleared at the stop; the command path reads it meanwhile.
    mutable std::shared_mutex connectionsLock_;
    std::vector<std::unique_ptr<TConnection>> connections_;
    std::atomic<bool> active_{false};
    std::atomic<bool> forcedRead_{false};
    std::atomic<bool> stopping_{false};
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
};

}  // namespace tarvik::links

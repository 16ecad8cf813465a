// The OPC UA client driver ("Driver_Name" "OPC UA"): each device is one connection of the client
// library opc_ua_cli4.so (through the shared binding of links/opcua), run by a thread of its own
// that connects, polls the library for changed values of the device's nodes and hands them to
// the value store; a lost connection makes the tags bad and is made again. Host writes go
// straight to the library with the tag's own type.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/opcua/opc_ua_client_binding.h"
#include "plg/frame/frame.h"

namespace tarvik::plg {

constexpr std::int32_t kTypeDriverOpcUaClient = 203;

struct TUA_tag_th {
    std::int32_t namespaceIndex = 0;
    std::int32_t nodeId_numeric = 0;
    std::int32_t UA_NODEIDTYPE = links::kUaIdString;  // kUaIdNumeric for "n=<number>"
    std::string nodeId_identifier_string;
    std::string browseName;
    std::string displayName;
    bool is_known_type = false;
    std::int32_t nom_tx_t = 0;   // tag-table number
    std::int32_t UA_TYPE_t = 0;  // 0 boolean, 5 Int32, 10 double
};

struct TOPCUA_clienst_drivers {
    std::vector<TUA_tag_th> UA_tags_th;  // from 0
    std::string Name;
    std::string ConnectionString1;
    std::string user1;
    std::string pwd1;
    bool IS_PWD = false;
    std::int32_t Kol_tags = 0;
};

void ReadOpcUaClientConfig(const TJson& device, TOPCUA_clienst_drivers& rec);

class TOpcUaClientDriver final : public TPlgDriver {
  public:
    const char* DriverName() const override { return "OPC UA"; }
    void ClearDevices() override { StopDevices(); }
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
    void StartDevices() override;
    void StopDevices() override;
    void WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) override;

  private:
    struct TClient {
        std::int32_t nom_cli = 0;  // from 1
        // The library's connection number, in this copy of the plug-in's own block (set at the
        // start; -1 when the block has no room for it and the client does not run).
        std::int32_t libraryClient = -1;
        TOPCUA_clienst_drivers rec;
        // The type of each tag as the writes use it: the configured one, then the node's own
        // as the library reports it.
        std::unique_ptr<std::atomic<std::int32_t>[]> writeTypes;
        std::thread thread;
    };
    void Execute(TClient& c);
    bool Connect(TClient& c);
    void ReadChanged(TClient& c);
    void MarkBad(TClient& c);
    void Log(const TClient& c, const std::string& text) const;
    bool Pause(int ms);  // false once stopping

    links::TOpcUaClientDll dll_;
    std::mutex mutex_;  // the client list
    std::vector<std::unique_ptr<TClient>> clients_;
    std::atomic<bool> running_{false};
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    std::string logFile_;
};

}  // namespace tarvik::plg

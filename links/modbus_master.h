// The Modbus master as the server core sees it: the device list, the register binding, the poll
// threads with their results handed to the main loop, command writes and the write timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/service/services.h"
#include "core/values/value_consumers.h"
#include "links/modbus_binding.h"
#include "links/mqtt/mqtt_exchange.h"
#include "links/opcda/opc_client.h"
#include "links/opcua/opc_ua_client_bridge.h"
#include "links/opcua/opc_ua_server_bridge.h"
#include "links/plugin_host/plugin_host.h"
#include "modbus/hand_over.h"
#include "modbus/polling.h"

namespace tarvik::plat {
class TMainLoop;
}

namespace tarvik::links {

class TServerModbusMaster final : public core::TModbusMaster, public core::TModbusMasterOut {
  public:
    // Results are handed to `loop` (the service's main loop); the tables are the process-wide ones
    // unless a test gives its own.
    explicit TServerModbusMaster(plat::TMainLoop& loop, modbus::TModbusTables& tables = modbus::MB());
    ~TServerModbusMaster() override;

    std::int32_t Load_Modbus_cfg(const std::string& fileName) override;
    void BindModbusRegistersToTags() override;
    void Start_Polling(std::string& errors) override;
    void Stop_Polling() override;
    void Free_tcp_cl_mode_servers(std::string& errors) override;
    std::vector<core::TTcpClientModeListenerDiag> TcpClientModeListeners() const override;
    void WriteModbusTag(std::int32_t nomer, const std::string& value) override;
    // The write timer's step (only while polling runs).
    void ApplyModbusSettings();

    const modbus::TPolling& Polling() const { return polling_; }
    // Group reads stored since the start (benches, diagnostics).
    std::uint64_t StoredReads() const { return storedReads_.load(std::memory_order_relaxed); }

  private:
    // The reads of one device visit, handed to the main loop without waiting; a thread's reads
    // are stored in the order read.
    bool HandOverResults(std::vector<modbus::TGroupReadResult>&& visit);
    // Stops polling; reads handed over and not yet stored are dropped.
    void StopPolling();

    plat::TMainLoop& loop_;
    modbus::TModbusTables& t_;
    TModbusBinding binding_;
    modbus::TPolling polling_;
    std::unique_ptr<modbus::THandOverQueue> handOver_;  // while polling runs
    std::atomic<std::uint64_t> storedReads_{0};
};

// The data links of the server: the write timer of the Modbus master, the OPC DA client, the OPC
// UA server and clients, the MQTT tag exchange and the plug-in host.
class TServerLinks final : public core::TLinksService {
  public:
    explicit TServerLinks(TServerModbusMaster& master, mqtt::TMqttExchange* mqtt = nullptr)
        : master_(master), mqtt_(mqtt) {}
    void ApplyModbusSettings() override { master_.ApplyModbusSettings(); }
    void CreateOpcConnections() override { links::CreateOpcConnections(); }
    void SetOpcUaServer(TOpcUaServerBridge* bridge) { opcUa_ = bridge; }
    void StartOpcUaServer() override {
        if (opcUa_) opcUa_->StartOpcUaServer();
    }
    void StopOpcUaServer() override {
        if (opcUa_) opcUa_->StopOpcUaServer();
    }
    void SetOpcUaClients(TOpcUaClientBridge* bridge) { opcUaClients_ = bridge; }
    void StartOpcUaClients() override {
        if (opcUaClients_) opcUaClients_->StartOpcUaClients();
    }
    void StopOpcUaClients() override {
        if (opcUaClients_) opcUaClients_->StopOpcUaClients();
    }
    void SetOpcUaClientLog(bool on) override {
        if (opcUaClients_) opcUaClients_->SetLog(on);
    }
    void SetOpcUaForcedRead(bool on) override {
        if (opcUaClients_) opcUaClients_->SetForcedRead(on);
    }
    void StartMqtt() override {
        if (mqtt_) mqtt_->StartMqtt();
    }
    void StopMqtt() override {
        if (mqtt_) mqtt_->StopMqtt();
    }
    void SetPluginHost(TPluginHost* host) { plugins_ = host; }
    void StartPlugins() override {
        if (plugins_) plugins_->StartPlugins();
    }
    void StopPluginThreads() override {
        if (plugins_) plugins_->StopPluginThreads();
    }
    void SetPluginLog(std::int32_t slot, bool on, const std::string& folder) override {
        if (plugins_) plugins_->SetPluginLog(slot, on, folder);
    }
    void ReadPluginsManually() override {
        if (plugins_) plugins_->ReadPluginsManually();
    }
    void SimulatePluginHang() override {
        if (plugins_) plugins_->SimulatePluginHang();
    }
    core::TLinksDiag Diagnostics() const override {
        core::TLinksDiag diag;
        if (mqtt_) diag.mqtt_brokers = mqtt_->Diagnostics();
        if (plugins_) diag.plugins = plugins_->Diagnostics();
        if (opcUaClients_) {
            diag.opc_ua_watch_dogs = opcUaClients_->WatchDogs();
            diag.opc_ua_log = opcUaClients_->LogOn();
            diag.opc_ua_forced_read = opcUaClients_->ForcedRead();
        }
        return diag;
    }

  private:
    TServerModbusMaster& master_;
    mqtt::TMqttExchange* mqtt_;
    TPluginHost* plugins_ = nullptr;
    TOpcUaServerBridge* opcUa_ = nullptr;
    TOpcUaClientBridge* opcUaClients_ = nullptr;
};

// What the value paths hand to the data links: the OPC DA item writes, the OPC UA server's value
// pushes, the MQTT publishing of changes and commands, and the commands to plug-in tags.
class TServerLinksOut final : public core::TLinksOut {
  public:
    explicit TServerLinksOut(mqtt::TMqttExchange& mqtt, TOpcUaServerBridge* opcUa = nullptr,
                             TOpcUaClientBridge* opcUaClients = nullptr)
        : mqtt_(mqtt), opcUa_(opcUa), opcUaClients_(opcUaClients) {}
    void WriteOpcUaClientTag(std::int32_t nomer, const std::string& value) override {
        if (opcUaClients_) opcUaClients_->WriteOpcUaClientTag(nomer, value);
    }
    void Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t valueInt, double valueF,
                              std::uint32_t status, core::TDateTime sourceTime, core::TDateTime serverTime) override {
        if (opcUa_) opcUa_->Set_new_val_to_perem(kind, nomer, valueInt, valueF, status, sourceTime, serverTime);
    }
    void Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, core::TDateTime sourceTime,
                                  core::TDateTime serverTime) override {
        if (opcUa_) opcUa_->Set_new_quality_to_perem(nomer, status, sourceTime, serverTime);
    }
    bool WriteOpcDaItem(const core::OPCservertype& server, const core::OPCtype& item,
                        const core::TOpcWriteValue& value) override {
        return links::WriteOpcDaItem(server, item, value);
    }
    void MqttPublishTag(std::int32_t nomer, const std::string& value, bool fromChangeHandler) override {
        mqtt_.MqttPublishTag(nomer, value, fromChangeHandler);
    }
    void PluginWriteToTag(int slot, std::int32_t tagInPlugin, std::int32_t valueInt, double valueF,
                          std::int32_t reserved) override {
        links::PluginWriteToTag(slot, tagInPlugin, valueInt, valueF, reserved);
    }

  private:
    mqtt::TMqttExchange& mqtt_;
    TOpcUaServerBridge* opcUa_;
    TOpcUaClientBridge* opcUaClients_;
};

}  // namespace tarvik::links

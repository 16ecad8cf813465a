// The IEC 60870-5-104 controlled station inside the server: its start and stop from the project
// (signals from the two IEC 104 maps, link parameters, binding of tags), the listening socket on
// the main loop, the reverse connection through outgoing channel 3, the two timers' work, and
// the signal calls of the change handler.
//
// Everything runs on the main loop except the TIec104Signals calls, which the change handler
// makes from any thread, and Diagnostics, called from HTTP server threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "core/service/services.h"
#include "core/values/value_consumers.h"
#include "iec/station/station.h"
#include "platform/tcp_listener.h"

namespace tarvik::iec104_slave {

constexpr std::size_t kReadSize = 21024;  // bytes one read of a connection takes
constexpr const char* kChannelName = "Client_iec_104";

class TIec104Slave : public core::TIec104Station, public core::TIec104Signals {
  public:
    // `loop`: the main loop (nullptr: no listener, for tests). `command`: the command path
    // (default: SetNewValueToPerem).
    explicit TIec104Slave(plat::TMainLoop* loop, iec::TCommandSink command = {});
    ~TIec104Slave() override;

    // --- core::TIec104Station
    void SetLogOptions(std::uint32_t mask) override;
    void StartIec104Slave() override;
    void StopIec104Slave() override;
    void Iec104CommandTimer() override;
    std::string Iec104CommandStep() const override;
    void Iec104ExecuteCommandsTimer() override;
    void Iec104ClientConnect(core::TSocketClient& client) override;
    void Iec104ClientDisconnect(core::TSocketClient& client) override;
    void Iec104ClientRead(core::TSocketClient& client, const core::TBytes& data) override;
    void Iec104ChannelConnect(int channel, const std::string& name) override;
    void Iec104ChannelDisconnect(int channel, const std::string& name) override;
    void Iec104ChannelRead(int channel, const core::TBytes& data) override;
    core::TIec104Diag Diagnostics() const override;

    // --- core::TIec104Signals (any thread)
    bool SignalsExist() override;
    void* FindTag(std::int32_t commonAddress, std::int32_t ioa) override;
    void SetArmValueTS(void* signal, std::int32_t value, std::int32_t quality, int typeTs,
                       rtl::TDateTime time) override;
    void SetArmValueTIT(void* signal, std::int32_t quality, rtl::TDateTime time, double value) override;
    void SetNewTsTitMask(void* signal) override;

    // The port the listener is bound to, 0 while closed.
    int ListenerPort() const;
    bool Started() const { return started_; }
    iec::TIecPUServ* Station() { return station_.get(); }
    // Counts of the signal kinds: points, points that take commands, measured values.
    std::int32_t CountTs() const { return countTs_; }
    std::int32_t CountTu() const { return countTu_; }
    std::int32_t CountTit() const { return countTit_; }

  private:
    class TSocketTransport;
    class TChannelTransport;
    class TListenerClient;

    void BuildIec104Signals();
    void FillIec104ArmSignals();
    void CountIec104Signals();
    void BindTags(bool startedBefore);
    void Iec104Listen(int on);
    bool Admitted(const std::string& address) const;
    TSocketTransport* TransportOf(core::TSocketClient& client);
    void LogPeer(const std::string& address, const std::string& text) const;

    plat::TMainLoop* loop_;
    iec::TCommandSink command_;
    std::unique_ptr<iec::TIecPUServ> station_;
    bool started_ = false;
    std::atomic<bool> signalsReady_{false};
    // Held shared by the change handler's calls, unique while the signals are rebuilt.
    mutable std::shared_mutex signalsLock_;
    // The signals of the current start: a signal that a writer looked up before a stop (a tag's
    // cached Ptg2) is not touched once the list was rebuilt.
    std::unordered_set<const void*> live_;
    bool Live(const void* signal) const { return signalsReady_ && signal && live_.contains(signal); }
    std::unique_ptr<plat::TTcpListener> listener_;
    std::map<plat::TTcpListener::TConnection*, std::unique_ptr<TListenerClient>> listenerClients_;
    std::map<core::TSocketClient*, std::unique_ptr<TSocketTransport>> transports_;
    std::unique_ptr<TChannelTransport> channel_;
    std::atomic<std::int32_t> commandStep_{0};
    std::atomic<std::int32_t> executeStep_{0};
    std::int32_t countTs_ = 0, countTu_ = 0, countTit_ = 0;
    mutable std::mutex diagLock_;  // guards what Diagnostics copies
};

}  // namespace tarvik::iec104_slave

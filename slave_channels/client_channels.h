// The outgoing TCP channel threads of the slave protocols: instead of listening for their
// master, the Modbus TCP slaves (channels 1 and 2) and the IEC 104 station (channel 3) can
// connect out to it. One thread per channel owns the connection, keeps it up (a reconnect 30 s
// after the last attempt, a drop after 50 s without a sign of life), sends the bytes that the
// protocol appends and hands every connect, disconnect and received chunk to the main loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/service/services.h"
#include "platform/thread.h"

namespace tarvik::slave_channels {

using core::TBytes;

constexpr int kFirstConnectTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kReadTimeoutMs = 111;
constexpr int kFirstConnectPauseMs = 1200;
constexpr int kStartWaitStepMs = 100;
constexpr int kReconnectSeconds = 30;
constexpr int kSilenceSeconds = 50;
constexpr int kPeriodicLogSeconds = 60;
constexpr int kPassPauseIec104Ms = 160;
constexpr int kPassPauseModbusMs = 50;
constexpr std::size_t kMaxPendingBytes = 62000;
constexpr int kChannelCount = 3;

// What the threads hand to the main loop (each call runs there).
struct TChannelEvents {
    std::function<void(int channel)> onConnect;
    std::function<void(int channel)> onDisconnect;
    std::function<void(int channel, const TBytes& bytes)> onRead;
};

class Toprosdevice : public plat::TThread {
  public:
    Toprosdevice(const core::TClientThreadSettings& settings, const TChannelEvents& events);
    ~Toprosdevice() override;

    // Producers (main loop): bytes to send, and a request to drop the connection.
    void Append(const TBytes& bytes);
    void RequestDisconnect() { must_Disconnect = true; }
    bool Is_Connect() const { return is_Connect_; }
    // The log file of the channel in the home folder: "ClientChannel<n>.txt".
    std::string LogFileName() const;

  protected:
    void Execute() override;

  private:
    void Step();
    bool Connect(int timeoutMs, std::string& error);
    void Disconnect();
    void WriteBytes(const TBytes& bytes);
    TBytes ReadBytes();
    void OnDisconnected();
    void Log(const std::string& text, bool always = false) const;
    std::string HostPort() const;
    void Notify(const std::function<void()>& fn);

    core::TClientThreadSettings s_;
    TChannelEvents events_;
    std::string Host_Thread_tek;
    std::int32_t Port_Thread_tek = 0;
    int fd_ = -1;
    std::mutex str_To_writ_crit_sect;
    TBytes str_To_write;
    rtl::TDateTime Date_TimeLastOprosGood = 0, Date_TimeLast_CONNECT_BAD = 0, Date_TimeLast_OTVET_Good = 0,
                   Date_Time_Period_test = 0;
    std::atomic<bool> must_connect{false}, must_Disconnect{false}, is_Connect_{false};
    bool first_zapusk = true;
};

// The three channels of the server, created by the service's start and ended by its stop.
class TClientChannels : public core::TChannelThreads {
  public:
    TClientChannels() = default;
    ~TClientChannels() override;
    // Where connects, disconnects and received chunks go (set before the service starts).
    void SetEvents(TChannelEvents events) { events_ = std::move(events); }

    void CreateClientThread(const core::TClientThreadSettings& settings) override;
    void TerminateClientThreads() override;
    void WriteToChannel(int channel, const TBytes& reply) override;
    void DisconnectChannel(int channel) override;
    bool Running(int channel) const;

  private:
    TChannelEvents events_;
    std::array<std::unique_ptr<Toprosdevice>, kChannelCount + 1> threads_;
};

}  // namespace tarvik::slave_channels

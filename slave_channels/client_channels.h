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
#include "platform/channel_thread.h"

namespace tarvik::slave_channels {

using core::TBytes;

constexpr int kFirstConnectTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kFirstConnectPauseMs = 1200;
constexpr int kReconnectSeconds = 30;
constexpr int kSilenceSeconds = 50;
constexpr int kPassPauseIec104Ms = 160;
constexpr int kPassPauseModbusMs = 50;
constexpr std::size_t kMaxPendingBytes = 62000;
constexpr int kChannelCount = 3;

// What the threads hand to the main loop (each call runs there).
using TChannelEvents = plat::TChannelEvents;

// The server's settings of channel `settings.Number_of_Thread`: events posted to the main loop,
// a reconnect 30 s after the last attempt, a drop after 50 s of silence, the first connect once
// the server has started, the log "ClientChannel<n>.txt" under the server's log switch.
plat::TChannelThreadSettings ServerChannelSettings(const core::TClientThreadSettings& settings);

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
    std::array<std::unique_ptr<plat::Toprosdevice>, kChannelCount + 1> threads_;
};

}  // namespace tarvik::slave_channels

// How the IEC 104 master plug-in reaches its stations: active stations over an outgoing channel
// thread each (with an optional reserve address), passive stations by connecting to a listener on
// their port. The handlers run on the transport's thread and reach the station record and the
// station's connection; what several threads write of the record is atomic or under its locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "iec/base/link_params.h"
#include "platform/channel_thread.h"
#include "plugins/iec/clients104.h"
#include "plugins/iec/passive_listener.h"

namespace tarvik::iec_master {

constexpr std::size_t kPassiveOutMax = 65536;  // bytes waiting for a passive station at most
constexpr std::size_t kChannelOutMax = 65536;  // bytes waiting for an active station's channel at most
constexpr std::int32_t kChannelT0DefaultMs = 30000;

// What the connections need of one station of the plug-in's station table.
struct TIecStation104 {
    std::string Name;
    std::string Address;  // "" for a passive station that takes any peer; becomes "IP" + index
    std::int32_t Port = 0;
    std::string IP2;
    std::int32_t PORT2 = 0;
    bool Passive = false;
    bool SendStartDt = false;  // passive: STARTDT act is sent
    std::int32_t ClockSyncPeriod = 0;
    std::int32_t Popr = 0;  // clock correction in hours

    // Written by the transport's thread, read by the work tick.
    std::atomic<bool> Connected{false};
    std::atomic<bool> PassiveDisconnect{false};
    std::atomic<double> OprosRef{0}, Opros101Ref{0}, LastReceive{0};
    double ClockSyncRef = 0;  // the work tick's own
    bool AddressGiven = false;  // set at start: the station had an address of its own

    std::mutex OutLock;  // the passive outgoing bytes
    std::vector<std::uint8_t> OutText;
    std::mutex ReceiveLock;  // the hand-over of a received chunk
};

// The connection's side of a passive station: frames wait in the station's outgoing text until
// the listener's thread writes them; a close is a disconnect request.
class TPassiveTransport : public iec::T104ClientSocket {
  public:
    explicit TPassiveTransport(TIecStation104& station) : station_(station) {}
    bool Outgoing() const override { return false; }
    bool Connected() const override { return station_.Connected; }
    // False only when the waiting text is full.
    bool Send(std::span<const std::uint8_t> bytes) override;
    void Close() override { station_.PassiveDisconnect = true; }
    std::string RemoteAddress() const override { return station_.Address; }
    int RemotePort() const override { return station_.Port; }
    void Open(const std::string&, int) override {}

  private:
    TIecStation104& station_;
};

// The connection's side of an active station: frames queue in the channel thread's outgoing
// text; opening hands the thread the main address and asks it to connect (it alternates with the
// reserve address by itself); a close is a disconnect request.
class TChannelTransport : public iec::T104ClientSocket {
  public:
    explicit TChannelTransport(plat::Toprosdevice& channel) : channel_(channel) {}
    bool Connected() const override { return channel_.Is_Connect(); }
    // False only when the waiting text is full.
    bool Send(std::span<const std::uint8_t> bytes) override {
        return channel_.TryAppend(bytes.data(), bytes.size(), kChannelOutMax);
    }
    void Close() override { channel_.RequestDisconnect(); }
    std::string RemoteAddress() const override { return channel_.CurrentHost(); }
    int RemotePort() const override { return channel_.CurrentPort(); }
    void Open(const std::string& host, int port) override { channel_.RequestConnect(host, port); }

  private:
    plat::Toprosdevice& channel_;
};

class TStationConnections {
  public:
    // `logFolder`: where the exchange logs go when `exchangeLog` is on.
    TStationConnections(TClients104& clients, std::string logFolder);
    ~TStationConnections();

    // Every station of `stations` (1-based index = position + 1) gets a connection with its
    // settings of `prms`, and a channel thread (active) or a listener (passive).
    void Start(std::vector<std::unique_ptr<TIecStation104>>& stations, const std::vector<iec::TPrmn>& prms);
    void Stop();
    // The frame's work tick: the connections' services.
    void Tick();
    // The frame's exchange-log switch, followed at once by every connection, channel and listener
    // ("Socket<i-1>.txt" of each connection, "Thread<i-1>.txt" of each channel,
    // "Thread_srv_port_<port>.txt" of each listener).
    void SetExchangeLog(bool on);
    bool ExchangeLog() const { return exchangeLog_; }
    // The connection of station i (1-based); nullptr when it has none.
    TClient104Slot* SlotOf(std::int32_t i) const {
        return i >= 1 && static_cast<std::size_t>(i) <= slotOf_.size() ? slotOf_[static_cast<std::size_t>(i - 1)]
                                                                       : nullptr;
    }
    // The channel threads' pause before their first connect.
    int ChannelFirstConnectPauseMs = 1200;

    // Handlers of the channel threads (n = connection number).
    void Iec104SocketConnect(std::int32_t n);
    void Iec104SocketDisconnect(std::int32_t n);
    void Iec104SocketRead(std::int32_t n, const std::vector<std::uint8_t>& bytes);

    // Handlers of the listener (exposed for the tests).
    std::int32_t Iec104PassiveConnect(int localPort, const std::string& peer);
    std::int32_t Iec104PassiveReceive(int localPort, std::span<const std::uint8_t> bytes);
    void Iec104PassiveDisconnect(int localPort);
    void Iec104PassiveWrite(std::int32_t station, TPassiveConnection& connection);
    void Iec104PassiveDisconnectService(std::int32_t station, TPassiveConnection& connection);

  private:
    std::int32_t FindPassive(int port) const;  // 1-based, 0 when none
    bool AddConnection(std::int32_t i, const PClientSocket& record, const iec::TPrmn& prm);
    void AddActive(std::int32_t i, TIecStation104& station, iec::TPrmn& prm);
    void LogSocket(std::int32_t station, const std::string& line) const;
    std::string SocketLog(std::int32_t station) const;
    std::string ListenerLog(int port) const;  // "Thread_srv_port_<port>.txt" in the log folder  // "Socket<station-1>.txt" in the log folder
    void LogListener(int port, const std::string& text) const;

    TClients104& clients_;
    std::string logFolder_;
    std::vector<std::unique_ptr<TIecStation104>>* stations_ = nullptr;
    std::vector<std::unique_ptr<TPassiveTransport>> transports_;
    std::vector<std::unique_ptr<plat::Toprosdevice>> channels_;  // by station (index - 1); none for passive ones
    std::vector<std::unique_ptr<TChannelTransport>> channelTransports_;
    std::atomic<bool> working_{false};
    std::atomic<bool> exchangeLog_{false};  // received bytes of active stations are taken only while set
    std::vector<std::unique_ptr<TClient104Frm>> frms_;  // by connection
    std::vector<TClient104Slot*> slotOf_;                // by station (index - 1)
    std::vector<TClient104Frm*> frmOf_;
    std::vector<std::unique_ptr<TPassiveListener>> listeners_;
    std::mutex listenerLock_;
};

}  // namespace tarvik::iec_master

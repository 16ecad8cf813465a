// The IEC 104 connections of the master plug-in: one T104Client of the link engine per
// configured station, in station order. The plug-in's work tick and the station's transport
// thread (its channel thread, or the listener's connection thread of a passive station) both call
// into a connection, so every entry takes that connection's own lock; connections do not share
// state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "iec/base/link_params.h"
#include "iec/link/link104.h"

namespace tarvik::iec_master {

constexpr std::int32_t kClients104Capacity = 998;
constexpr std::int32_t kInvalidateDelayMs = 30000;  // with a reserve address

// What a connection is given when it is added.
struct PClientSocket {
    std::int32_t Number = 0;        // running number, from 1
    std::int32_t StationIndex = 0;  // 1-based; set for passive stations
    // The station's transport: its channel (active) or its listener side (passive). Not owned.
    iec::T104ClientSocket* Transport = nullptr;
    bool Passive = false;
    bool SendStartDtPassive = false;  // the station's send_start_DT
};

// Bytes received from a station.
struct PSocket_temp {
    std::vector<std::uint8_t> Data{};
    std::string Address{};
    std::int32_t Port = 0;
};

// One connection with its lock.
class TClient104Slot {
  public:
    TClient104Slot(const PClientSocket& record, const iec::TPrmn& prm);

    std::mutex& Lock() { return lock_; }
    iec::T104Client& Client() { return client_; }
    const PClientSocket& Record() const { return record_; }

  private:
    std::mutex lock_;
    PClientSocket record_;
    iec::T104Client client_;
};

class TClients104 {
  public:
    explicit TClients104(std::int32_t capacity = kClients104Capacity) : capacity_(capacity) {}

    // Adds a connection with its station's settings; false (nothing added) when the list is full.
    bool Add(const PClientSocket& record, const iec::TPrmn& prm);
    // The first connection whose settings name this host and port; nullptr when none.
    TClient104Slot* FindByAddr(std::string_view host, std::int32_t port) const;
    TClient104Slot* GetItem(std::int32_t i) const;  // nullptr outside 0..Count-1
    // The connection service (Connecting) of every connection in service.
    void ServiceAll();
    // Empties the list. The connections stay alive until the list goes, since a transport
    // thread may still be ending a call into one.
    void Clear();
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    std::int32_t Capacity() const { return capacity_; }

  private:
    std::int32_t capacity_;
    std::vector<std::unique_ptr<TClient104Slot>> items_;
    std::vector<std::unique_ptr<TClient104Slot>> retired_;
};

// How the plug-in's frame drives one connection.
class TClient104Frm {
  public:
    TClient104Frm(TClient104Slot& slot, bool autoConnect);

    void SetAutoConnect(bool on);
    // When in service: telecontrol, then the link service; the link service's result.
    bool Service();
    // A received chunk: reassembled, interpreted and unpacked, then the service runs at once.
    void OnReceive(const PSocket_temp& chunk);
    // After a disconnect: the signals of the connection's station (every station when `all`) go
    // invalid, at once, or 30 s after the disconnect when the station has a reserve address.
    void InvalidateStation(bool all);

  private:
    bool ServiceLocked();
    TClient104Slot& slot_;
};

}  // namespace tarvik::iec_master

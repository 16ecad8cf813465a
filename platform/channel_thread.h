// An outgoing TCP channel thread (`Toprosdevice`): instead of waiting for its peer, a protocol
// connects out to it. The thread owns the connection, sends the bytes the protocol appends, hands
// every connect, disconnect and received chunk to its events and connects again when asked (on
// each request alternating between the main and the reserve address, when a reserve is set).
// What differs between its users (the server's slave channels, the IEC master plug-in's stations)
// is in its settings: where the events run, the pauses, the self-reconnect and silence limits, the
// log file and its switch, and what it waits for before the first connect.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/thread.h"

namespace tarvik::plat {

using TChannelBytes = std::vector<std::uint8_t>;

struct TChannelEvents {
    std::function<void(int channel)> onConnect;
    std::function<void(int channel)> onDisconnect;
    std::function<void(int channel, const TChannelBytes& bytes)> onRead;
};

struct TChannelThreadSettings {
    std::int32_t Number_of_Thread = 0;
    std::string Host_Thread;  // main address
    std::int32_t Port_Thread = 0;
    std::string Host_Thread2;  // reserve address: used when Port_Thread2 > 0 and Host_Thread2 is set
    std::int32_t Port_Thread2 = 0;
    std::int32_t T0 = 15000;  // connect time-out of a later attempt, ms

    int firstConnectTimeoutMs = 10000;
    int firstConnectPauseMs = 1200;
    int passPauseMs = 10;
    int reconnectSeconds = 0;  // > 0: connects again by itself this long after a failed attempt or a drop
    int silenceSeconds = 0;    // > 0: drops a connection that received nothing for this long
    // The server switches to the reserve only when its host differs from the main host.
    bool reserveNeedsOtherHost = false;
    // What the read's event appended is written in the same pass, and a pass that read bytes is
    // followed by the next without the pause: an answer leaves as soon as it is formed.
    bool answerAtOnce = false;
    std::size_t maxPendingBytes = 62000;  // outgoing bytes beyond this are dropped at the next pass
    // The thread runs one step below the normal priority (the plug-in's station channels, so
    // that many stations do not starve the host's threads).
    bool lowerPriority = false;
    std::string logFile;                   // "" : no log
    std::function<bool()> logOn;           // the log switch of detailed lines; empty: off
    std::function<bool()> mayStart;        // the first connect waits until this is true; empty: at once
    // Runs an event; empty: directly on the channel thread.
    std::function<void(const std::function<void()>&)> invoke;
};

class Toprosdevice : public TThread {
  public:
    Toprosdevice(TChannelThreadSettings settings, TChannelEvents events);
    ~Toprosdevice() override;

    // Appends bytes to send (`str_To_write`).
    void Append(const TChannelBytes& bytes);
    // Appends only while the waiting bytes and these stay within `limit`; false otherwise.
    bool TryAppend(const std::uint8_t* data, std::size_t size, std::size_t limit);
    void RequestDisconnect() { must_Disconnect = true; }
    // A new main address for the next attempt, and a connect request (`must_connect`).
    void RequestConnect(const std::string& host, std::int32_t port);
    bool Is_Connect() const { return is_Connect_; }
    // The address of the current connection (or of the last attempt).
    std::string CurrentHost() const;
    std::int32_t CurrentPort() const;
    std::string MainHost() const;  // `Host_Thread`
    std::int32_t Number() const { return s_.Number_of_Thread; }
    bool HasReserve() const { return s_.Port_Thread2 > 0 && !s_.Host_Thread2.empty(); }

  protected:
    void Execute() override;

  private:
    bool Step();  // true when bytes were read
    bool Connect(int timeoutMs, std::string& error);
    void Disconnect();
    void WriteBytes(const TChannelBytes& bytes);
    void WritePending();
    TChannelBytes ReadBytes();
    void OnDisconnected();
    void Log(const std::string& text, bool always = false) const;
    std::string HostPort() const;
    void Notify(const std::function<void()>& fn);
    bool Older(rtl::TDateTime since, int seconds) const;

    TChannelThreadSettings s_;
    TChannelEvents events_;
    mutable std::mutex addrLock_;  // the main and current addresses
    std::string Host_Thread_tek;
    std::int32_t Port_Thread_tek = 0;
    int fd_ = -1;
    std::mutex str_To_writ_crit_sect;
    TChannelBytes str_To_write;
    rtl::TDateTime Date_TimeLast_CONNECT_BAD = 0, Date_TimeLast_OTVET_Good = 0, Date_Time_Period_test = 0;
    std::atomic<bool> must_connect{false}, must_Disconnect{false}, is_Connect_{false};
};

}  // namespace tarvik::plat

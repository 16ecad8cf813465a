// A poll thread of the IEC 101 plug-in, one per serial port or TCP endpoint: its line (a serial
// port set to the line settings and time-outs of the station being visited, or a TCP client),
// the exchange log Thread<n>.txt and the visits of its stations one after the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/tcp_client.h"
#include "plugins/iec/frame/config_text.h"
#include "plugins/iec/iec101/station_visit.h"

namespace tarvik::iec101plug {

constexpr std::int32_t kTcpConnectTimeoutMs = 4000, kTcpReadTimeoutMs = 10000;
constexpr std::size_t kSerialReadSize = 4096, kSerialReadTooLong = 2000;
constexpr std::size_t kTcpRoundLimit = 16000;  // bytes one round takes from the connection at most

// The device-control text of a station: "baud=<b>parity=<p>data=8stop=1".
std::string Iec101DcbText(std::int32_t baud, const std::string& parity);
// The serial time-outs for the receive time-out `t` (ms; raised to 20 in place) and the baud rate
// (below 1: 300, in place).
plat::TSerialTimeouts Iec101SerialTimeouts(std::int32_t& t, std::int32_t& baud);

// What a thread shares with the plug-in: the receive time-out, the exchange-log switch and the
// reconnect interval of TCP threads.
struct TIec101Shared {
    std::atomic<std::int32_t> ReceiveTimeout{20};
    std::atomic<bool> ExchangeLog{false};
    // A TCP thread that finds its connection gone makes a new one when this long passed since its
    // last write or reconnect.
    std::atomic<std::int32_t> TcpReconnectAfterMs{20000};
    std::string Folder;  // the plug-in's base folder, with its trailing "/" ("" for the current one)
};

class TIec101PollThread : private TIec101Transport {
  public:
    TIec101PollThread(std::int32_t threadNo, std::string portName, std::int32_t connKind, std::int32_t tcpPort,
                      TIec101Shared& shared);
    ~TIec101PollThread() override;
    TIec101PollThread(const TIec101PollThread&) = delete;
    TIec101PollThread& operator=(const TIec101PollThread&) = delete;

    std::int32_t ThreadNo() const { return threadNo_; }
    const std::string& PortName() const { return portName_; }
    std::int32_t ConnKind() const { return connKind_; }
    std::int32_t TcpPort() const { return tcpPort_; }
    std::int32_t StationCount() const { return static_cast<std::int32_t>(links_.size()); }

    // Places a station in the thread (before Start): its slot, from 1.
    std::int32_t AddStation(const std::string& name, const iec_master::TIecLinkSettings& link);
    // The thread's signal list and visits (filled before Start).
    TIec101Poller& Poller() { return poller_; }

    void Start();
    // Ends the thread and waits for it; the port is closed, the connection dropped.
    void Stop();
    // The link of station `slot` is established (written by the thread after each visit).
    bool Connected(std::int32_t slot) const;

  private:
    void Execute();
    bool OpenPort();
    bool SetupPort(std::int32_t slot);
    void SendBytes(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReceiveBytes() override;
    std::vector<std::uint8_t> ReceiveTcp();
    // Reads from the connection: up to `wait` ms for the first byte, then what waits, within the
    // round's limit; stops early when the thread ends.
    void ReadTcp(std::vector<std::uint8_t>& into, std::int32_t wait);
    void Log(const std::string& line);         // with the exchange log on
    void LogAlways(const std::string& line);
    void Sleep(std::int32_t ms);               // ends early when the thread ends

    const std::int32_t threadNo_;
    const std::string portName_;
    const std::int32_t connKind_;
    const std::int32_t tcpPort_;
    TIec101Shared& shared_;
    std::vector<iec_master::TIecLinkSettings> links_;  // slot n at n - 1
    TIec101Poller poller_;
    std::unique_ptr<std::atomic<bool>[]> connected_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    std::int32_t currentSlot_ = 0;

    plat::TSerialPort port_;
    std::string lastDcb_;
    bool writeFailed_ = false;
    plat::TTcpClient tcp_;
    rtl::TDateTime lastTcpSend_ = 0;
};

}  // namespace tarvik::iec101plug

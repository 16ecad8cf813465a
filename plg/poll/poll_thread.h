// The poll threads of the serial and network drivers. A thread serves one connection (a serial
// port, a TCP connection to a serial-to-TCP converter, or none) and visits its device slots one
// after another, over and over. Drivers add a slot class (TPollSlot) per device and attach it
// with TPollThreads::Attach while the drivers start; the slot's Poll runs on the thread and uses
// the thread's exchange helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"
#include "plg/frame/frame.h"
#include "plg/poll/exchange.h"

namespace tarvik::plg {

class TPolling_dev_thread;

// Connection modes of a thread.
constexpr std::int32_t kModeSerial = 0;
constexpr std::int32_t kModeTcp = 1;
constexpr std::int32_t kModeNone = 3;

// Slot kinds (Type_dev).
constexpr std::int32_t kTypeMercury200 = 2;
constexpr std::int32_t kTypePing = 200;
constexpr std::int32_t kTypeMilur307 = 201;
constexpr std::int32_t kTypeSnmp = 205;
constexpr std::int32_t kTypeIniFiles = 206;

// One device slot of a poll thread: the driver's record of the device and its visit.
class TPollSlot {
  public:
    virtual ~TPollSlot() = default;
    virtual std::int32_t TypeDev() const = 0;
    // The serial settings the thread opens its port with (meters on serial lines); false when
    // the slot has none.
    virtual bool SerialSettings(std::int32_t& baud, std::string& parity) const {
        (void)baud, (void)parity;
        return false;
    }
    // One visit, on the thread that owns the slot.
    virtual void Poll(TPolling_dev_thread& thread, std::int32_t slot) = 0;
};

class TPolling_dev_thread final : public plat::TThread {
  public:
    TPolling_dev_thread() = default;
    ~TPolling_dev_thread() override;

    // Settings of the connection (set while attaching, before Start).
    std::int32_t RTU_TCP_Thread = kModeSerial;
    std::string Port;         // serial port name or device path; TCP: the host; none: the device name
    std::string Host_Thread;  // TCP mode
    std::int32_t Port_Thread = 0;
    std::int32_t Number_of_Thread = 0;
    std::vector<std::unique_ptr<TPollSlot>> dev_pollig_arr;

    // Serial settings to apply and the current device time-out (ms).
    std::int32_t skorost_now = 0;
    std::int32_t stop_now = 0;
    std::int32_t data_now = 0;
    std::int32_t Timeout_now = 0;
    std::string parity_now;
    bool Virtual_com_now = false;

    // Exchange state that the drivers set and read.
    bool Main_Alarm = false;  // link state of the device being visited
    bool Alarm = false;       // failure of the current exchange
    std::int32_t GlobalNomerOfParam = 0;
    TBytes sr;  // the last answer

    // The connection (both answer true at once in TCP mode and without a connection).
    bool OpenCOMPort();
    bool SetupCOMPort();
    bool ComPortIsOpen() const { return comPortIsOpen_; }
    const std::string& AppliedSettings() const { return Tekush_Config_string_ComPort; }

    // Sends a frame; a terminated thread sends nothing. The exchange log shows "**" for the
    // `hidden` bytes from `hideFrom` (a password in the frame), in the frame and in an echo of
    // it that the next answer brings.
    void SendText(const TBytes& s, std::size_t hideFrom = 0, std::size_t hidden = 0);
    void SendText_arr(const std::uint8_t* s, std::size_t len);
    // Receives one answer into sr (and returns it). At most kSendBuffSize bytes are kept.
    TBytes ReadText();
    // Receives one answer into the buffer: its length, 0 when nothing came.
    std::size_t ReadText_array(TSEND_BUFF& buffer);

    // Hands one value to the value store while the drivers run; bad is the quality.
    void Out_To_vezur(bool bad, std::int32_t tag, std::int32_t type, std::int32_t ival, double value);

    // A line of the message list, and the "dd.mm.yyyy hh:nn:ss.zzz" time the lines begin with.
    void AddMessage(const std::string& line);
    static std::string TimeText();
    // The full exchange log is on.
    bool ExchangeLog() const;
    // Writes the message list to Thread<n>.txt while a log is on, then empties it.
    void SaveMessages();
    // The log file of the thread.
    std::string LogFilePath() const;

    // Sleeps ms milliseconds unless the thread is asked to end; false when cut short.
    bool Pause(int ms) { return Sleep(ms); }

  protected:
    void Execute() override;

  private:
    void GetFirstParam();
    std::string PortText() const;
    std::string DevicePath() const;
    void SendBytes(TByteView bytes, std::size_t hideFrom = 0, std::size_t hidden = 0);
    TBytes ReadSerial();
    TBytes ReadTcp();
    // Adds what the TCP client brings to `answer` until the answer to the last frame sent is
    // complete or ms pass; true when it is complete.
    bool CollectTcp(TBytes& answer, int ms);
    void ReconnectIfDue();
    // The hex dump of received bytes, the hidden bytes of the last frame masked.
    std::string ReceivedDump(TByteView answer) const;

    bool First_open_com_port = false;
    bool Failed_open_com_port_at_start = false;
    bool comPortIsOpen_ = false;
    std::string Tekush_Config_string_ComPort;
    plat::TSerialPort serial_;
    std::unique_ptr<plat::TTcpClient> tcp_;
    rtl::TDateTime Date_TimeLastOprosGood = 0;
    bool tcpWasUp_ = false;  // the connection was up at the last send
    TBytes lastSent_;  // the frame the next read answers
    TBytes secret_;    // its hidden bytes, masked in the dumps of the answer too
    bool settled_ = false;  // the last read ended with a complete answer: the line is quiet
    int pendingPauseMs_ = 0;  // the pause after a TCP send, spent by the next read
    std::mutex messagesMutex_;
    std::vector<std::string> strl_messages;
};

// The poll threads of the plug-in (PollThreads): filled while the drivers start, resumed once
// every device is attached, ended and joined at the stop.
class TPollThreads {
  public:
    TPollThreads() = default;
    ~TPollThreads();  // ends and joins what is left
    TPollThreads(const TPollThreads&) = delete;
    TPollThreads& operator=(const TPollThreads&) = delete;

    // Attaches a slot to the last thread with the same port text (and, in TCP mode, the same
    // TCP port), or to a new one; the thread, not yet started.
    TPolling_dev_thread& Attach(const std::string& port, std::int32_t tcpPort, std::int32_t mode,
                        std::unique_ptr<TPollSlot> slot);
    // A new thread of mode 3 (no connection) with `name` as its port text, for this slot alone.
    TPolling_dev_thread& AttachOwn(const std::string& name, std::unique_ptr<TPollSlot> slot);
    void StartAll();
    // Asks every thread to end, then joins them; waits inside them end at once.
    void StopAll();
    std::int32_t Count() const;

  private:
    // Appends a thread for the slot (under mutex_).
    TPolling_dev_thread& NewThread(const std::string& port, std::int32_t tcpPort, std::int32_t mode,
                           std::unique_ptr<TPollSlot> slot);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TPolling_dev_thread>> threads_;
};

TPollThreads& PollThreads();

// When starting: a slot of `TSlot` made from the device record `rec` on a thread of its own,
// named by the device; the slot and the thread's number. Otherwise {nullptr, 0}.
template <class TSlot, class TRec>
std::pair<TSlot*, std::int32_t> AttachOwnSlot(bool start, const TRec& rec) {
    if (!start) return {nullptr, 0};
    auto owned = std::make_unique<TSlot>(rec);
    TSlot* slot = owned.get();
    return {slot, PollThreads().AttachOwn(rec.Name, std::move(owned)).Number_of_Thread};
}

// The tag-table entry of tag `i` of a polled device: read-only, of server type `type` (0 boolean,
// 5 integer, 10 double) and the variant type that goes with it, bad until its driver delivers.
TAll_tags_of_opc PolledDeviceTag(std::uint64_t nomer_dev, std::int32_t i, std::int32_t type, std::string name,
                                 std::string comment, std::int32_t thread);

// The base of the drivers whose devices live on poll threads: the threads are ended before each
// build of the tag table, resumed at the start and joined at the stop.
class TPollDriver : public TPlgDriver {
  public:
    // The thread list exists before any driver (and so before the module state, which stops
    // the drivers when the library unloads).
    TPollDriver() { PollThreads(); }
    void ClearDevices() override { PollThreads().StopAll(); }
    void StartDevices() override { PollThreads().StartAll(); }
    void StopDevices() override { PollThreads().StopAll(); }
};

}  // namespace tarvik::plg

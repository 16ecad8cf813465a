// The visit of one controlled station by an IEC 60870-5-101 poll thread: exchange rounds over the
// thread's line, frame reassembly, failure counting, the periodic general interrogation, counter
// interrogation and read commands, and telecontrol by select and execute. The unbalanced FT1.2
// link of the controlling station is its TIEC101 (master_link.h), driven round by round:
// an answer missing when the line's read time-out has passed counts as missing at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "iec/signals/tag_signal_list.h"
#include "platform/rtl/datetime.h"
#include "plugins/iec/iec101/asdu_master.h"
#include "plugins/iec/iec101/master_link.h"

namespace tarvik::iec101plug {

// The line of a poll thread (serial port or TCP connection).
class TIec101Transport {
  public:
    virtual ~TIec101Transport() = default;
    virtual void SendBytes(std::span<const std::uint8_t> bytes) = 0;
    // One read, ended by the line's read time-out: the bytes that came, empty when none.
    virtual std::vector<std::uint8_t> ReceiveBytes() = 0;
};

// True for a whole frame: the single character E5h, a fixed frame (at least 5 bytes, 10h first),
// or 68h L L 68h with exactly L + 6 bytes. Checksum and end byte are not examined.
bool IsCompleteFrame(std::span<const std::uint8_t> bytes);

constexpr std::int32_t kSilentRoundsBeforeReset = 10;  // more silent rounds reset the link
constexpr std::int32_t kTelecontrolTimeoutSec = 20;
constexpr std::int32_t kForcedInterrogationRound = 40;

// One station of a poll thread: its link, ASDU buffers, counters and telecontrol command.
struct TIec101Slot {
    TIEC101 Link;
    iec101::TASDUBuf RxAsduBuf, TxAsduBuf;
    PAsdu RxAsdu;
    std::int32_t FailCount = 0, ReadPace = 0;
    bool NoAnswer = false, GoodFrame = false;
    bool GiForced = false;  // the interrogation of round 40 waits for the send buffer
    rtl::TDateTime LastGi = 0, LastCi = 0, LastRead = 0;
    // The command is written by the host's thread (StartTelecontrol) and carried out by the
    // poll thread: both take TuLock.
    std::mutex TuLock;
    TTelecontrol Tu;
};

class TIec101Poller {
  public:
    using TClock = std::function<rtl::TDateTime()>;
    // `clock` gives the present time (tests step it); `log` takes the exchange log lines.
    TIec101Poller(TIec101Transport& port, TClock clock, TLog log);

    // Adds a station: its slot number (1, 2, ...). First general interrogation due at once,
    // counter interrogation 11 s and the read pass 16 s after this call when their intervals
    // are set.
    std::int32_t AddStation(const TIecDevice& dev);
    std::int32_t StationCount() const { return static_cast<std::int32_t>(slots_.size()); }
    TIecDevice& Device(std::int32_t n) { return devices_.at(static_cast<std::size_t>(n - 1)); }
    TIec101Slot& Slot(std::int32_t n) { return *slots_.at(static_cast<std::size_t>(n - 1)); }

    // One visit of station n: exchange rounds until a round goes unanswered, opros_na_ustr
    // rounds have passed or a station at link address 200/201 answers a class 2 request with
    // a fixed frame.
    void PollStation(std::int32_t n);

    // Starts a command on the link of station n; callable from any thread. Kinds 0 and 2 go by
    // select and execute, 1 and 3 execute directly.
    void StartTelecontrol(std::int32_t n, std::int32_t asduAddr, std::int32_t objAddr, bool on,
                          std::int32_t kind);

    // A write of the host to a TS tag with a telecontrol address pair: the on/off state from the
    // tag's signal kind and the written code (kind 11: on when code > 0; kind 3: 2 on, 1 off,
    // another code does nothing; other kinds: on for 1 and -1, else off), then the command on
    // station n's link. False when the code gives no command.
    bool Iec101WriteTelecontrol(std::int32_t n, std::int32_t signalKind, std::int32_t code,
                                std::int32_t asduAddr, std::int32_t objAddr, std::int32_t tuKind);

    // The signals of every station of the thread; ReadFlags marks those due for a read command.
    iec::TTagSignalList Signals;
    std::vector<std::uint8_t> ReadFlags;
    std::atomic<bool> Terminated{false};
    // The pause after a read that begins with no start byte, before the read dropped with it.
    std::chrono::milliseconds QuietPause{300};

  private:
    void Log(const std::string& text) {
        if (log_) log_(text);
    }
    std::vector<std::uint8_t> Reassemble(std::vector<std::uint8_t> rx);
    void PeriodicRequests(std::int32_t n, std::int32_t round, rtl::TDateTime now);
    void Telecontrol(std::int32_t n, rtl::TDateTime now);
    void StartLink(std::int32_t n);

    TIec101Transport& port_;
    TClock clock_;
    TLog log_;
    TAsduReceiver receiver_;
    std::vector<TIecDevice> devices_;
    std::vector<std::unique_ptr<TIec101Slot>> slots_;
};

}  // namespace tarvik::iec101plug

// The FT1.2 link layer of IEC 60870-5-101 for unbalanced transmission, in the primary
// (controlling) role: one object per controlled station. It builds the requests of the
// controlling station in its transmit buffer, collects the bytes read from the line, takes out
// one answer at a time and evaluates it. The frames are those of iec101_slave/link/ft12_frame.h,
// shared with the slave's link.
//
// Start-up: reset of the link until it is confirmed (code 0), then request status of link until
// the status (code 11) comes; then each turn polls class 1 after an answer with ACD, else sends
// the ASDU waiting in the send buffer as user data with confirmation, else polls class 2 (class 2
// at most once per polling cycle). FCB is 1 in the first request with FCV after the reset and
// toggles after every answered one. A request not answered within the link time-out is sent
// again, byte for byte; until a frame has come since the reset (flag 08h, SetReseiveKadr) only
// `Retries` times, then the link starts again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iec101_slave/link/ft12_frame.h"
#include "iec101_slave/link/iec101_objects.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec101plug {

using iec101::TASDUBuf;
using iec101::TIecDevice;

constexpr std::size_t kCollectLimit = 512;  // a longer collection is noise and is dropped

class TIEC101 {
  public:
    // Flag 0x1; time-out, polling cycle and retries of the device.
    void Start(const TIecDevice& dev);
    void Stop() { fl101 |= 0x4; }
    bool isWaitSend() const { return (fl101 & 0x10) != 0; }
    // The frame in TxBuf was written to the line at `now`.
    void ClearWaitSend(rtl::TDateTime now);
    void SetReseiveKadr() { fl101 |= 0x8; }
    bool LinkUp() const { return (fl101 & 0x3000) == 0x3000; }

    // Appends received bytes; bytes before a start byte (10h, 68h or E5h) are skipped, bytes
    // beyond the buffer dropped.
    void ReceivePut(const std::uint8_t* data, std::size_t count);
    // Takes one answer out of the collected bytes. True for the single character E5h (RxBuf2 =
    // {E5}) and for a complete frame with correct framing, checksum and link address. False
    // either while a frame is incomplete (Last_error_st empty) or for a refused frame, which is
    // dropped (Last_error_st says why; call again for the rest). Bytes collected beyond
    // kCollectLimit are dropped.
    bool ReceiveGetKadr(const TIecDevice& dev, bool checkAddress = true);

    // Builds the next request (true: TxBuf holds a frame to send); nothing while an answer is
    // awaited within the time-out. While *firstCommand is set, a queued ASDU also goes out in
    // place of a reset, status or class 1 request, once (the flag is then cleared).
    bool PrimaryNext(const TIecDevice& dev, TASDUBuf& t_asduBuf, rtl::TDateTime now,
                     bool* firstCommand = nullptr);
    // Takes the answer just received (after ReceiveGetKadr); an ASDU of user data goes to r_asduBuf.
    // E5h counts as ACK after a reset or user data, and as "no data" after a class request. An
    // answer whose code the request does not allow is reported ("Получен кадр, спорадически!")
    // and used all the same; only code 0 confirms a reset and only code 11 a status request.
    void PrimaryAnswer(const TIecDevice& dev, TASDUBuf& r_asduBuf);
    // A clock synchronisation in TxBuf gets `now` as its time tag, and a new checksum.
    void FillTime(const TIecDevice& dev, rtl::TDateTime now);

    bool fcb = false;  // FCB of the next new request with FCV
    bool acd = false;  // ACD of the last answer
    std::uint32_t fl101 = 0;
    std::vector<std::uint8_t> TxBuf;   // the frame to send
    std::vector<std::uint8_t> RxBuf1;  // bytes being collected
    std::vector<std::uint8_t> RxBuf2;  // the last complete answer
    std::string Last_error_st;
    std::uint8_t byte_C = 0;  // control field of the last answer

  private:
    bool Expects(std::int32_t fc) const;
    void ExtractAsdu(const TIecDevice& dev, TASDUBuf& r_asduBuf);

    rtl::TDateTime linkTimeout_ = 0, pollingCycle_ = 0, sentAt_ = 0, lastPollAt_ = -1;
    std::int32_t awaitFc_ = -1;  // function code of the request awaiting its answer
    std::int32_t retries_ = 0, nsendrepeat_ = 0;
    std::vector<std::uint8_t> lastSent_;
};

}  // namespace tarvik::iec101plug

// The APCI layer of IEC 60870-5-104 for one TCP connection: frames cut out of the byte stream,
// I, S and U formats, send and receive sequence numbers, acknowledgement after w frames or t2,
// TESTFR after t3, t1 supervision, STARTDT/STOPDT/TESTFR answers, and queued ASDUs sent within
// the window k. The engine does not interpret ASDUs: it hands decoded ones to its owner.
//
// One thread drives a connection at a time (in the server: the main loop; in the master plug-in
// its owner serialises the work tick and the transport's events), so nothing here takes a lock.
// The bytes travel through a T104Transport, which the owner supplies: an accepted socket or an
// outgoing channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iec/apdu/apdu.h"
#include "iec/apdu/apdu_buffer.h"
#include "iec/asdu/asdu.h"
#include "iec/asdu/elem_tu.h"
#include "iec/base/flags.h"
#include "iec/base/link_params.h"
#include "iec/base/time_check.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec {

constexpr std::int32_t kApduMinLength = 4;          // length byte of the shortest frame (S, U)
constexpr std::int32_t kApduMaxLengthByte = 253;    // length byte of the longest frame
constexpr std::int32_t kReceiveExtra = 8;           // the receive list holds k + this many frames
constexpr std::size_t kMaxPendingBytes = 65536;     // received bytes held for frames to come
constexpr std::int32_t kStuckListMs = 210000;       // a full send list with no I frame tried: emptied

// Where a connection's bytes go. Send is true when every byte was taken.
class T104Transport {
  public:
    virtual ~T104Transport() = default;
    virtual bool Connected() const = 0;
    virtual bool Send(std::span<const std::uint8_t> bytes) = 0;
    // Ends the connection; the owner learns of it from its disconnect event.
    virtual void Close() = 0;
    virtual std::string RemoteAddress() const = 0;
    virtual int RemotePort() const = 0;
};

enum class TBit104Subj : std::uint8_t {
    bsb_SOCK_EMPTY,
    bsb_SOCK_SERVICE,
    bsb_PROC_OPROS,
    bsb_STARTDT_Want,
    bsb_STARTDT_Act,
    bsb_STARTDT_Ok,
    bsb_ERRSEQAPDU,
    bsb_DoTESTFR,
    bsb_ClearValid,
    bsb_CallDoDisconnect,
    bsb_PROC_OPROS_101,  // counter interrogation wanted (controlling side)
    bsb_STARTDT_Next,    // start-up action due after STARTDT con (controlling side)
};
using TFl104Subj = TFlagOf<TBit104Subj>;

// Why the engine ended a connection itself.
enum class TLinkFault : std::uint8_t { None, SequenceGap, T1Expired, TestFrUnanswered };

class TSubj104 {
  public:
    TSubj104(const TPrmn& prm, bool AprServer);
    virtual ~TSubj104() = default;
    TSubj104(const TSubj104&) = delete;
    TSubj104& operator=(const TSubj104&) = delete;

    virtual bool Connected() const = 0;
    virtual bool SendToSocket(const T104APDU& papdu) = 0;
    virtual void StopConnect() = 0;

    // Counters and lists of a new connection; t3 starts.
    void DoOnConnect();
    void DoOnDisconnect();
    // The peer acknowledged every frame before vrSecond: exactly those are released.
    void DoAckSend(std::int32_t vrSecond);
    // The periodic step: acknowledgements, TESTFR, supervision, and the frames waiting.
    void ConnectService();
    // Queues the ASDU's frame; false when the send list is full or no ASDU is given.
    bool SendBufPutASDU(const TIEC_ASDUt* pasdu);
    void FillAPCI1(T104APDU& papdu, std::uint8_t format, std::uint8_t ucode) const;
    void FormUCommand(U_Func ucom, T104APDU& papdu, UActCon ActCon);
    bool SendUCommand1(U_Func command, UActCon ActCon);
    bool SendSCommand1(std::int32_t vr, bool wOver);
    bool SendICommand(T104APDU& papdu);
    // Takes bytes read from the peer and stores every complete frame in the receive list while
    // it has room. A byte that cannot start a frame is skipped up to the next start byte; the
    // bytes of frames that find the list full stay for CutFrames after the list was drained.
    void Receive(std::span<const std::uint8_t> bytes);
    // Stores more held frames in the receive list; true when at least one was stored.
    bool CutFrames();
    // Interprets one received frame: the decoded ASDU of an accepted I frame, else nothing. An
    // I frame whose N(S) shows lost frames marks the connection for closing and yields nothing.
    std::unique_ptr<TIEC_ASDUt> RaspakAPDU(const T104APDU& papdu);

    std::string str_vsvrCmd(char chDirect, char chCommand, std::int32_t Avs, std::int32_t Avr) const;
    std::string str_vsvrCnt() const;
    std::string str_AddrPort() const;
    TPrmn* GetPprm() { return &prm; }
    std::string TrafficToString();
    // I frames received and not yet acknowledged.
    std::int32_t GetW() const;

    bool StartDT() const { return flag.Yes(TBit104Subj::bsb_STARTDT_Ok); }
    bool Service2() const { return flag.Yes(TBit104Subj::bsb_SOCK_SERVICE); }
    std::int32_t VrAck() const { return FVrAck; }
    std::int32_t Vs() const { return Fvs; }
    std::int32_t vr() const { return Fvr; }
    TLinkFault LastFault() const { return lastFault_; }
    std::size_t PendingBytes() const { return pending_.size(); }
    std::int32_t SkippedBytes() const { return skippedBytes_; }

    std::int32_t k = 0;
    std::int32_t Fvs = 0;
    std::int32_t Fvr = 0;
    std::int32_t FVrAck = 0;
    std::int32_t Ack = 0;
    TTimeCheckPause t0_Connecting, t1_Response, t2_AckReseiveI, t3_TestSending;
    bool prServer;
    TTraceTraffic TraceTraffic;
    std::string FIpPort;
    TFl104Subj flag;
    TPrmn prm;
    TBufferAPDU s_APDUBuf;
    TBufferAPDU r_APDUBuf;
    rtl::TDateTime Last_date_time_104Server = 0;
    rtl::TDateTime Last_Send_I = 0;
    bool Must_disconnect = false;
    // Settings of the owner: the silence time-out (ms) after which Must_disconnect is set, and
    // the file that receives the full exchange log ("" = off).
    std::int32_t SilenceTimeoutMs = 30000;
    std::string ExchangeLogFile;
    // Settings in which the two sides differ (the defaults are the controlled station's):
    // an I frame before STARTDT is taken and starts data transfer (else it yields nothing);
    // only the expected N(S) yields its ASDU (a repeated one is not unpacked again);
    // received bytes held for frames to come, the read included (the excess is dropped).
    bool AcceptIBeforeStartDt = false;
    bool UnpackOnlyExpected = false;
    std::size_t MaxHeldBytes = kMaxPendingBytes;
    // The extra trace lines of the whole server (savelog): the reset of a stuck send list goes to
    // log_service.txt, and a connection that runs over a channel thread traces its frames to
    // TraceFile ("" = none).
    bool SaveLog = false;
    std::string TraceFile;
    void Trace(std::string_view text) const;

    // Ends the connection for a fault of the link and remembers why.
    void Fail(TLinkFault fault);

    // The controlling side writes the time of a clock synchronisation again as it leaves, as now
    // less these hours plus kClockSyncLeadMs.
    // The controlling side's exchange log ("" = off): "From KP …" for every read, "То KP …" for
    // every frame sent, and the lines of a bad start byte, a full receive list and a sequence gap.
    std::string ClientLogFile;
    void ClientLog(const std::string& line) const;
    bool RestampClockSync = false;
    std::atomic<std::int32_t> ClockCorrHours{0};
    rtl::TDateTime DisconnectTime = 0;  // of the last disconnect

  protected:
    // STARTDT con received, or STARTDT act of the peer confirmed: the station side interrogates.
    virtual void OnStartDtConfirmed();
    // "<prefix> 68 04 ..." to the exchange log file, when there is one.
    void LogBytes(const char* prefix, std::span<const std::uint8_t> bytes) const;

  private:

    std::vector<std::uint8_t> pending_;  // received bytes not yet stored as frames
    std::int32_t skippedBytes_ = 0;      // bytes skipped to find a start byte, since connect
    bool testFrPending_ = false;         // TESTFR act sent, confirmation awaited
    TTimeCheckPause t1_TestFr;
    TLinkFault lastFault_ = TLinkFault::None;
};

// The controlled-station side of one connection slot.
class T104Server : public TSubj104 {
  public:
    explicit T104Server(const TPrmn& prm) : TSubj104(prm, true) {}

    bool Connected() const override { return isConnect(); }
    bool isConnect() const { return transport_ && transport_->Connected(); }
    // The slot's connection (nullptr: free). The engine does not own it.
    void SetSocket(T104Transport* transport);
    T104Transport* Socket() const { return transport_; }
    bool SendToSocket(const T104APDU& papdu) override;
    void StopConnect() override;

  private:
    T104Transport* transport_ = nullptr;
};

// The controlling side's transport: an outgoing channel that the engine asks to connect (active
// mode), or the connection a station opened to a listener (passive mode: nothing to open).
class T104ClientSocket : public T104Transport {
  public:
    // True for an outgoing channel, which the engine asks to connect.
    virtual bool Outgoing() const { return true; }
    // Asks the channel to connect to host:port; the owner calls T104Client::DoOnConnect when the
    // connection is up.
    virtual void Open(const std::string& host, int port) = 0;
};

enum class TBitClient : std::uint8_t { bclb_Work, bclb_AutoConnect, bclb_ConnectingOk, bclb_Connect, bclb_DisConnect };
using TClSFlag = TFlagOf<TBitClient>;

constexpr std::int32_t kClientConnectPaceMs = 2000;   // between connect requests
constexpr std::int32_t kClientAttemptsWrap = 6000;    // the attempt count starts again past this
constexpr std::int32_t kClientTuTimeoutMs = 6000;     // a command step not confirmed: given up
constexpr std::size_t kClientWorkBuffer = 61024;      // held bytes and a read together
constexpr std::int32_t kClockSyncLeadMs = 20;         // added to the clock sent, for the way out
constexpr std::uint8_t kClientQoiStation = 20;        // general interrogation
constexpr std::uint8_t kClientQccGeneral = 5;         // general counter request

// The controlling side of one connection (the IEC 104 master plug-in): connect requests, STARTDT,
// the start-up action (clock synchronisation, then general interrogation), general and counter
// interrogations, clock synchronisation and telecontrol. One owner drives it at a time (the
// plug-in serialises its work tick and the transport's events per connection); the requests and
// settings that other threads set are atomic.
class T104Client : public TSubj104 {
  public:
    T104Client(T104ClientSocket* psock, const TPrmn& prm);

    bool Connected() const override { return psock_ && psock_->Connected(); }
    bool SendToSocket(const T104APDU& papdu) override;
    void StopConnect() override;
    // The transport's connect event.
    void DoOnConnect();
    void setWork(bool onoff);
    // The owner's periodic steps.
    void Connecting();
    void Opros();
    void Opros101();
    void ClockSync103();
    void OnTestFr();
    void TuService1();
    // Interprets every received frame; ASDUs are unpacked into the station's signals.
    void RaspakReceiveBufferAPDU();

    T104ClientSocket* PSocket() const { return psock_; }
    bool Work() const { return ClSFlag.Yes(TBitClient::bclb_Work); }
    // Set when a connect request is made; reading clears it.
    bool WaitConnect() { return FWaitConnect.exchange(false); }

    TClSFlag ClSFlag;
    TTimeCheckPause tWaitConnect;
    TElemTU ElemTU{kClientTuTimeoutMs};
    // Requests of the owner's schedule, taken by the next Connecting.
    std::atomic<bool> FReqOpros{false}, FReqOpros101{false}, FReqStartAction{false};
    // Start-up action: clock synchronisation first, then a general interrogation once confirmed.
    std::atomic<bool> FSyncFirst{false}, FOprosAfterSync{false};
    // After a disconnect the station's signals go invalid only 30 s later (a reserve address).
    std::atomic<bool> FDelayInvalidate{false};
    // Passive mode: STARTDT act is sent only when the station asks for it.
    bool SendStartDt = true;
    std::int32_t ConnectAttempts = 0;
    std::int32_t Index = 0;  // in the owner's connection list, from 0

  protected:
    void OnStartDtConfirmed() override;

  private:
    T104ClientSocket* psock_;
    std::atomic<bool> FWaitConnect{false};
};

}  // namespace tarvik::iec

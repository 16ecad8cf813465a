#include "iec/link/link104.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "iec/asdu/sequence.h"
#include "iec/base/cp56time.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::iec {
namespace {

using B = TBit104Subj;
using F = TFlagOperation;

constexpr std::uint8_t kUStartDtAct = 0x04;
constexpr std::uint8_t kUStartDtCon = 0x08;
constexpr std::uint8_t kUStopDtAct = 0x10;
constexpr std::uint8_t kUStopDtCon = 0x20;
constexpr std::uint8_t kUTestFrAct = 0x40;
constexpr std::uint8_t kUTestFrCon = 0x80;

constexpr std::uint8_t kTypeClockSync = 103;
constexpr std::int32_t kTypeSingleCommand = 45;
constexpr std::int32_t kTypeDoubleCommand = 46;
constexpr std::int32_t kClockSyncTimeAt = 15;  // its CP56Time2a in the frame (2-octet CA and cause, 3-octet IOA)

std::uint8_t UCode(U_Func f, UActCon ac) {
    const bool act = ac == UActCon::UACT;
    switch (f) {
        case U_Func::U_STARTDT: return act ? kUStartDtAct : kUStartDtCon;
        case U_Func::U_STOPDT: return act ? kUStopDtAct : kUStopDtCon;
        case U_Func::U_TESTFR: return act ? kUTestFrAct : kUTestFrCon;
    }
    return 0;
}

// Each byte as two upper-case hexadecimal digits followed by a blank.
std::string HexDump(std::span<const std::uint8_t> bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
        text += ' ';
    }
    return text;
}

// Runs one sub-step of the service; a failure ends that sub-step only.
template <class Fn>
void Step(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception&) {
    }
}

}  // namespace

TSubj104::TSubj104(const TPrmn& Aprm, bool AprServer)
    : prServer(AprServer),
      prm(Aprm),
      s_APDUBuf(Aprm.kMax),
      r_APDUBuf(Aprm.kMax + kReceiveExtra) {}

void TSubj104::DoOnConnect() {
    k = Fvs = Fvr = FVrAck = 0;
    Ack = 0;  // the first N(R) of the peer acknowledges from 0
    flag.Reset();
    s_APDUBuf.Reset(true);
    r_APDUBuf.Reset(true);
    pending_.clear();
    skippedBytes_ = 0;
    testFrPending_ = false;
    lastFault_ = TLinkFault::None;
    t1_Response.Stop();
    t2_AckReseiveI.Stop();
    t3_TestSending.Start();
}

void TSubj104::OnStartDtConfirmed() {
    flag.Op(F::FSet, B::bsb_PROC_OPROS);
}

void TSubj104::DoOnDisconnect() {
    DisconnectTime = rtl::Now();
    flag.Reset();
    flag.Op(F::FSet, B::bsb_ClearValid);
    s_APDUBuf.Reset(true);
    r_APDUBuf.Reset(true);
    pending_.clear();
    testFrPending_ = false;
    t1_Response.Stop();
}

void TSubj104::DoAckSend(std::int32_t vrSecond) {
    // Frame i of the list (i < Send) carries N(S) = Ack + i: the peer's N(R) frees those before it.
    const std::int32_t acked = SeqDistance(vrSecond, Ack);
    if (acked < 0 || acked > s_APDUBuf.Send()) return;  // acknowledges nothing that was sent
    s_APDUBuf.Release(acked);
    Ack = vrSecond;
    k = SeqDistance(Fvs, Ack);
    // t1 now supervises the oldest frame still unacknowledged.
    if (s_APDUBuf.Send() > 0) {
        if (acked > 0) t1_Response.Start();
    } else {
        t1_Response.Stop();
    }
}

bool TSubj104::SendBufPutASDU(const TIEC_ASDUt* pasdu) {
    if (pasdu == nullptr || s_APDUBuf.Full()) return false;
    auto apdu = std::make_unique<T104APDU>(*pasdu);
    if (apdu->lenData == 0) return false;
    return s_APDUBuf.Put1(std::move(apdu));
}

void TSubj104::FillAPCI1(T104APDU& papdu, std::uint8_t format, std::uint8_t ucode) const {
    auto seq = [&](int at, std::int32_t n) {
        papdu.Data[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>((n << 1) & 0xFF);
        papdu.Data[static_cast<std::size_t>(at + 1)] = static_cast<std::uint8_t>((n >> 7) & 0xFF);
    };
    if (format == kFormatI) {
        seq(2, Fvs);
        seq(4, Fvr);
    } else if (format == kFormatS) {
        papdu.Data[2] = 0x01;
        papdu.Data[3] = 0x00;
        seq(4, Fvr);
    } else {
        papdu.Data[2] = static_cast<std::uint8_t>(ucode | 0x03);
        papdu.Data[3] = papdu.Data[4] = papdu.Data[5] = 0;
    }
}

void TSubj104::FormUCommand(U_Func ucom, T104APDU& papdu, UActCon ActCon) {
    Trace(" before FormUCommand ");
    papdu.Data[0] = kApduStart;
    papdu.Data[1] = 4;
    FillAPCI1(papdu, kFormatU, UCode(ucom, ActCon));
    papdu.lenData = kApciLength;
    if (ucom == U_Func::U_TESTFR) flag.Op(F::FSet, B::bsb_DoTESTFR);
}

bool TSubj104::SendUCommand1(U_Func command, UActCon ActCon) {
    T104APDU apdu;
    FormUCommand(command, apdu, ActCon);
    return SendToSocket(apdu);
}

bool TSubj104::SendSCommand1(std::int32_t vr, bool) {
    T104APDU apdu;
    apdu.Data[0] = kApduStart;
    apdu.Data[1] = 4;
    FillAPCI1(apdu, kFormatS, 0);
    apdu.lenData = kApciLength;
    if (!SendToSocket(apdu)) return false;
    FVrAck = vr;
    t2_AckReseiveI.Stop();
    return true;
}

bool TSubj104::SendICommand(T104APDU& papdu) {
    FillAPCI1(papdu, kFormatI, 0);
    if (RestampClockSync && papdu.lenData >= kClockSyncTimeAt + static_cast<std::int32_t>(kCp56Length) &&
        papdu.Data[6] == kTypeClockSync && papdu.Data[8] == kCotActivation) {
        const rtl::TDateTime at = rtl::Now() - ClockCorrHours.load() * rtl::kOneHour + kClockSyncLeadMs * rtl::kOneSecond / 1000;
        PackCp56Time(std::span<std::uint8_t, kCp56Length>(papdu.Data.data() + kClockSyncTimeAt, kCp56Length), at);
    }
    Last_Send_I = rtl::Now();
    if (!SendToSocket(papdu)) return false;
    if (SeqDistance(Fvs, Ack) == 0) t1_Response.Start();  // the first frame awaiting acknowledgement
    SeqIncrement(Fvs);
    k = SeqDistance(Fvs, Ack);
    FVrAck = Fvr;
    t2_AckReseiveI.Stop();
    return true;
}

void TSubj104::Receive(std::span<const std::uint8_t> bytes) {
    Last_date_time_104Server = rtl::Now();
    if (!bytes.empty()) LogBytes("receive:", bytes);
    if (!ClientLogFile.empty())
        ClientLog("From KP " + rtl::DateTimeToStr(rtl::Now()) + " " + HexDump(bytes) +
                  "  Count =" + std::to_string(bytes.size()));
    if (!TraceFile.empty()) Trace(rtl::BytesToHex(bytes, " 104.Re "));
    TraceTraffic.AddBytes(static_cast<std::int32_t>(bytes.size()));
    // A peer that sends faster than it is served loses what exceeds the hold; nothing is ever
    // written past it.
    const std::size_t room = pending_.size() < MaxHeldBytes ? MaxHeldBytes - pending_.size() : 0;
    const std::size_t taken = std::min(room, bytes.size());
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    skippedBytes_ += static_cast<std::int32_t>(bytes.size() - taken);
    t3_TestSending.Start();
    CutFrames();
}

bool TSubj104::CutFrames() {
    std::size_t pos = 0;
    bool stored = false;
    while (pos < pending_.size()) {
        const std::uint8_t length = pos + 1 < pending_.size() ? pending_[pos + 1] : 0;
        if (pending_[pos] != kApduStart ||
            (pos + 1 < pending_.size() && (length < kApduMinLength || length > kApduMaxLengthByte))) {
            // Not a frame's start: resynchronise on the next start byte.
            if (!ClientLogFile.empty()) {
                ClientLog("ERROR: 1-й байт APDU не равен 68H. Байт=" + HexDump(std::span(&pending_[pos], 1)).substr(0, 2));
                ClientLog("Data " + rtl::DateTimeToStr(rtl::Now()) + " " +
                          HexDump(std::span(pending_).subspan(pos)) + "  Count =" + std::to_string(pending_.size()));
            }
            const auto next = std::find(pending_.begin() + static_cast<std::ptrdiff_t>(pos) + 1, pending_.end(),
                                        kApduStart);
            const std::size_t to = static_cast<std::size_t>(next - pending_.begin());
            skippedBytes_ += static_cast<std::int32_t>(to - pos);
            pos = to;
            continue;
        }
        if (pos + 1 >= pending_.size() || pending_.size() - pos < static_cast<std::size_t>(length) + 2) break;
        if (r_APDUBuf.Full()) {  // the rest waits until the list was drained
            if (!ClientLogFile.empty())
                ClientLog("Error!!! Ошибка записи принятого APDU в r_APDUBuf. Count=" + std::to_string(r_APDUBuf.Count()));
            break;
        }
        if (!ClientLogFile.empty())
            ClientLog(" Data >         " +
                      HexDump(std::span(pending_).subspan(pos, static_cast<std::size_t>(length) + 2)) + FIpPort);
        auto apdu = std::make_unique<T104APDU>(pending_, static_cast<std::int32_t>(pos), length + 2, "", 0);
        r_APDUBuf.Put1(std::move(apdu));
        Trace(" papdu^:=T104APDU.Create ");
        stored = true;
        pos += static_cast<std::size_t>(length) + 2;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return stored;
}

std::unique_ptr<TIEC_ASDUt> TSubj104::RaspakAPDU(const T104APDU& papdu) {
    if (papdu.lenData < kApciLength) return nullptr;
    Trace(" Subj104.RaspakAPDU ");
    const std::uint8_t c0 = papdu.Data[2];
    if ((c0 & 0x03) == kFormatS) {
        std::int32_t a = 0, nr = 0;
        papdu.GetFromAPCI(kFormatS, a, nr);
        if (nr != Ack) DoAckSend(nr);
        return nullptr;
    }
    if ((c0 & 0x03) == kFormatU) {
        if (papdu.Data[1] != 4 || papdu.Data[3] != 0 || papdu.Data[4] != 0 || papdu.Data[5] != 0) {
            ClientLog("ERROR: U-кадр неверного вида пропущен: " +
                      HexDump(std::span(papdu.Data.data(), static_cast<std::size_t>(papdu.lenData))));
            return nullptr;
        }
        Trace(" Принят формат U (функции управления без нумерации) состоит только из APCI ");
        switch (c0 & 0xFC) {
            case kUStartDtAct:
                Trace(" Принят - Старт передачи данных, активация ");
                if (SendUCommand1(U_Func::U_STARTDT, UActCon::UCON)) {
                    Trace(" SendUCommand1(U_STARTDT,UCON) ");
                    flag.Op(F::FSet, B::bsb_STARTDT_Ok);
                    flag.Op(F::FClear, B::bsb_STARTDT_Act);
                    OnStartDtConfirmed();
                } else {
                    Trace(" ERROR !! SendUCommand1(U_STARTDT,UCON) ");
                }
                break;
            case kUStartDtCon:
                flag.Op(F::FSet, B::bsb_STARTDT_Ok);
                flag.Op(F::FClear, B::bsb_STARTDT_Act);
                OnStartDtConfirmed();
                break;
            case kUStopDtAct:
                flag.Op(F::FClear, B::bsb_STARTDT_Ok);
                flag.Op(F::FClear, B::bsb_STARTDT_Act);
                SendUCommand1(U_Func::U_STOPDT, UActCon::UCON);
                break;
            case kUTestFrAct: SendUCommand1(U_Func::U_TESTFR, UActCon::UCON); break;
            case kUTestFrCon: testFrPending_ = false; break;
            default: break;
        }
        return nullptr;
    }
    // I format: only during data transfer.
    Trace(" Принят формат I ");
    if (!StartDT()) {
        if (!AcceptIBeforeStartDt) {
            Trace(" Данные не принимаем т.к. не было STARTDT! ");
            return nullptr;
        }
        flag.Op(F::FSet, B::bsb_STARTDT_Ok);
    }
    std::int32_t ns = 0, nr = 0;
    papdu.GetFromAPCI(kFormatI, ns, nr);
    if (SeqDistance(ns, Fvr) > 0) {
        // Frames were lost: the connection ends before anything of this frame is used.
        if (!ClientLogFile.empty())
            ClientLog("Error Нарушена последовательность APDU_I. vr=" + std::to_string(Fvr * 2) +
                      " меньше vsSecond=" + std::to_string(ns * 2) + " Разрыв соедин!");
        flag.Op(F::FSet, B::bsb_ERRSEQAPDU);
        return nullptr;
    }
    if (nr != Ack) DoAckSend(nr);
    if (ns == Fvr) {
        SeqIncrement(Fvr);
        if (!t2_AckReseiveI.Started()) t2_AckReseiveI.Start();
    } else if (UnpackOnlyExpected) {
        return nullptr;  // a repeated frame: its data were taken already
    }
    return std::make_unique<TIEC_ASDUt>(papdu.Bytes(), kApciLength, papdu.lenData - kApciLength, prm);
}

void TSubj104::ConnectService() {
    Step([&] {
        if (flag.Yes(B::bsb_CallDoDisconnect)) {
            Trace(" DoOnDisConnect ");
            DoOnDisconnect();
        }
    });
    Step([&] {
        if (SilenceTimeoutMs > 0 && rtl::Now() > Last_date_time_104Server + SilenceTimeoutMs * rtl::kOneSecond / 1000)
            Must_disconnect = true;
    });
    if (!Connected()) return;
    Step([&] {
        const std::int32_t w = GetW();
        if (w > 0 && (w >= prm.wMax || (t2_AckReseiveI.Started() && t2_AckReseiveI.CheckExpire(prm.t2, false))))
            SendSCommand1(Fvr, w >= prm.wMax);
    });
    Step([&] {
        if (t3_TestSending.CheckExpire(prm.t3, false)) {
            if (SendUCommand1(U_Func::U_TESTFR, UActCon::UACT) && !testFrPending_) {
                testFrPending_ = true;
                t1_TestFr.Start();
            }
            t3_TestSending.Start();
        }
    });
    if (flag.Yes(B::bsb_ERRSEQAPDU)) {
        Fail(TLinkFault::SequenceGap);
        return;
    }
    // t1: a frame that the peer leaves unacknowledged, or a TESTFR left unanswered, ends the
    // connection; resending on the same connection would break the peer's sequence.
    if (s_APDUBuf.Send() > 0 && t1_Response.Started() && t1_Response.CheckExpire(prm.t1, false)) {
        Fail(TLinkFault::T1Expired);
        return;
    }
    if (testFrPending_ && t1_TestFr.CheckExpire(prm.t1, false)) {
        Fail(TLinkFault::TestFrUnanswered);
        return;
    }
    Step([&] {
        if (s_APDUBuf.Full() && rtl::Now() > Last_Send_I + kStuckListMs * rtl::kOneSecond / 1000) {
            if (SaveLog) plat::LogToFile("Перезапущен буфер " + FIpPort, "log_service.txt");
            Last_Send_I = rtl::Now();
            s_APDUBuf.Reset(true);
        }
    });
    Step([&] {
        // A frame that the transport refuses (busy) stays first for the next pass.
        while (T104APDU* next = s_APDUBuf.GetNotSend()) {
            if (!SendICommand(*next)) break;
            s_APDUBuf.GetToSend();
        }
    });
}

void TSubj104::Fail(TLinkFault fault) {
    lastFault_ = fault;
    StopConnect();
}

std::string TSubj104::str_vsvrCmd(char chDirect, char chCommand, std::int32_t Avs, std::int32_t Avr) const {
    std::string s{chDirect, chCommand};
    s += " (";
    if (chCommand == 'S') s += rtl::IntToStr(Avr) + ") ";
    if (chCommand == 'I') s += rtl::IntToStr(Avs) + "," + rtl::IntToStr(Avr) + ") ";
    return s;
}

std::string TSubj104::str_vsvrCnt() const {
    return "(" + rtl::IntToStr(Fvs) + "," + rtl::IntToStr(Fvr) + "," + rtl::IntToStr(Ack) + ",k=" +
           rtl::IntToStr(k) + ") ";
}

std::string TSubj104::str_AddrPort() const {
    return "IP=" + prm.Host + " Порт=" + rtl::IntToStr(prm.Port);
}

std::string TSubj104::TrafficToString() {
    return rtl::IntToStr(TraceTraffic.GetTraffic());
}

std::int32_t TSubj104::GetW() const {
    return SeqDistance(Fvr, FVrAck);
}

void TSubj104::Trace(std::string_view text) const {
    if (!TraceFile.empty()) plat::LogToFile(text, TraceFile);
}

void TSubj104::ClientLog(const std::string& line) const {
    plat::AppendLogLine(ClientLogFile, line);
}

void TSubj104::LogBytes(const char* prefix, std::span<const std::uint8_t> bytes) const {
    if (ExchangeLogFile.empty()) return;
    std::string line = prefix;
    static const char kHex[] = "0123456789ABCDEF";
    for (const std::uint8_t b : bytes) {
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 0x0F];
    }
    plat::LogToFile(line, ExchangeLogFile);
}

void T104Server::SetSocket(T104Transport* transport) {
    transport_ = transport;
    if (transport_)
        FIpPort = " \"\"" + transport_->RemoteAddress() + "=" + rtl::IntToStr(transport_->RemotePort()) + "\"\" ";
}

bool T104Server::SendToSocket(const T104APDU& papdu) {
    if (!isConnect()) return false;
    bool ok = false;
    try {
        ok = transport_->Send(papdu.Bytes());
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok && papdu.lenData > 0) LogBytes("transmit:", papdu.Bytes());
    if (!TraceFile.empty()) Trace(rtl::BytesToHex(papdu.Bytes(), " T104Server.SendToSocket "));
    TraceTraffic.AddBytes(papdu.lenData);
    return ok;
}

void T104Server::StopConnect() {
    try {
        DoOnDisconnect();
    } catch (const std::exception&) {
    }
    if (transport_) {
        try {
            transport_->Close();
        } catch (const std::exception& e) {
            plat::LogToFile(std::string(" Ошибка socketRemote.Close() ") + e.what(), "log_service.txt");
        }
    }
    s_APDUBuf.Reset(false);
}

T104Client::T104Client(T104ClientSocket* psock, const TPrmn& Aprm) : TSubj104(Aprm, false), psock_(psock) {
    AcceptIBeforeStartDt = true;
    UnpackOnlyExpected = true;
    MaxHeldBytes = kClientWorkBuffer;
    RestampClockSync = true;
    SilenceTimeoutMs = 0;  // the controlling side keeps no silence time-out of its own
    if (prm.prWork1 == 1) setWork(true);
    FIpPort = " \"\"" + prm.Host + "=" + rtl::IntToStr(prm.Port) + "\"\" ";
}

bool T104Client::SendToSocket(const T104APDU& papdu) {
    if (!Connected()) return false;
    bool ok = false;
    try {
        ok = psock_->Send(papdu.Bytes());
    } catch (const std::exception&) {
        ok = false;
    }
    TraceTraffic.AddBytes(papdu.lenData);
    if (ok) LogBytes("transmit:", papdu.Bytes());
    if (!ClientLogFile.empty())
        ClientLog("То KP " + rtl::DateTimeToStr(rtl::Now()) + "  " + " " + HexDump(papdu.Bytes()));
    return ok;
}

void T104Client::StopConnect() {
    DoOnDisconnect();
    try {
        if (psock_) psock_->Close();
    } catch (const std::exception& e) {
        plat::LogToFile(std::string("Ошибка T104Client.StopConnect") + e.what(), "log_service.txt");
    }
    flag.Op(F::FClear, B::bsb_ERRSEQAPDU);
    s_APDUBuf.Reset(false);
}

void T104Client::DoOnConnect() {
    TSubj104::DoOnConnect();
    Last_date_time_104Server = rtl::Now();
    ClSFlag.Op(F::FSet, TBitClient::bclb_ConnectingOk);
}

void T104Client::OnStartDtConfirmed() {
    flag.Op(F::FSet, B::bsb_STARTDT_Next);
}

void T104Client::setWork(bool onoff) {
    ClSFlag.Op(onoff ? F::FSet : F::FClear, TBitClient::bclb_Work);
    prm.prWork1 = onoff ? 1 : 0;
    if (!onoff && Connected()) ClSFlag.Op(F::FSet, TBitClient::bclb_DisConnect);
}

void T104Client::Connecting() {
    if (flag.Yes(B::bsb_CallDoDisconnect)) DoOnDisconnect();
    if (Work() && ClSFlag.Yes(TBitClient::bclb_AutoConnect) && psock_ && psock_->Outgoing() && !psock_->Connected() &&
        tWaitConnect.CheckExpire(kClientConnectPaceMs, true)) {
        if (++ConnectAttempts > kClientAttemptsWrap) ConnectAttempts = 0;
        ClSFlag.Op(F::FSet, TBitClient::bclb_Connect);
        FWaitConnect = true;
    }
    if (ClSFlag.Yes(TBitClient::bclb_Connect)) {
        ClSFlag.Op(F::FClear, TBitClient::bclb_Connect);
        ClSFlag.Op(F::FClear, TBitClient::bclb_ConnectingOk);
        if (psock_ && !psock_->Connected()) psock_->Open(prm.Host, prm.Port);
    }
    if (FReqStartAction.exchange(false)) flag.Op(F::FSet, B::bsb_STARTDT_Next);
    if (FReqOpros.exchange(false)) flag.Op(F::FSet, B::bsb_PROC_OPROS);
    if (FReqOpros101.exchange(false)) flag.Op(F::FSet, B::bsb_PROC_OPROS_101);
    if (ClSFlag.Yes(TBitClient::bclb_ConnectingOk)) {
        ClSFlag.Op(F::FClear, TBitClient::bclb_ConnectingOk);
        if (SendStartDt) flag.Op(F::FSet, B::bsb_STARTDT_Want);
    }
    if (flag.Yes(B::bsb_STARTDT_Want)) {
        SendUCommand1(U_Func::U_STARTDT, UActCon::UACT);
        flag.Op(F::FClear, B::bsb_STARTDT_Want);
        flag.Op(F::FSet, B::bsb_STARTDT_Act);
    }
    if (flag.Yes(B::bsb_STARTDT_Next)) {
        if (FSyncFirst)
            ClockSync103();
        else
            flag.Op(F::FSet, B::bsb_PROC_OPROS);
        flag.Op(F::FClear, B::bsb_STARTDT_Next);
    }
    if (flag.Yes(B::bsb_PROC_OPROS)) Opros();
    if (flag.Yes(B::bsb_PROC_OPROS_101)) Opros101();
    if (flag.Yes(B::bsb_DoTESTFR)) OnTestFr();
    if (ClSFlag.Yes(TBitClient::bclb_DisConnect)) {
        ClSFlag.Op(F::FClear, TBitClient::bclb_DisConnect);
        try {
            if (psock_ && psock_->Connected()) psock_->Close();
        } catch (const std::exception&) {
        }
    }
}

void T104Client::OnTestFr() {
    flag.Op(F::FClear, B::bsb_DoTESTFR);
    if (flag.Yes(B::bsb_STARTDT_Act) && !flag.Yes(B::bsb_STARTDT_Ok)) flag.Op(F::FSet, B::bsb_STARTDT_Want);
}

void T104Client::Opros() {
    if (StartDT() && !s_APDUBuf.Full()) {
        const std::uint8_t qoi = kClientQoiStation;
        const TIEC_ASDUt gi(100, 1, kCotActivation, prm.CommonAsduAddress, 0, std::span(&qoi, 1), prm);
        SendBufPutASDU(&gi);
        FOprosAfterSync = false;
    }
    flag.Op(F::FClear, B::bsb_PROC_OPROS);
}

void T104Client::Opros101() {
    if (StartDT() && !s_APDUBuf.Full()) {
        const std::uint8_t qcc = kClientQccGeneral;
        const TIEC_ASDUt ci(101, 1, kCotActivation, prm.CommonAsduAddress, 0, std::span(&qcc, 1), prm);
        SendBufPutASDU(&ci);
    }
    flag.Op(F::FClear, B::bsb_PROC_OPROS_101);
}

void T104Client::ClockSync103() {
    if (!StartDT()) return;
    // The time is written again as the frame leaves (SendICommand).
    const TCp56Time time = PackCp56Time(rtl::Now() - ClockCorrHours.load() * rtl::kOneHour);
    const TIEC_ASDUt cs(kTypeClockSync, 1, kCotActivation, prm.CommonAsduAddress, 0, time, prm);
    if (!s_APDUBuf.Full()) SendBufPutASDU(&cs);
    flag.Op(F::FClear, B::bsb_STARTDT_Next);
}

void T104Client::TuService1() {
    if (ElemTU.step1 == TStepTU::stuSendExecute) ElemTU.step1 = TStepTU::stuNone;
    if (ElemTU.step1 != TStepTU::stuNone && ElemTU.tmCommand.CheckExpire(ElemTU.AckTimeout, false)) {
        ElemTU.fl.Op(F::FSet, TBitTuExecute::btue_TU_TimeOut1);
        ElemTU.step1 = TStepTU::stuNone;
    }
    if (ElemTU.step1 == TStepTU::stuNone) return;
    ElemTU.ExecuteNextStep();
    const bool select = ElemTU.step1 == TStepTU::stuFormSelect;
    const bool execute = ElemTU.step1 == TStepTU::stuFormExecute1;
    if ((select || execute) && Connected() && !s_APDUBuf.Full() && ElemTU.asdu) {
        SendBufPutASDU(ElemTU.asdu.get());
        ElemTU.step1 = select ? TStepTU::stuSendSelect : TStepTU::stuSendExecute;
        ElemTU.fl.Op(F::FSet, select ? TBitTuExecute::btue_TU_SendSelect : TBitTuExecute::btue_TU_SendExecute);
    }
}

void T104Client::RaspakReceiveBufferAPDU() {
    while (const T104APDU* apdu = r_APDUBuf.GetToSend()) {
        std::unique_ptr<TIEC_ASDUt> asdu = RaspakAPDU(*apdu);
        if (flag.Yes(B::bsb_ERRSEQAPDU)) {
            r_APDUBuf.Reset(true);
            Fail(TLinkFault::SequenceGap);
            return;
        }
        if (!asdu) continue;
        if (!asdu->ptid) {
            const std::string type = apdu->lenData > kApciLength ? std::to_string(apdu->Data[kApciLength]) : "?";
            ClientLog("ERROR: Нет обработки принятого кадра с типом=" + type);
            continue;
        }
        if (ElemTU.step1 == TStepTU::stuSendSelect &&
            (asdu->ptid->Code == kTypeSingleCommand || asdu->ptid->Code == kTypeDoubleCommand) &&
            asdu->COT == kCotActivationCon) {
            ElemTU.step1 = TStepTU::stuActSelect;
            ElemTU.fl.Op(F::FSet, TBitTuExecute::btue_TU_ActSelect);
        }
        if (asdu->ptid->Code == kTypeClockSync && FOprosAfterSync) flag.Op(F::FSet, B::bsb_PROC_OPROS);
        // The station's own signals: its main address (its record's address when passive).
        asdu->StationHost = prm.Host;
        asdu->StationPort = prm.Port;
        asdu->ConnectionIndex = Index;
        if (const std::string error = asdu->ReceiveRaspak1(); !error.empty()) ClientLog("ERROR: " + error);
    }
    r_APDUBuf.Reset(false);
    if (CutFrames()) RaspakReceiveBufferAPDU();
}

}  // namespace tarvik::iec

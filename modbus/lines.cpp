#include "modbus/lines.h"

#include <algorithm>
#include <thread>

#include "modbus/gsm_packet.h"
#include "modbus/tcp_client.h"
#include "platform/rtl/numbers.h"

namespace tarvik::modbus {
namespace {

constexpr int kPauseStepMs = 20;
constexpr auto kReconnectAfter = std::chrono::seconds(35);  // a silent link is rebuilt this often
constexpr int kLinkDownPauseMs = 800;

}  // namespace

void TMbLine::Pause(int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        if (IsTerminated()) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(kPauseStepMs)));
    }
}

std::string TMbLine::Dump(const TBytes& frame, std::size_t hideFrom) const {
    if (!Secret || frame.size() <= hideFrom) return Hex_dump(frame);
    std::string out = Hex_dump(TBytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(hideFrom)));
    for (std::size_t i = hideFrom; i < frame.size(); ++i) out += "** ";
    return out;
}

TBytes Exchange(TMbLine& line, const TModBus_dev& device, const TBytes& request, TReplyCheck& check,
                const std::function<void()>& beforeSend) {
    if (!line.Prepare(device)) {
        check = Check_buf_reply(request, {});
        return {};
    }
    if (beforeSend) beforeSend();
    line.Send(request);
    TBytes answer = line.Receive();
    check = Check_buf_reply(request, answer);
    return answer;
}

std::string SerialSettingsText(const TModBus_dev& d) {
    return "baud=" + std::to_string(d.skorost) + "parity=" + d.EON + "data=" + std::to_string(d.KolBit) +
           "stop=" + std::to_string(d.OneOrTwo);
}

plat::TSerialTimeouts SerialTimeoutsFor(std::int32_t skorost, std::int32_t MBtimout) {
    plat::TSerialTimeouts t;
    if (MBtimout < 600) {
        // A zero or negative baud rate from the file would divide by zero or give negative waits.
        const double b = std::max(static_cast<double>(skorost) + 10, 1.0);
        auto n = [](double x) { return static_cast<int>(rtl::Round(x)); };  // halves to even
        t.ReadIntervalTimeout = n(182400 / b) + MBtimout + 6;
        t.ReadTotalTimeoutConstant = n(2880000 / b) + MBtimout + 100;
        t.WriteTotalTimeoutConstant = n(88 / b * 1000) + MBtimout + 10;
    } else {
        t.ReadTotalTimeoutConstant = MBtimout;
        t.WriteTotalTimeoutMultiplier = 1000;
        t.WriteTotalTimeoutConstant = 1000;
    }
    return t;
}

std::chrono::microseconds RtuSilentInterval(const TModBus_dev& d) {
    constexpr std::chrono::microseconds kFast{1750};  // the fixed interval above 19200 baud
    if (d.skorost <= 0 || d.skorost > 19200) return kFast;
    const int bits = 1 + d.KolBit + (d.EON == "N" || d.EON.empty() ? 0 : 1) + d.OneOrTwo;
    return std::chrono::microseconds(static_cast<std::int64_t>(3.5 * bits * 1e6 / d.skorost));
}

// ---- Serial line

bool TSerialLine::Open_com_file() {
    if (port_.IsOpen()) return true;
    config_.clear();  // a port opened anew is set up anew
    const bool ok = port_.Open(plat::SerialDevicePath(Port));
    ReportPortError(ok);
    return ok;
}

bool TSerialLine::Open_com_port(const TModBus_dev& device) {
    const std::string text = SerialSettingsText(device);
    if (text == config_) return true;
    plat::TSerialSettings settings;
    bool ok = plat::ParseSerialSettings(text, settings);
    ok = ok && port_.Apply(settings);
    plat::TSerialTimeouts timeouts = SerialTimeoutsFor(device.skorost, MBtimout);
    if (gsmTables_ != nullptr && gsmModem_ > 0) {
        const std::int32_t skip =
            gsmTables_->Spisok_GSMmodem[static_cast<std::size_t>(gsmModem_)].Timeout_propuska_packeta_merc228;
        if (skip >= 0 && skip > timeouts.ReadTotalTimeoutConstant) timeouts = {0, 0, skip, 1000, 1000};
    }
    port_.SetTimeouts(timeouts);
    ReportPortError(ok);
    // Remembered only when applied, so a refused setting is tried again by the next request.
    if (ok) config_ = text;
    return ok;
}

// Every request tries a failed port again: the reason is logged when it changes, not each time.
void TSerialLine::ReportPortError(bool ok) {
    const std::string error = ok ? std::string() : port_.Error();
    if (!error.empty() && error != lastError_) WriteLog(" " + error);
    lastError_ = error;
}

bool TSerialLine::Prepare(const TModBus_dev& device) {
    gap_ = RtuSilentInterval(device);
    return Open_com_file() && Open_com_port(device);
}

void TSerialLine::SetGsmModem(TModbusTables* tables, std::int32_t modem) {
    const bool known = tables != nullptr && modem > 0 && static_cast<std::size_t>(modem) < tables->Spisok_GSMmodem.size();
    gsmTables_ = known ? tables : nullptr;
    gsmModem_ = known ? modem : 0;
    config_.clear();  // the time-outs are set anew
}

bool TSerialLine::Gateway() const { return gsmTables_ != nullptr && Is_merc228(*gsmTables_, gsmModem_); }

void TSerialLine::WriteRaw(const std::string& bytes) {
    port_.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    lastByte_ = Clock::now();
}

std::string TSerialLine::ReadRaw(std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(port_.Read(reinterpret_cast<std::uint8_t*>(bytes.data()), size));
    if (!bytes.empty()) lastByte_ = Clock::now();
    return bytes;
}

void TSerialLine::Send(const TBytes& frame) {
    // A request goes out only after the silent interval that ends the frame before it.
    const auto quietFrom = lastByte_ + gap_;
    if (Clock::now() < quietFrom) std::this_thread::sleep_until(quietFrom);
    // An answer that came too late for the previous request must not pass for this one's.
    port_.PurgeInput();
    // Behind a gateway the frame travels in a packet of its own.
    const TBytes wire = Gateway() ? Send_GSM_packet(*gsmTables_, gsmModem_, frame) : frame;
    port_.Write(wire.data(), wire.size());
    request_ = frame;
    settled_ = false;
    lastByte_ = Clock::now();
    if (Logging()) WriteLog(" -> " + (Gateway() ? Dump(wire, kGsmPacketHeaderSize + 4) : Dump(frame, 4)));
}

TBytes TSerialLine::ReadPacket() {
    const auto start = Clock::now();
    TBytes packet;
    ReadMore(packet, kGsmPacketHeaderSize, start);
    if (packet.size() == kGsmPacketHeaderSize) {
        const std::size_t length = packet[5] | (packet[6] << 8);
        const std::uint32_t crc = packet[0] | (packet[1] << 8) | (static_cast<std::uint32_t>(packet[2]) << 16);
        // A header that holds together tells the packet's length; otherwise take what comes.
        const std::size_t want = crc == Crc24(packet.data() + 3, 5) ? length + kGsmPacketOverhead : kSerialTextReadSize;
        ReadMore(packet, std::min(want, kSerialTextReadSize) - packet.size(), start);
    }
    return packet;
}

void TSerialLine::ReadMore(TBytes& answer, std::size_t size, Clock::time_point start) {
    const plat::TSerialTimeouts saved = port_.Timeouts();
    const bool bounded = saved.ReadTotalTimeoutConstant > 0;
    while (size > 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const auto left = bounded ? saved.ReadTotalTimeoutConstant - spent : std::int64_t{3600000};
        if (left <= 0) break;
        // Once bytes have come, the next one must follow within the interval time-out, as in
        // one read of the whole answer.
        plat::TSerialTimeouts t = saved;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = static_cast<int>(
            answer.empty() || saved.ReadIntervalTimeout <= 0 ? left : std::min<std::int64_t>(left, saved.ReadIntervalTimeout));
        port_.SetTimeouts(t);
        const std::size_t at = answer.size();
        answer.resize(at + size);
        const std::size_t got = port_.Read(answer.data() + at, size);
        answer.resize(at + got);
        if (got == 0) break;
        size -= got;
    }
    port_.SetTimeouts(saved);
}

TBytes TSerialLine::Receive() {
    settled_ = false;
    if (IsTerminated()) return {};
    if (Gateway()) {
        // A secret value stays out of the log behind the packet header too.
        TBytes received = ReadPacket();
        if (Logging()) WriteLog(" <- " + Dump(received, kGsmPacketHeaderSize + 4));
        TBytes answer;
        TGsmPacketResult r = Read_GSM_packet(*gsmTables_, gsmModem_, received, answer);
        if (r == TGsmPacketResult::ReadAgain) {
            // The gateway's late answer to the previous request: this request's answer follows.
            received = ReadPacket();
            if (Logging()) WriteLog(" <- " + Dump(received, kGsmPacketHeaderSize + 4));
            r = Read_GSM_packet(*gsmTables_, gsmModem_, received, answer);
        }
        if (r != TGsmPacketResult::Payload) answer.clear();
        if (answer.size() > kFrameBufferSize) answer.resize(kFrameBufferSize);
        settled_ = RtuAnswerComplete(request_, answer);
        if (!received.empty()) lastByte_ = Clock::now();
        return answer;
    }
    const auto start = Clock::now();
    TBytes answer;
    // The read ends on the port's time-outs as one read of the whole answer would, or as soon
    // as the answer is complete: its first three bytes tell its length.
    ReadMore(answer, 3, start);
    if (answer.size() == 3) {
        const std::size_t size = RtuAnswerSize(request_, answer.data(), answer.size());
        if (size > answer.size()) ReadMore(answer, size - answer.size(), start);
        settled_ = size > 0 && answer.size() == size && Check_crc(answer);
        if (!settled_) ReadMore(answer, kSerialByteReadSize - answer.size(), start);
    }
    if (answer.size() > kFrameBufferSize) answer.resize(kFrameBufferSize);
    if (!answer.empty()) lastByte_ = Clock::now();
    if (Logging()) WriteLog(" <- " + Dump(answer, 4));
    return answer;
}

void TSerialLine::Close() {
    port_.Close();
    config_.clear();
}

// ---- Lines over TCP

TBytes TTcpFramedLine::Frame(const TBytes& frame) {
    request_ = frame;
    settled_ = false;
    if (!Mbap()) return frame;
    rnd_int_ = NewTransactionId();
    return Wrap_mbap_buf(frame, rnd_int_);
}

void TTcpFramedLine::LogSent(const std::string& prefix, const TBytes& wire) const {
    if (Logging()) WriteLog(prefix + Dump(wire, Mbap() ? 10 : 4));
}

bool TTcpFramedLine::Complete(const TBytes& answer) const {
    if (RTU_TCP_Thread == kModbusTcp)
        return MbapAnswerComplete(answer) &&
               (Now_Not_ModBus_TCP || ((answer[0] << 8) | answer[1]) == rnd_int_);
    return RtuAnswerComplete(request_, answer);
}

TBytes TTcpFramedLine::Unframe(TBytes answer) {
    settled_ = Complete(answer);
    if (Mbap()) answer = Unwrap_mbap_buf(answer, rnd_int_);
    if (Logging()) WriteLog(" <- " + Dump(answer, 4));
    return answer;
}

// ---- TCP line

TTcpLine::TTcpLine(std::int32_t RTU_TCP, std::string host, int port)
    : TTcpFramedLine(RTU_TCP), Host_Thread(std::move(host)), Port_Thread(port),
      client_(std::make_unique<TTcpClient>()) {}

TTcpLine::~TTcpLine() = default;

void TTcpLine::Start() {
    const std::string endpoint = Host_Thread + ":" + std::to_string(Port_Thread);
    if (client_->Connect(Host_Thread, Port_Thread, ConnectTimeoutMs, [this] { return IsTerminated(); })) {
        WriteLog(" Connect OK " + endpoint);
    } else {
        WriteLog(" Connect Failed " + endpoint);
    }
}

bool TTcpLine::Prepare(const TModBus_dev&) { return true; }

void TTcpLine::Send(const TBytes& frame) {
    // A late answer to an earlier request must not pass for this one's.
    client_->Discard();
    const TBytes wire = Frame(frame);
    if (client_->Connected()) {
        if (client_->Write(wire, ReadTimeoutMs)) {
            lastGood_ = Clock::now();
        } else {
            lastGood_ = Clock::time_point{};  // a broken link is rebuilt at the next answer wait
            if (Logging()) WriteLog("  " + Host_Thread + " ошибка отправки байт " + Hex_dump(wire));
        }
    }
    sent_ = Clock::now();
    LogSent(" -> ", wire);
}

bool TTcpLine::ReadUntil(TBytes& answer, Clock::time_point deadline) {
    bool came = false;
    while (!Complete(answer) && answer.size() < kFrameBufferSize && !IsTerminated()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const TBytes more = client_->ReadAvailable(kFrameBufferSize - answer.size(),
                                                   static_cast<int>(std::min<std::int64_t>(left, kPauseStepMs * 5)));
        if (more.empty()) {
            if (!client_->Connected()) break;  // the link is gone
            continue;                          // a slice of the wait is over
        }
        answer.insert(answer.end(), more.begin(), more.end());
        came = true;
    }
    return came;
}

TBytes TTcpLine::ReadFirst(std::size_t room) {
    // Waits in short slices, so a stop of polling does not wait for the whole read time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReadTimeoutMs);
    while (!IsTerminated() && client_->Connected()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        TBytes more = client_->ReadAvailable(room, static_cast<int>(std::min<std::int64_t>(left, kPauseStepMs * 5)));
        if (!more.empty()) return more;
    }
    return {};
}

void TTcpLine::ReadRest(TBytes& answer, Clock::time_point deadline) {
    const bool came = ReadUntil(answer, deadline);
    if (Complete(answer) || answer.size() >= kFrameBufferSize || IsTerminated()) return;
    const std::size_t room = kFrameBufferSize - answer.size();
    const TBytes more = came ? client_->ReadWaiting(room) : ReadFirst(room);
    answer.insert(answer.end(), more.begin(), more.end());
}

TBytes TTcpLine::Receive() {
    settled_ = false;
    if (IsTerminated()) return {};
    TBytes answer;
    if (client_->Connected()) {
        // The pauses after the send (10 ms, then 8 ms and the answer time-out) end early once
        // the answer is complete; after them one byte is awaited within the read time-out
        // (unless bytes came already), then everything waiting is taken.
        ReadRest(answer, sent_ + std::chrono::milliseconds(10 + 8 + MBtimout));
        if (answer.empty()) {
            WriteLog(" ошибка при чтении пакета от " + Host_Thread);  // time-out or broken link
        } else if (Logging()) {
            WriteLog(" RecvBufferSize " + std::to_string(answer.size() - 1) + "  ");
        }
        if (RTU_TCP_Thread == kRtuOverTcp && !answer.empty() && !Check_crc(answer)) {
            lastGood_ = Clock::now();
            if (Logging()) WriteLog(" принят неполный пакет " + Hex_dump(answer));
            ReadRest(answer, Clock::now() + std::chrono::milliseconds(MBtimout + 700));
            if (!Check_crc(answer)) {
                if (Logging()) WriteLog(" принят неполный пакет " + Hex_dump(answer));
                ReadRest(answer, Clock::now() + std::chrono::milliseconds(MBtimout + 1500));
            }
        }
    } else {
        Pause(kLinkDownPauseMs);
        WriteLog(" нет соединения c " + Host_Thread);
        if (lastGood_ == Clock::time_point{} || Clock::now() - lastGood_ > kReconnectAfter) {
            WriteLog(" пробую убрать соединение  " + Host_Thread);
            if (!client_->Disconnect()) WriteLog(" произошла ошибка при убирании соединения  " + Host_Thread);
            Pause(200);
            WriteLog(" пробую соединиться с  " + Host_Thread);
            client_->Connect(Host_Thread, Port_Thread, ConnectTimeoutMs, [this] { return IsTerminated(); });
            lastGood_ = Clock::now();
        }
    }
    return Unframe(std::move(answer));  // bytes beyond the frame buffer go with the next send's discard
}

void TTcpLine::Close() { client_->Disconnect(); }

}  // namespace tarvik::modbus

#include "modbus/lines.h"

#include <algorithm>
#include <thread>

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
        if (Terminated && Terminated()) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(kPauseStepMs)));
    }
}

TBytes Exchange(TMbLine& line, const TModBus_dev& device, const TBytes& request, TReplyCheck& check) {
    if (!line.Prepare(device)) {
        check = Check_buf_reply(request, {});
        return {};
    }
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
    port_.SetTimeouts(SerialTimeoutsFor(device.skorost, MBtimout));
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

bool TSerialLine::Prepare(const TModBus_dev& device) { return Open_com_file() && Open_com_port(device); }

void TSerialLine::Send(const TBytes& frame) {
    // An answer that came too late for the previous request must not pass for this one's.
    port_.PurgeInput();
    port_.Write(frame.data(), frame.size());
    WriteLog(" -> " + Hex_dump(frame));
}

TBytes TSerialLine::Receive() {
    if (Terminated && Terminated()) return {};
    TBytes answer(kSerialByteReadSize);
    answer.resize(port_.Read(answer.data(), answer.size()));
    if (answer.size() > kFrameBufferSize) answer.resize(kFrameBufferSize);
    WriteLog(" <- " + Hex_dump(answer));
    return answer;
}

void TSerialLine::Close() {
    port_.Close();
    config_.clear();
}

// ---- TCP line

TTcpLine::TTcpLine(std::int32_t RTU_TCP, std::string host, int port)
    : RTU_TCP_Thread(RTU_TCP), Host_Thread(std::move(host)), Port_Thread(port),
      client_(std::make_unique<TTcpClient>()) {}

TTcpLine::~TTcpLine() = default;

void TTcpLine::Start() {
    const std::string endpoint = Host_Thread + ":" + std::to_string(Port_Thread);
    if (client_->Connect(Host_Thread, Port_Thread, ConnectTimeoutMs)) {
        WriteLog(" Connect OK " + endpoint);
    } else {
        WriteLog(" Connect Failed " + endpoint);
    }
}

bool TTcpLine::Prepare(const TModBus_dev&) { return true; }

void TTcpLine::Send(const TBytes& frame) {
    // A late answer to an earlier request must not pass for this one's.
    client_->Discard();
    TBytes wire = frame;
    if (RTU_TCP_Thread == kModbusTcp) {
        rnd_int_ = NewTransactionByte();
        wire = Wrap_mbap_buf(frame, rnd_int_);
    }
    if (client_->Connected()) {
        if (client_->Write(wire, ReadTimeoutMs)) {
            lastGood_ = Clock::now();
        } else {
            lastGood_ = Clock::time_point{};  // a broken link is rebuilt at the next answer wait
            WriteLog("  " + Host_Thread + " ошибка отправки байт " + Hex_dump(wire));
        }
    }
    Pause(10);
    WriteLog(" -> " + Hex_dump(wire));
}

// The rest of an RTU answer that came in pieces: one more byte and everything waiting.
TBytes TTcpLine::ReadMore(TBytes answer) {
    const std::size_t room = kFrameBufferSize > answer.size() ? kFrameBufferSize - answer.size() : 0;
    const TBytes more = client_->ReadAvailable(room, ReadTimeoutMs);
    answer.insert(answer.end(), more.begin(), more.end());
    return answer;
}

TBytes TTcpLine::Receive() {
    if (Terminated && Terminated()) return {};
    Pause(8);
    Pause(MBtimout);
    TBytes answer;
    if (client_->Connected()) {
        bool failed = false;
        answer = client_->ReadAvailable(kFrameBufferSize, ReadTimeoutMs, &failed);
        if (failed) {
            WriteLog(" ошибка при чтении пакета от " + Host_Thread);  // time-out or broken link
        } else {
            const std::size_t waiting = answer.size() - 1;
            WriteLog(" RecvBufferSize " + std::to_string(waiting) + "  ");
        }
        if (RTU_TCP_Thread == kRtuOverTcp && !answer.empty() && !Check_crc(answer)) {
            lastGood_ = Clock::now();
            WriteLog(" принят неполный пакет " + Hex_dump(answer));
            Pause(MBtimout + 700);
            answer = ReadMore(std::move(answer));
            if (!Check_crc(answer)) {
                WriteLog(" принят неполный пакет " + Hex_dump(answer));
                Pause(MBtimout + 1500);
                answer = ReadMore(std::move(answer));
            }
        }
        client_->Discard();  // bytes beyond the frame buffer are not kept
    } else {
        Pause(kLinkDownPauseMs);
        WriteLog(" нет соединения c " + Host_Thread);
        if (lastGood_ == Clock::time_point{} || Clock::now() - lastGood_ > kReconnectAfter) {
            WriteLog(" пробую убрать соединение  " + Host_Thread);
            client_->Disconnect();
            Pause(200);
            WriteLog(" пробую соединиться с  " + Host_Thread);
            client_->Connect(Host_Thread, Port_Thread, ConnectTimeoutMs);
            lastGood_ = Clock::now();
        }
    }
    if (RTU_TCP_Thread == kModbusTcp) answer = Unwrap_mbap_buf(answer, rnd_int_);
    WriteLog(" <- " + Hex_dump(answer));
    return answer;
}

void TTcpLine::Close() { client_->Disconnect(); }

}  // namespace tarvik::modbus

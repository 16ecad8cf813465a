#include "modbus/frames.h"

#include <algorithm>
#include <random>

#include "platform/rtl/text.h"

namespace tarvik::modbus {
namespace {

bool IsByte(int v) { return v >= 0 && v <= 0xFF; }
bool IsWord(int v) { return v >= 0 && v <= 0xFFFF; }

void PutWord(TBytes& f, int v) {
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

int WordAt(const TBytes& f, std::size_t i) { return (f[i] << 8) | f[i + 1]; }
std::uint16_t MbapWord(const TBytes& f, std::size_t i) { return static_cast<std::uint16_t>(WordAt(f, i)); }

// Answer shape for the request's own function, beyond address and CRC.
bool ShapeMatches(const TBytes& request, const TBytes& answer) {
    const std::uint8_t function = request[1];
    switch (function) {
        case kReadCoils:
        case kReadDiscreteInputs:
        case kReadHoldingRegisters:
        case kReadInputRegisters: {
            if (request.size() != 8) return false;
            const int count = WordAt(request, 4);
            const int asked = function <= kReadDiscreteInputs ? (count + 7) / 8 : 2 * count;
            const int carried = answer[2];
            // A short answer counts when it agrees with itself: at least one value, whole
            // registers, and exactly as long as its byte count says.
            if (carried == 0 || carried > asked) return false;
            if (function >= kReadHoldingRegisters && carried % 2 != 0) return false;
            return answer.size() == static_cast<std::size_t>(carried) + 5;
        }
        case kWriteSingleCoil:
        case kWriteSingleRegister:
        case kWriteMultipleRegisters:
            // The echo repeats the register and the value (or the count) of the request.
            return request.size() >= 8 && answer.size() == 8 &&
                   std::equal(answer.begin() + 2, answer.begin() + 6, request.begin() + 2);
        default:
            return true;  // a function of a raw command: nothing more is known of its answer
    }
}

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

void Add_CRC16(TBytes& frame) {
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

TBytes Crc16_text(const TBytes& text) {
    const std::uint16_t crc = Crc16(text.data(), text.size());
    return {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
}

bool Check_crc(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return false;
    const std::uint16_t crc = Crc16(data, size - 2);
    return data[size - 2] == (crc & 0xFF) && data[size - 1] == (crc >> 8);
}

std::uint8_t ReadFunctionOfGroup(std::int32_t Type_OF_REG) {
    switch (Type_OF_REG) {
        case kCoils: return kReadCoils;
        case kDiscreteInputs: return kReadDiscreteInputs;
        case kInputRegisters: return kReadInputRegisters;
        case kHoldingRegisters:
        case kHoldingBits: return kReadHoldingRegisters;
        default: return 0;
    }
}

std::optional<TBytes> BuildReadRequest(int address, std::uint8_t function, int firstRegister, int count) {
    const int start = firstRegister - 1;
    if (!IsByte(address) || !IsWord(start) || !IsByte(count)) return std::nullopt;
    TBytes f{static_cast<std::uint8_t>(address), function};
    PutWord(f, start);
    PutWord(f, count);
    Add_CRC16(f);
    return f;
}

std::optional<TBytes> BuildWriteCoil(int address, int coil, bool on) {
    const int start = coil - 1;
    if (!IsByte(address) || !IsWord(start)) return std::nullopt;
    TBytes f{static_cast<std::uint8_t>(address), kWriteSingleCoil};
    PutWord(f, start);
    f.push_back(on ? 0xFF : 0x00);
    f.push_back(0x00);
    Add_CRC16(f);
    return f;
}

std::optional<TBytes> BuildWriteRegister(int address, int reg, int value) {
    const int start = reg - 1;
    if (!IsByte(address) || !IsWord(start) || !IsWord(value)) return std::nullopt;
    TBytes f{static_cast<std::uint8_t>(address), kWriteSingleRegister};
    PutWord(f, start);
    PutWord(f, value);
    Add_CRC16(f);
    return f;
}

std::optional<TBytes> BuildWriteRegisters(int address, int reg, const std::vector<int>& values) {
    const int start = reg - 1;
    const int n = static_cast<int>(values.size());
    if (!IsByte(address) || !IsWord(start) || n > kMaxWriteRegisters) return std::nullopt;
    TBytes f{static_cast<std::uint8_t>(address), kWriteMultipleRegisters};
    PutWord(f, start);
    PutWord(f, n);
    f.push_back(static_cast<std::uint8_t>(2 * n));
    for (int v : values) {
        if (!IsWord(v)) return std::nullopt;
        PutWord(f, v);
    }
    Add_CRC16(f);
    return f;
}

TBytes Wrap_mbap_buf(const TBytes& rtuFrame, std::uint16_t transaction) {
    const std::size_t body = rtuFrame.size() >= 2 ? rtuFrame.size() - 2 : 0;
    TBytes out(kMbapHeaderSize + body);
    out[0] = static_cast<std::uint8_t>(transaction >> 8);
    out[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    out[4] = static_cast<std::uint8_t>((body >> 8) & 0xFF);
    out[5] = static_cast<std::uint8_t>(body & 0xFF);
    std::copy_n(rtuFrame.begin(), body, out.begin() + kMbapHeaderSize);
    return out;
}

TBytes Unwrap_mbap_buf(const TBytes& answer, std::uint16_t transaction) {
    if (!MbapAnswerComplete(answer) || MbapWord(answer, 0) != transaction) return {};
    TBytes out(answer.begin() + kMbapHeaderSize, answer.end());
    Add_CRC16(out);
    return out;
}

std::uint16_t NewTransactionId() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(gen));
}

std::string Hex_dump(const TBytes& frame) { return rtl::BytesToHex(frame); }

TReplyCheck Check_buf_reply(const TBytes& request, const TBytes& answer) {
    TReplyCheck r;
    if (answer.empty()) {
        r.Alarm = r.General_Alarm = true;
        return r;
    }
    // A damaged answer, a late answer to an earlier request or another master's traffic on a
    // shared line is no answer to this request.
    const bool sameSlave = request.size() >= 4 && answer[0] == request[0];
    if (!Check_crc(answer) || !sameSlave || answer.size() < kMinAnswerSize) {
        r.Alarm = true;
        return r;
    }
    if (answer[1] == (request[1] | kExceptionFlag)) {
        r.Alarm = true;
        if (answer.size() == kMinAnswerSize) r.Nomer_Error = std::to_string(answer[1]);
        return r;
    }
    if (answer[1] != request[1] || !ShapeMatches(request, answer)) r.Alarm = true;
    return r;
}

bool TakeReadValues(const TBytes& request, const TBytes& answer, std::vector<int>& values) {
    values.clear();
    if (request.size() != 8 || request[1] < kReadCoils || request[1] > kReadInputRegisters) return false;
    if (Check_buf_reply(request, answer).Alarm) return false;
    const bool bits = request[1] <= kReadDiscreteInputs;
    const int count = std::min(WordAt(request, 4), bits ? answer[2] * 8 : answer[2] / 2);
    values.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        if (bits)
            values.push_back((answer[3 + static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1);
        else
            values.push_back(WordAt(answer, 3 + 2 * static_cast<std::size_t>(k)));
    }
    return true;
}

std::size_t RtuAnswerSize(const TBytes& request, const std::uint8_t* head, std::size_t size) {
    if (request.size() < 2 || size < 2 || head[0] != request[0]) return 0;
    const std::uint8_t function = request[1];
    if (head[1] == (function | kExceptionFlag)) return kMinAnswerSize;
    if (head[1] != function) return 0;
    switch (function) {
        case kReadCoils:
        case kReadDiscreteInputs:
        case kReadHoldingRegisters:
        case kReadInputRegisters:
            return size < 3 ? 0 : static_cast<std::size_t>(head[2]) + 5;
        case kWriteSingleCoil:
        case kWriteSingleRegister:
        case kWriteMultipleRegisters:
            return 8;
        default:
            return 0;
    }
}

bool RtuAnswerComplete(const TBytes& request, const TBytes& answer) {
    const std::size_t size = RtuAnswerSize(request, answer.data(), answer.size());
    return size > 0 && answer.size() == size && Check_crc(answer);
}

bool MbapAnswerComplete(const TBytes& answer) {
    // Protocol identifier 0 (Modbus) and a length of the unit identifier and the bytes after it.
    return answer.size() > kMbapHeaderSize && MbapWord(answer, 2) == 0 &&
           answer.size() == static_cast<std::size_t>(MbapWord(answer, 4)) + kMbapHeaderSize;
}

}  // namespace tarvik::modbus

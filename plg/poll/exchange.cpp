#include "plg/poll/exchange.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace tarvik::plg {

std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t len) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

TBytes CRC16_str(TByteView s) {
    const std::uint16_t crc = Crc16Modbus(s.data(), s.size());
    return {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
}

TBytes WithCrc(TBytes frame) {
    const TBytes crc = CRC16_str(frame);
    frame.insert(frame.end(), crc.begin(), crc.end());
    return frame;
}

bool CheckCRC16_str(TByteView s) {
    return CheckCRC16_arr(s.data(), s.size());
}

void CRC16_arr(const std::uint8_t* data, std::size_t len, std::uint8_t& lo, std::uint8_t& hi) {
    const std::uint16_t crc = Crc16Modbus(data, len);
    lo = static_cast<std::uint8_t>(crc & 0xFF);
    hi = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckSumm_arr(TSEND_BUFF& s, std::size_t& len) {
    if (len + 2 > s.size()) return false;
    CRC16_arr(s.data(), len, s[len], s[len + 1]);
    len += 2;
    return true;
}

bool CheckCRC16_arr(const std::uint8_t* data, std::size_t len) {
    if (len < 3) return false;
    const std::uint16_t crc = Crc16Modbus(data, len - 2);
    return data[len - 2] == (crc & 0xFF) && data[len - 1] == (crc >> 8);
}

std::string HexDumpBytes(const std::uint8_t* data, std::size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(len * 3);
    for (std::size_t i = 0; i < len; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
        out += ' ';
    }
    return out;
}

std::string HexDumpText(TByteView s) {
    return HexDumpBytes(s.data(), s.size());
}

std::string HexDumpHidden(TByteView s, std::size_t from, std::size_t hidden) {
    std::string out = HexDumpText(s);
    for (std::size_t i = from; i < s.size() && i - from < hidden; ++i) out.replace(3 * i, 2, "**");
    return out;
}

std::string HexDumpMasked(TByteView s, TByteView secret) {
    std::string out = HexDumpText(s);
    if (secret.empty()) return out;
    for (std::size_t p = 0; p < s.size();) {
        std::size_t k = 0;
        while (k < secret.size() && p + k < s.size() && s[p + k] == secret[k]) ++k;
        if (k == secret.size() || (k > 0 && p + k == s.size())) {
            for (std::size_t i = p; i < p + k; ++i) out.replace(3 * i, 2, "**");
            p += k;
        } else {
            ++p;
        }
    }
    return out;
}

namespace {
bool StartsWith(TByteView text, TByteView head) {
    return !head.empty() && text.size() >= head.size() && std::equal(head.begin(), head.end(), text.begin());
}
}  // namespace

void Delete_echo(TByteView sent, TBytes& answer) {
    if (StartsWith(answer, sent)) answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(sent.size()));
}

bool AnswerComplete(TByteView sent, TByteView answer) {
    if (StartsWith(answer, sent)) answer = answer.subspan(sent.size());
    return CheckCRC16_str(answer);
}

std::string ComPortConfigString(int baud, const std::string& parity, int data, int stop) {
    return "baud=" + std::to_string(baud) + "parity=" + parity + "data=" + std::to_string(data) +
           "stop=" + std::to_string(stop);
}

plat::TSerialTimeouts PortTimeouts(int T, int baud) {
    const double b = baud < 1 ? 300.0 : baud;
    plat::TSerialTimeouts t;
    if (T >= 700) {
        t.ReadTotalTimeoutConstant = T;
        t.WriteTotalTimeoutMultiplier = 1000;
        t.WriteTotalTimeoutConstant = 1000;
    } else {
        t.ReadIntervalTimeout = static_cast<int>(std::lround(115200.0 / b)) + T;
        t.ReadTotalTimeoutConstant = static_cast<int>(std::lround(220000.0 / b)) + 100 + T;
    }
    return t;
}

void AppendLineToFile(std::string_view text, const std::string& path) {
    try {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << text << '\n';
    } catch (...) {
    }
}

}  // namespace tarvik::plg

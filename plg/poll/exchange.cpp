#include "plg/poll/exchange.h"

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

namespace {
const std::uint8_t* Bytes(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
}  // namespace

std::string CRC16_str(std::string_view s) {
    const std::uint16_t crc = Crc16Modbus(Bytes(s), s.size());
    return {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

bool CheckCRC16_str(std::string_view s) {
    return CheckCRC16_arr(Bytes(s), s.size());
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

std::string HexDumpText(std::string_view s) {
    return HexDumpBytes(Bytes(s), s.size());
}

void Delete_echo(std::string_view sent, std::string& answer) {
    if (!sent.empty() && std::string_view(answer).starts_with(sent)) answer.erase(0, sent.size());
}

bool AnswerComplete(std::string_view sent, std::string_view answer) {
    if (!sent.empty() && answer.starts_with(sent)) answer.remove_prefix(sent.size());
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

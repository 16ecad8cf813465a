// The Milur 307 side of the meter simulator: frames of one address byte, the command, its data
// and the CRC-16/MODBUS. A meter answers a login only when it carries its password, and reads
// and clock settings only after such a login.
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

#include "tests/peers/merc200_sim.h"

namespace tarvik::peers {
namespace {

constexpr std::uint8_t kLogin = 0x08;
constexpr std::uint8_t kRead = 0x01;
constexpr std::uint8_t kSetClock = 0x0A;
constexpr std::uint8_t kClockParam = 14;

// `bytes` bytes of v, least significant first.
std::string LittleEndian(std::int64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return out;
}

// Eight BCD digits of v: the digits in the order of the meter, two a byte from byte 7 down to 4,
// the low nibble of each byte first.
std::string MilurBcd(std::uint64_t v) {
    int digits[8];
    for (int i = 7; i >= 0; --i) {
        digits[i] = static_cast<int>(v % 10);
        v /= 10;
    }
    std::string out(4, '\0');  // bytes 4..7
    for (int k = 0; k < 4; ++k) {
        // Byte 7 - k holds digits 2k (low nibble) and 2k + 1 (high nibble).
        out[static_cast<std::size_t>(3 - k)] = static_cast<char>((digits[2 * k + 1] << 4) | digits[2 * k]);
    }
    return out;
}

// The value bytes of a parameter, or "" for a parameter the meter does not know.
std::string Encode(int param, double value, double energyUnit) {
    switch (param) {
        case 10:
        case 19:
        case 61:
        case 69:
        case 85:
        case 86:
            return LittleEndian(std::llround(value), 1);
        case 36:
        case 37:
        case 100:
        case 101:
        case 102:
        case 103:
        case 104:
        case 105:
            return LittleEndian(std::llround(value * 1000), 3);
        case 40:
            return LittleEndian(std::llround(value * 1000), 4);
        default:
            break;
    }
    if (param >= 106 && param <= 117) return LittleEndian(std::llround(value * 100), 4);
    if ((param >= 118 && param <= 135) || (param >= 149 && param <= 166))
        return MilurBcd(static_cast<std::uint64_t>(std::llround(std::fabs(value) / energyUnit)));
    return "";
}

}  // namespace

bool TMerc200Sim::IsMilurFrame(const std::string& f) {
    const auto command = static_cast<std::uint8_t>(f[1]);
    return (f.size() == 5 && command == kRead) || (f.size() == 11 && command == kLogin) ||
           (f.size() == 12 && command == kSetClock);
}

void TMerc200Sim::AddMilur(std::uint8_t address, TMilurMeter meter) {
    std::lock_guard lock(mutex_);
    milurs_[address] = std::move(meter);
}

void TMerc200Sim::UpdateMilur(std::uint8_t address, const std::function<void(TMilurMeter&)>& change) {
    std::lock_guard lock(mutex_);
    change(milurs_[address]);
}

std::string TMerc200Sim::MilurAnswer(std::uint8_t address, std::uint8_t command, const std::string& data) {
    const auto it = milurs_.find(address);
    if (it == milurs_.end() || it->second.silent) return "";
    TMilurMeter& m = it->second;
    std::string body{static_cast<char>(address), static_cast<char>(command)};
    if (command == kLogin) {
        m.logged_in = data.size() == 7 && std::string(m.password.begin(), m.password.end()) == data.substr(1);
        if (!m.logged_in) return "";
        body += '\0';
    } else if (!m.logged_in) {
        return "";
    } else if (command == kSetClock) {
        milurClockSets_[address] = data;
        // ss mm hh dow DD MM YY, plain numbers: the meter's clock follows.
        std::tm tm{};
        tm.tm_sec = data[1], tm.tm_min = data[2], tm.tm_hour = data[3];
        tm.tm_mday = data[5], tm.tm_mon = data[6] - 1, tm.tm_year = data[7] + 100, tm.tm_isdst = -1;
        m.clock_offset_s = std::difftime(std::mktime(&tm), std::time(nullptr));
        body += static_cast<char>(kClockParam);
        body += '\0';
    } else {
        const int param = static_cast<std::uint8_t>(data[0]);
        std::string value;
        if (param == kClockParam) {
            const std::time_t now =
                std::time(nullptr) + static_cast<std::time_t>(std::llround(m.clock_offset_s));
            std::tm tm{};
            ::localtime_r(&now, &tm);
            for (const int v : {tm.tm_sec, tm.tm_min, tm.tm_hour, static_cast<int>(m.day_of_week), tm.tm_mday,
                                tm.tm_mon + 1, tm.tm_year - 100})
                value += static_cast<char>(v);
            if (!m.raw_clock.empty()) value = m.raw_clock;
        } else if (const auto raw = m.raw_values.find(param); raw != m.raw_values.end()) {
            value = raw->second;
        } else {
            const auto v = m.values.find(param);
            value = Encode(param, v == m.values.end() ? 0 : v->second, m.energy_unit);
            if (value.empty()) return "";
        }
        body += static_cast<char>(m.wrong_echo ? param ^ 1 : param);
        body += static_cast<char>(value.size());
        body += value;
        if (param == kClockParam && !m.raw_clock.empty()) body.resize(3 + m.raw_clock.size());
    }
    if (m.wrong_address) body[0] = static_cast<char>(body[0] ^ 1);
    std::string crc = Crc(body);
    if (m.bad_crc) crc[0] = static_cast<char>(crc[0] ^ 0x5A);
    return body + crc;
}

std::vector<TMerc200Request> TMerc200Sim::MilurRequests() const {
    std::lock_guard lock(mutex_);
    return milurRequests_;
}

std::size_t TMerc200Sim::MilurCount(std::uint8_t address, std::uint8_t command, int param) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const TMerc200Request& r : milurRequests_)
        if (r.address == address && r.command == command &&
            (param < 0 || (!r.data.empty() && static_cast<std::uint8_t>(r.data[0]) == param)))
            ++n;
    return n;
}

std::string TMerc200Sim::LastMilurClockSet(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = milurClockSets_.find(address);
    return it == milurClockSets_.end() ? std::string() : it->second;
}

}  // namespace tarvik::peers

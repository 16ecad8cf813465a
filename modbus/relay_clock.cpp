#include "modbus/relay_clock.h"

#include <cstdlib>
#include <vector>

#include "platform/rtl/datetime.h"

namespace tarvik::modbus {
namespace {

constexpr int kClockRegisters = 7;
constexpr int kWritePauseMs = 10;

struct TClock {
    int year, month, day, hour, minute, second, ms;
    int dayOfWeek;  // Monday 1 .. Sunday 7
};

TClock LocalClock() {
    const rtl::TDateTime now = rtl::Now();
    TClock c{};
    rtl::DecodeDateTime(now, c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
    c.dayOfWeek = (rtl::DayOfWeek(now) + 5) % 7 + 1;  // from Sunday = 1 .. Saturday = 7
    return c;
}

}  // namespace

int RelayPassword(const std::string& pwd_bzp, int defaultPassword) {
    if (pwd_bzp.empty() || pwd_bzp.size() > 9) return defaultPassword;
    for (char c : pwd_bzp)
        if (c < '0' || c > '9') return defaultPassword;
    return std::atoi(pwd_bzp.c_str());
}

void Synchr_Time_BZP(TDeviceIo& io, int address, int password, bool alarm) {
    io.Write_thread_log(" Синхронизация времени БЗП ");
    if (alarm) return;
    std::vector<int> relay;  // second, minute, hour, day of week, day, month, year
    const bool read = io.Read_registers_direct(address, kRelayClockRegister, kClockRegisters, relay);
    const TClock pc = LocalClock();
    if (pc.second == 59 || pc.second == 0 || !read) return;
    const bool sameMinute = relay[6] == pc.year && relay[5] == pc.month && relay[4] == pc.day &&
                            relay[2] == pc.hour && relay[1] == pc.minute;
    if (sameMinute && std::abs(relay[0] - pc.second) <= 2) return;

    io.Write_reg_6(address, kRelayPasswordRegister, password, true);
    // Each register takes the local time read just before it is written.
    int (*const fields[])(const TClock&) = {
        [](const TClock& c) { return c.second; }, [](const TClock& c) { return c.minute; },
        [](const TClock& c) { return c.hour; },   [](const TClock& c) { return c.dayOfWeek; },
        [](const TClock& c) { return c.day; },    [](const TClock& c) { return c.month; },
        [](const TClock& c) { return c.year; },
    };
    for (int k = 0; k < kClockRegisters; ++k) {
        const TClock now = LocalClock();
        if (k == kClockRegisters - 1 && relay[6] == now.year) break;  // the year only when it differs
        io.Write_reg_6(address, kRelayClockRegister + k, fields[k](now));
        io.SleepMs(kWritePauseMs);
    }
}

}  // namespace tarvik::modbus

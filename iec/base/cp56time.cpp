#include "iec/base/cp56time.h"

#include <cmath>

namespace tarvik::iec {

namespace {

// The date-time range that has a calendar date (years 1 to 9999).
constexpr rtl::TDateTime kMinDateTime = -693593.0;
constexpr rtl::TDateTime kMaxDateTime = 2958466.0;

}  // namespace

void PackCp56Time(std::span<std::uint8_t, kCp56Length> out, rtl::TDateTime dt) {
    if (!std::isfinite(dt) || dt < kMinDateTime || dt >= kMaxDateTime) dt = kCp56PackFallback;
    int year, month, day, hour, min, sec, msec;
    rtl::DecodeDateTime(dt, year, month, day, hour, min, sec, msec);
    const int ms = sec * 1000 + msec;
    out[0] = static_cast<std::uint8_t>(ms & 0xFF);
    out[1] = static_cast<std::uint8_t>(ms >> 8);
    out[2] = static_cast<std::uint8_t>(min);
    out[3] = static_cast<std::uint8_t>(hour);
    out[4] = static_cast<std::uint8_t>(day);
    out[5] = static_cast<std::uint8_t>(month);
    out[6] = static_cast<std::uint8_t>(year % 100);
}

TCp56Time PackCp56Time(rtl::TDateTime dt) {
    TCp56Time t{};
    PackCp56Time(t, dt);
    return t;
}

bool TryDecodeCp56Time(std::span<const std::uint8_t, kCp56Length> b, rtl::TDateTime& dt) {
    const int ms = b[0] | (b[1] << 8);
    rtl::TDateTime date = 0, time = 0;
    if (!rtl::TryEncodeDate(2000 + (b[6] & 0x7F), b[5] & 0x0F, b[4] & 0x1F, date) ||
        !rtl::TryEncodeTime(b[3] & 0x1F, b[2] & 0x3F, ms / 1000, ms % 1000, time))
        return false;
    dt = date + time;
    return true;
}

void UnpackCp56Time(std::span<const std::uint8_t, kCp56Length> bytes, rtl::TDateTime& dt) {
    if (!TryDecodeCp56Time(bytes, dt)) dt = kCp56UnpackFallback;
}

}  // namespace tarvik::iec

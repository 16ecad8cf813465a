// Seven-byte time tags (CP56Time2a) as this system packs and unpacks them:
//   0-1 seconds × 1000 + milliseconds, low byte first; 2 minutes (mask 0x3F); 3 hours (0x1F);
//   4 day of the month (0x1F); 5 month (0x0F); 6 year modulo 100 (0x7F, read as 2000 + year).
// Packing writes the plain numbers: no day of the week, no summer-time bit, no invalid bit.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/rtl/datetime.h"

namespace tarvik::iec {

constexpr std::size_t kCp56Length = 7;
using TCp56Time = std::array<std::uint8_t, kCp56Length>;

// A date-time that cannot be decoded into a calendar date packs as 3 April 1900 00:00 (94).
constexpr rtl::TDateTime kCp56PackFallback = 94;
// A time tag that gives no valid date or time unpacks as 1 January 1900 00:00 (2).
constexpr rtl::TDateTime kCp56UnpackFallback = 2;

TCp56Time PackCp56Time(rtl::TDateTime dt);
void PackCp56Time(std::span<std::uint8_t, kCp56Length> out, rtl::TDateTime dt);
void UnpackCp56Time(std::span<const std::uint8_t, kCp56Length> bytes, rtl::TDateTime& dt);
// The masked fields as a date-time; false when they are no valid date or time.
bool TryDecodeCp56Time(std::span<const std::uint8_t, kCp56Length> bytes, rtl::TDateTime& dt);

}  // namespace tarvik::iec

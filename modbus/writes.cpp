/*
 * Rounds a number, checks that it fits 32 bits and then packs it by format into one or two 16-bit
 * register values. Format 5 alone packs the unrounded number.
 */
#include "modbus/writes.h"

#include <bit>
#include <cmath>
#include <limits>

#include "platform/rtl/numbers.h"

namespace tarvik::modbus {

std::optional<std::vector<int>> EncodeWriteRegisters(std::int32_t format, std::int32_t wordOrder, double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);  // halves to the even neighbour
    const bool fitsInt32 = rounded >= std::numeric_limits<std::int32_t>::min() &&
                           rounded <= std::numeric_limits<std::int32_t>::max();
    // Checked before the cast, which is undefined for a value out of range. It applies to every
    // format, so 3e9 is refused even as a float.
    if (!fitsInt32) return std::nullopt;
    const auto v = static_cast<std::int32_t>(rounded);
    auto two = [wordOrder](std::uint32_t bits) {
        const int high = static_cast<int>(bits >> 16), low = static_cast<int>(bits & 0xFFFF);
        return wordOrder == 2 ? std::vector<int>{high, low} : std::vector<int>{low, high};
    };
    switch (format) {
        case 0:
            if (v < 0 || v > 0xFFFF) return std::nullopt;
            return std::vector<int>{v};
        case 1:
            // No range check here: the low 16 bits are kept, so 70000 becomes 4464.
            return std::vector<int>{static_cast<int>(static_cast<std::uint32_t>(v) & 0xFFFF)};
        case 2:
            // Subtracting as unsigned also works for -2147483648, whose negation would overflow a
            // signed int.
            return two(v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v));
        case 3:
            return two(static_cast<std::uint32_t>(v));
        case 4:
            if (v < -32768 || v > 32767) return std::nullopt;
            return std::vector<int>{v + 32768};
        case 5: {
            const float f = static_cast<float>(value);
            return two(std::bit_cast<std::uint32_t>(f));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace tarvik::modbus

#include "links/register_values.h"

#include <bit>

namespace tarvik::links {

double BitValue(std::int32_t kind, std::int32_t word, std::int32_t bit, std::int32_t invers) {
    double value = word;
    if (kind == 5) {
        const std::int32_t n = bit == 0 ? 1 : bit;
        if (n >= 1 && n <= 16) value = (word >> (16 - n)) & 1;
        if (value > 0) value = 1;
    } else if (invers == 2) {
        if (value == 1) value = 0;
        else if (value == 0) value = 1;
    }
    return value;
}

bool RegisterValue(std::int32_t type, std::int32_t wordOrder, std::int32_t first, std::int32_t second, double& value) {
    const auto a = static_cast<std::uint32_t>(first & 0xFFFF), b = static_cast<std::uint32_t>(second & 0xFFFF);
    const std::uint32_t both = wordOrder == 2 ? (a << 16) | b : (b << 16) | a;
    switch (type) {
        case 0: value = a; return true;
        case 1: value = static_cast<std::int16_t>(a); return true;
        case 2: value = both; return true;
        case 3: value = static_cast<std::int32_t>(both); return true;
        case 4: value = static_cast<double>(a) - 32768; return true;
        case 5: value = std::bit_cast<float>(both); return true;
        default: return false;
    }
}

}  // namespace tarvik::links

// Arithmetic of the 15-bit send and receive sequence numbers of IEC 60870-5-104.
#pragma once

#include <cstdint>

#include "iec/base/limits.h"

namespace tarvik::iec {

// a - b; a negative distance of more than kSeqBackLimit counts across the wrap (32768 is added),
// a smaller one stays negative.
constexpr std::int32_t SeqDistance(std::int32_t a, std::int32_t b) {
    std::int32_t d = a - b;
    if (d < -kSeqBackLimit) d += kSeqModulo;
    return d;
}

// n + 1, and 0 after 32767.
constexpr void SeqIncrement(std::int32_t& n) {
    n = n >= kSeqModulo - 1 || n < 0 ? 0 : n + 1;
}

}  // namespace tarvik::iec

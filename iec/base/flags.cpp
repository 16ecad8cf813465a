#include "iec/base/flags.h"

#include "platform/rtl/numbers.h"

namespace tarvik::iec {

std::string TFLAG::ToString() const {
    return "(" + rtl::IntToHex(static_cast<std::uint32_t>(fln), 4) + "h)";
}

bool TFLAG::Operation(TFlagOperation OpName, int bit) {
    const std::uint32_t mask = 1u << (bit & 31);
    auto word = static_cast<std::uint32_t>(fln);
    switch (OpName) {
        case TFlagOperation::FSet:
            fln = static_cast<std::int32_t>(word | mask);
            return false;
        case TFlagOperation::FClear:
            fln = static_cast<std::int32_t>(word & ~mask);
            return false;
        case TFlagOperation::FYes:
            return (word & mask) != 0;
        case TFlagOperation::FNo:
            return (word & mask) == 0;
        case TFlagOperation::FClearAll:
            fln = 0;
            return false;
    }
    return false;
}

}  // namespace tarvik::iec

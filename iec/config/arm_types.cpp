#include "iec/config/arm_types.h"

namespace tarvik::iec {

SignalType KpKeywordToSignalType(std::string_view keyword) {
    struct Word {
        std::string_view text;
        SignalType st;
    };
    static constexpr Word kWords[] = {
        {"SST", SignalType::stSST},     {"SS", SignalType::stSS},     {"KP", SignalType::stKP},
        {"TS", SignalType::stTS},       {"TIT", SignalType::stTIT},   {"TI", SignalType::stTIT},
        {"PER", SignalType::stPER},     {"TSRU", SignalType::stTSRU}, {"PBTPU", SignalType::stSystem},
        {"CHAN", SignalType::stSystem}, {"VER", SignalType::stVER},
    };
    for (const Word& w : kWords)
        if (w.text == keyword) return w.st;
    return SignalType::stErr;
}

std::string SignalTypeToKeyword(SignalType st) {
    switch (st) {
        case SignalType::stSST:
            return "SST";
        case SignalType::stSS:
            return "SS";
        case SignalType::stKP:
            return "KP";
        case SignalType::stTS:
            return "TS";
        case SignalType::stTIT:
            return "TIT";
        case SignalType::stTSRU:
            return "RU";
        case SignalType::stVER:
            return "VER";
        default:
            return "?????";
    }
}

std::string KpAddrKindText(KpTypeAddr kpta) {
    switch (kpta) {
        case KpTypeAddr::kpta_CPPS:
            return "IEC";
        case KpTypeAddr::kpta_KP:
            return "IECk";
        case KpTypeAddr::kpta_UDP:
            return "UDP";
        default:
            return "????";
    }
}

}  // namespace tarvik::iec

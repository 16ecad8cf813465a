// Flag words: a 32-bit word whose bits are set, cleared and tested by number, and the same
// operations on bare integers.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::iec {

enum class TFlagOperation { FSet, FClear, FYes, FNo, FClearAll };

class TFLAG {
  public:
    explicit TFLAG(std::int32_t Afln = 0) : fln(Afln) {}

    std::int32_t Flags() const { return fln; }
    void Reset() { fln = 0; }
    // "(001Ah)": the word as at least four upper-case hexadecimal digits, as the diagnostic pages
    // show flag words.
    std::string ToString() const;
    // The bit number counts modulo 32. FSet, FClear and FClearAll give false; FYes is true when
    // the bit is set, FNo when it is clear.
    bool Operation(TFlagOperation OpName, int bit);

  protected:
    std::int32_t fln;
};

// A flag word addressed by the members of its own bit enumeration (low 7 bits of the member).
template <typename TBit>
class TFlagOf : public TFLAG {
  public:
    using TFLAG::TFLAG;
    bool Op(TFlagOperation OpName, TBit Bitnum) { return Operation(OpName, static_cast<int>(Bitnum) & 0x7F); }
    bool Yes(TBit Bitnum) const { return (fln >> ((static_cast<int>(Bitnum) & 0x7F) & 31) & 1) != 0; }
};

inline bool FlagTest(std::uint32_t value, std::uint32_t mask) {
    return (value & mask) != 0;
}
inline bool FlagTestClear(std::uint32_t value, std::uint32_t mask) {
    return (value & mask) == 0;
}
inline void FlagSetBits(std::int32_t& word, std::uint32_t mask) {
    word = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) | mask);
}
inline void FlagClearBits(std::int32_t& word, std::uint32_t mask) {
    word = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) & ~mask);
}
inline void FlagBitSet(std::int32_t& word, std::uint32_t mask, int onoff) {
    if (onoff == 1)
        FlagSetBits(word, mask);
    else
        FlagClearBits(word, mask);
}
inline void FlagSetByteBits(std::uint8_t& byte, std::uint8_t mask) {
    byte = static_cast<std::uint8_t>(byte | mask);
}

}  // namespace tarvik::iec

/*
 * Turns the raw words of a group read into a tag's unscaled number. TagWords runs first, deciding
 * whether the read concerns the tag and copying out its words; once they are good, TagValue passes
 * them to RegisterValue for kinds 3 and 4, otherwise to BitValue. No state is kept between calls,
 * so the caller supplies the previous value.
 */
#include "links/register_values.h"

#include <algorithm>
#include <bit>

namespace tarvik::links {

double BitValue(std::int32_t kind, std::int32_t word, std::int32_t bit, std::int32_t invers) {
    double value = word;
    if (kind == 5) {
        const std::int32_t n = bit == 0 ? 1 : bit;
        // Bit 3 of 0x2000 is shifted right by 13, giving 1.
        if (n >= 1 && n <= 16) value = (word >> (16 - n)) & 1;
        if (value > 0) value = 1;
    } else if (invers == 2) {
        if (value == 1) value = 0;
        else if (value == 0) value = 1;
    }
    return value;
}

bool RegisterValue(std::int32_t type, std::int32_t wordOrder, std::int32_t first, std::int32_t second, double& value) {
    // The mask stops a negative word, such as -1, from spilling into the other half of both.
    const auto a = static_cast<std::uint32_t>(first & 0xFFFF), b = static_cast<std::uint32_t>(second & 0xFFFF);
    const std::uint32_t both = wordOrder == 2 ? (a << 16) | b : (b << 16) | a;
    switch (type) {
        case 0: value = a; return true;
        case 1: value = static_cast<std::int16_t>(a); return true;
        case 2: value = both; return true;
        case 3: value = static_cast<std::int32_t>(both); return true;
        // Converted to double first, as unsigned subtraction would wrap below 32768; word 0 gives
        // -32768.
        case 4: value = static_cast<double>(a) - 32768; return true;
        case 5: value = std::bit_cast<float>(both); return true;
        default: return false;
    }
}

TTagWords TagWords(const modbus::TREG_MB& group, const modbus::TTAG_REG& reg, const modbus::TGroupReadResult& read) {
    TTagWords w;
    const std::int32_t r = reg.Nomer_Regist, kind = group.Type_OF_REG;
    if (r < group.NachReg_Xxxx || r > group.NachReg_Xxxx + group.DlinaZaprosa_Xxxx) return w;
    w.in = true;
    const std::int32_t e = r - group.NachReg_Xxxx + 1;
    const bool twoWords = (kind == 3 || kind == 4) && IsTwoRegisterType(reg.Type_4xxx);
    // With start 1 and length 3, a two-register tag at register 2 has e = 2 and needs 3 words; an
    // answer of 2 leaves it in but not good.
    w.good = !read.Tekush_Alarm && e + (twoWords ? 1 : 0) <= std::min(read.Kol_REG, group.DlinaZaprosa_Xxxx);
    if (w.good) {
        w.first = read.REG_TO_OPC[static_cast<std::size_t>(e)];
        if (twoWords) w.second = read.REG_TO_OPC[static_cast<std::size_t>(e) + 1];
    }
    return w;
}

double TagValue(std::int32_t kind, const modbus::TTAG_REG& reg, const TTagWords& words, double previous) {
    if (kind == 3 || kind == 4) {
        double value = previous;
        return RegisterValue(reg.Type_4xxx, reg.Rasp_WORDS_r, words.first, words.second, value) ? value : previous;
    }
    return BitValue(kind, words.first, reg.Nomer_bita, reg.Invers);
}

}  // namespace tarvik::links

/*
 * Scrambles script text into hexadecimal digits and back. Encoding adds the first key and then
 * applies the second; decoding undoes them in reverse order, so both calls need the same pair of
 * keys.
 */
#include "core/project/project_script_text.h"

#include "platform/rtl/text.h"

namespace tarvik::core {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string Encode_script_text(std::int32_t key1, std::string_view commaText, std::uint16_t key2) {
    static const char kDigits[] = "0123456789ABCDEF";
    const std::u16string units = rtl::Utf8ToUtf16(commaText);
    std::string out;
    out.reserve(units.size() * 4);
    for (char16_t u : units) {
        // With key1 1 and key2 0x00FF, "A" (0x41) becomes 0x42, then 0xBD, written "00BD"; the
        // cast drops any carry above 16 bits.
        const std::uint16_t code = static_cast<std::uint16_t>(
            (static_cast<std::uint32_t>(u) + static_cast<std::uint32_t>(key1)) ^ key2);
        out += kDigits[(code >> 12) & 15];
        out += kDigits[(code >> 8) & 15];
        out += kDigits[(code >> 4) & 15];
        out += kDigits[code & 15];
    }
    return out;
}

std::optional<std::string> Decode_script_text(std::int32_t key1, std::string_view scrambled,
                                              std::uint16_t key2) {
    std::u16string units;
    units.reserve(scrambled.size() / 4);
    for (std::size_t i = 0; i + 4 <= scrambled.size(); i += 4) {
        std::uint32_t code = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int d = HexDigit(scrambled[i + k]);
            if (d < 0) return std::nullopt;
            code = code * 16 + static_cast<std::uint32_t>(d);
        }
        // The mask brings a difference below zero back into 16 bits, matching the carry dropped on
        // encoding.
        units += static_cast<char16_t>(((code ^ key2) - static_cast<std::uint32_t>(key1)) & 0xFFFF);
    }
    return rtl::Utf16ToUtf8(units);
}

}  // namespace tarvik::core

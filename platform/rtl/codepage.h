// The system's ANSI code page (Windows-1251 unless platform.ini or TARVIK_ANSI_CP says otherwise)
// and conversions between it and UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::rtl {

using TBytes = std::vector<std::uint8_t>;

// The iconv name of the ANSI code page: "CP1251" by default, or TARVIK_ANSI_CP when set.
// SetAnsiCodePage (e.g. from platform.ini) changes it for every thread; "" restores the default.
// A name iconv does not know is reported once on stderr and CP1251 is used instead.
std::string AnsiCodePage();
void SetAnsiCodePage(std::string_view iconvName);
bool AnsiIsUtf8();

// A character the code page lacks is written as "?"; nothing else of the text is lost. Invalid
// source bytes become "?" as well. With a UTF-8 code page the text is returned as it is. In
// ConvertEncoding an encoding iconv does not know leaves the text unchanged. Safe from any thread.
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// Between any two iconv encodings, with the same rule for characters the target lacks.
std::string ConvertEncoding(std::string_view text, const char* from, const char* to);

// Length in bytes of the well-formed UTF-8 sequence at text[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF, not cut short); 0 when none starts there.
// Inline: the JSON documents test every non-ASCII character of their texts with it.
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong form
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong form
        if (c == 0xF4) hi = 0x8F;  // up to U+10FFFF
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// The whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

TBytes ToBytes(std::string_view raw);
std::string FromBytes(const TBytes& bytes);

}  // namespace tarvik::rtl

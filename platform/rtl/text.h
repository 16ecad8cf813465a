// Character helpers for UTF-8 texts. Positions and lengths count UTF-16 code units, as the
// system counts characters; for Cyrillic and Latin texts this is one per letter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::rtl {

std::u16string Utf8ToUtf16(std::string_view text);  // invalid bytes become U+FFFD
std::string Utf16ToUtf8(std::u16string_view text);

// One character of a UTF-8 text at byte offset i (< text.size()): its code point and its length
// in bytes. An invalid byte decodes as U+FFFD of length 1, so nothing is ever skipped silently.
struct TUtf8Char {
    char32_t cp;
    int bytes;
};
TUtf8Char DecodeUtf8At(std::string_view text, std::size_t i);
void AppendUtf8(std::string& out, char32_t cp);  // cp must be a scalar value (no surrogate)

int Length(std::string_view text);  // UTF-16 code units
// 1-based, like the system's Copy: an index below 1 counts as 1, a count past the end is cut,
// a count below 1 gives "". Half of a surrogate pair cut at an edge becomes U+FFFD.
std::string Copy(std::string_view text, int index, int count);
// The text without that run; unchanged when the index is outside the text or the count below 1.
std::string Delete(std::string_view text, int index, int count);
// 1-based position of sub at or after offset; 0 when absent, sub is empty or offset is outside.
int Pos(std::string_view sub, std::string_view text, int offset = 1);

std::string Trim(std::string_view text);  // removes characters <= ' ' at both ends
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string UpperCase(std::string_view text);  // ASCII letters only
std::string LowerCase(std::string_view text);
// Latin (ASCII, Latin-1) and Cyrillic (U+0400..U+045F, "ґ") letters, including "ё"; no locale.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool AnsiSameText(std::string_view a, std::string_view b);

std::string StringReplace(std::string_view text, std::string_view from, std::string_view to, bool all = true,
                          bool ignoreCase = false);
// The prefix, then each byte as two upper-case hexadecimal digits and a blank: "01 A0 ".
std::string BytesToHex(std::span<const std::uint8_t> data, std::string_view prefix = {});

// The text as one line of a line-based file: every control character (C0, DEL and the C1
// range U+0080..U+009F) is written as an escape: \r, \n, \t, \x1B, \u0085. So a value with a
// line break can never start a line of its own. Other characters stay.
std::string OneLineText(std::string_view text);

// "a;;b" gives "a", "", "b"; an empty text gives no parts.
std::vector<std::string> SplitString(std::string_view text, char separator);

}  // namespace tarvik::rtl

// The system's ANSI code page (Windows-1251 unless platform.ini or TARVIK_ANSI_CP says otherwise)
// and conversions between it and UTF-8.
#pragma once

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

TBytes ToBytes(std::string_view raw);
std::string FromBytes(const TBytes& bytes);

}  // namespace tarvik::rtl

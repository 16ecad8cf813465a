// Scrambled form of the Pascal Script texts in the project file: each UTF-16 code unit of the
// script's comma text, plus the first key modulo 65536, exclusive-or the second key, as four
// upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::core {

std::string Encode_script_text(std::int32_t key1, std::string_view commaText, std::uint16_t key2);

// The comma text, or nothing when a group of four characters is not a hexadecimal number.
// Characters after the last complete group are ignored.
std::optional<std::string> Decode_script_text(std::int32_t key1, std::string_view scrambled,
                                              std::uint16_t key2);

}  // namespace tarvik::core

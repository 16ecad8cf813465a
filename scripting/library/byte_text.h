// Byte texts of the script library: a script text in which each character stands for one byte.
// Going out, the low byte of each character's UTF-16 code is the byte; coming in, each byte
// becomes the character of the same code (0 to 255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::scripting::library {

std::vector<std::uint8_t> BytesOfText(const std::string& text);
std::string TextOfBytes(const std::uint8_t* data, std::size_t size);
inline std::string TextOfBytes(const std::vector<std::uint8_t>& bytes) { return TextOfBytes(bytes.data(), bytes.size()); }

}  // namespace tarvik::scripting::library

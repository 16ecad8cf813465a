// Splitting a text into its lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::rtl {

// Splits a text at CR LF, LF or CR ends into lines (a last line end adds no empty line).
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace tarvik::rtl

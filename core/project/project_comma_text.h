// Comma text: a list of lines held as one line of the project file. Items are separated by
// commas; an item holding a character up to code 32, a comma or a double quote is quoted, with
// inner quotes doubled. Reading splits at commas and, outside quotes, at characters up to 32.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::core {

std::string ToCommaText(const std::vector<std::string>& lines);
std::vector<std::string> FromCommaText(std::string_view text);

}  // namespace tarvik::core

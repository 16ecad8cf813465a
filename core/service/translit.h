// Transliteration of Cyrillic names into Latin identifiers (the English names of tag groups).
#pragma once

#include <string>
#include <string_view>

namespace tarvik::core {

// Every character maps to exactly one character, so the result is as long as the text (in
// UTF-16 code units): Cyrillic letters become Latin ones of the same case, "№" becomes "N",
// punctuation, blanks and control characters become "_" (a point only when keepPoints is
// false), and a leading digit becomes "n". "Насос №1" gives "Nasos_N1".
std::string Transliterate_rus_lat(std::string_view text, bool keepPoints);

}  // namespace tarvik::core

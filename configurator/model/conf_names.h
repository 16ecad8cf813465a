// Name rules of the configurator: the Latin form of tag and connector names, the state-suffix
// rule of tag names and the parenthesis rule of descriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvik::conf {

// The server's transliteration (core's Transliterate_rus_lat) with the configurator's three
// additions: "\", "|" and "/" become "_" as well.
std::string Translit(std::string_view text, bool keepDots);

// The source of the number that Fix_state_suffix appends (0..59999); tests replace it.
using TSuffixNumber = std::function<std::int32_t()>;
void SetSuffixNumberSource(TSuffixNumber source);  // empty: the random default

// A name whose first "_on" ends it (and does not start it) gets a number 0..59999 appended; then
// the same test with "_off" on the result. Names ending in those suffixes mark state elements of
// mimics, so a tag may not carry them.
std::string Fix_state_suffix(const std::string& name);

// Every "(" and ")" becomes "_".
std::string Replace_parentheses(std::string text);

}  // namespace tarvik::conf

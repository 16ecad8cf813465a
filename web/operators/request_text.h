// Readers of request texts shared by the operators' web server and the scripts: one parameter of
// name=value pairs joined by "&", and the "rh[]=" items of a form text. No percent-decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::web {

// The most "rh[]=" items a form text gives.
constexpr std::size_t kPhpArrayMaxItems = 101;

// The value of the first pair whose whole name is `name` (everything after its first "=" up to
// the next "&", empty when nothing follows); `defaultResult` when no pair bears that name.
std::string GetParamVal(std::string_view text, std::string_view name, std::string_view defaultResult);

// The "rh[]=" items in order: each item is what lies between its marker and the next, leaving
// out each "&"; the last item ends at its first "&". At most kPhpArrayMaxItems; an empty last
// item is dropped.
std::vector<std::string> ParsePhpArray(std::string_view text);
std::int64_t GetCountOfPHPArray(std::string_view text);
// The item numbered from 1; empty text outside 1..count.
std::string GetItemOfPHPArray(std::string_view text, std::int64_t itemNumber);

}  // namespace tarvik::web

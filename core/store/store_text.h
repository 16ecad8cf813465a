// Text helpers of the tag store.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

// x, or the current time when x is below 1 (no date).
rtl::TDateTime DateTimeOrNow(rtl::TDateTime x);
// Removes everything from the 1-based character position `index` on, when the text has at
// least `index` characters; otherwise the text is returned unchanged.
std::string CutStrFromIndex(std::string_view text, int index);
// Doubles every backslash unless `keep` is true.
std::string EscapeBackslashes(std::string_view text, bool keep);
// Removes every double quote, asterisk and backtick.
std::string StripQuotesStarsBackticks(std::string_view text);
// Collapses runs of blanks to one, then drops one blank at each end (texts longer than one
// character only).
std::string SqueezeBlanks(std::string_view text);
// Replaces the characters that names may not carry by "_"; the full stop too unless keepPoint.
std::string ReplaceBadCharsInName(std::string_view text, bool keepPoint);

}  // namespace tarvik::core

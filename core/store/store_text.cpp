/*
 * Cleans, cuts and escapes text for the store; the helpers share no state and return new strings,
 * so the caller's text stays as it was.
 */
#include "core/store/store_text.h"

#include <exception>

#include "platform/rtl/text.h"

namespace tarvik::core {

rtl::TDateTime DateTimeOrNow(rtl::TDateTime x) { return x < 1 ? rtl::Now() : x; }

std::string CutStrFromIndex(std::string_view text, int index) {
  // With "abcdef" and 4, characters 1..3 remain, "abc"; index 0 or a text that is too short falls
  // through to the unchanged copy.
  if (index >= 1 && rtl::Length(text) >= index) return rtl::Copy(text, 1, index - 1);
  return std::string(text);
}

std::string EscapeBackslashes(std::string_view text, bool keep) {
  if (keep) return std::string(text);
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    result += c;
    if (c == '\\') result += '\\';
  }
  return result;
}

std::string StripQuotesStarsBackticks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '"' && c != '*' && c != '`') result += c;
  }
  return result;
}

std::string SqueezeBlanks(std::string_view text) {
  try {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
      if (c == ' ' && !result.empty() && result.back() == ' ') continue;
      result += c;
    }
    // A lone blank stays: "  " has become " " by now, size 1, while "  a  b  " has become " a b "
    // and loses both ends.
    if (result.size() > 1) {
      if (result.front() == ' ') result.erase(0, 1);
      if (!result.empty() && result.back() == ' ') result.pop_back();
    }
    return result;
  } catch (const std::exception&) {
    return "Convert Error";
  }
}

std::string ReplaceBadCharsInName(std::string_view text, bool keepPoint) {
  static constexpr std::string_view kBad = "!@#$^*=+,<>?:;'\"`";
  std::string result(text);
  for (char& c : result) {
    // Works byte by byte; UTF-8 letters outside ASCII have no byte that matches, so they pass
    // whole.
    if (kBad.find(c) != std::string_view::npos || (c == '.' && !keepPoint)) c = '_';
  }
  return result;
}

}  // namespace tarvik::core

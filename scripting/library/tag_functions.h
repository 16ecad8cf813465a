// The tag functions of the script library that the operators' web server does not share: reads
// by name through the formulas' tag lookup, the last good value, and the writes through the
// source path. Invalid numbers and unknown names give empty text, 0 or no action.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::scripting::library {

// The lookup's value text ("NULL" for a bad value); empty text for a name no tag bears.
std::string GetStrValue(const std::string& name);
double GetFloatValue(const std::string& name);
std::int32_t GetQualityOfTag(const std::string& name);
// The value text cut to two decimals, or the last good value's when the text is bad or empty.
std::string GetLastGoodValueStrOfTagByNumber(std::int32_t nom_tag);
// Internal tags only: the value with quality 192 and the time now.
void SetNewValue(const std::string& name, double value);
// The same on a tag of any source kind: the Lua host's SetNewValue.
void SetNewValueToAnyTag(const std::string& name, double value);
// The same by number; a failure of the source path is logged to `logFile` (the Pascal Script
// host's is log_script_ro.txt).
void SetNewValueByNumber(std::int64_t number, double value, const std::string& logFile = "log_script.txt");
// The value text "??" with quality 0, on a tag of any source kind.
void SetBadQualityToValue(const std::string& name);
void SetBadQualityToValueByNumber(std::int64_t number);

}  // namespace tarvik::scripting::library

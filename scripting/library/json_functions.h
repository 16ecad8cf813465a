// The JSON member readers of the scripts: a member of a JSON object as text, integer, Boolean or
// number. A missing member, a text that is not JSON or a document that is not an object gives
// empty text, 0 or false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::scripting::library {

std::string GetFromJSONValueString(std::string_view jsonText, const std::string& property);
std::int64_t GetFromJSONValueInteger(std::string_view jsonText, const std::string& property);
bool GetFromJSONValueBoolean(std::string_view jsonText, const std::string& property);
double GetFromJSONValueDouble(std::string_view jsonText, const std::string& property);

}  // namespace tarvik::scripting::library

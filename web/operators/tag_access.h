// Reads of tags by name and the writes of values into tags that scripts use. Writes go through
// the source path, so a value written here is handled like a value a device delivered.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::core {
struct Tx2;
}

namespace tarvik::web {

// A tag's display name and unit as one copy. Settings requests and start-all write them while
// documents are built on connection threads, under the tag's value mutex; this copies under it.
struct TTagTexts {
    std::string Rus_name;
    std::string unit_of_measure;
};
TTagTexts GetTagTexts(const core::Tx2& tag);
// The display name, or the tag's own name when it has none.
std::string GetDisplayName(const core::Tx2& tag);

// The tag's value text ("True"/"False" as "1"/"0", "??", "???" and "" as "NULL"); empty for a
// name that no tag bears.
std::string GetStrValue(const std::string& str1);
// That text as a number; 0 when it is not one.
double GetFloatValue(const std::string& name);
std::int32_t GetQualityOfTag(const std::string& name);
// The value text cut to two decimals, or the last good value's when the text is empty or bad;
// empty text for a number that names no tag.
std::string GetLastGoodValueStrOfTagByNumber(std::int32_t nom_tag);

// Writes of a number into an internal tag (any other tag is left alone) through the source path,
// under the tag's own name. A failure of the write by number is logged to "log_script.txt".
void SetNewValue(const std::string& name, double NewValue);
void SetNewValueByNumber(std::int32_t Number, double NewValue);
// Gives the tag the text "??" and quality 0, whatever its source.
void SetBadQualityToValue(const std::string& name);
void SetBadQualityToValueByNumber(std::int32_t Number);

}  // namespace tarvik::web

// Tag and group reads shared by the script library and the operators' web server, the decimal
// cut of value texts, JSON texts, and the one-line JSON lists of groups and of a group's tags.
// Reads take no tag lock but the short value mutex; numbers outside their range give empty text
// or 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::web {

// --- Value texts

// The text with its fraction cut (not rounded) to at most `decimals` characters after the
// separator (the first "." or, without one, the first ","); the first "," becomes ".". An
// exponent after the fraction is kept: "1.2345E-5" gives "1.23E-5". Texts without a separator
// come back unchanged.
std::string CutToDecimals(std::string_view text, int decimals);
// The value documents' form: the same cut, the separator kept.
std::string Web_cut_decimals(std::string_view text, int decimals);
// Web_cut_decimals without a copy where it can: a view into `text`, or into `buffer` when an
// exponent follows the cut fraction.
std::string_view WebCutDecimalsView(std::string_view text, int decimals, std::string& buffer);

// --- JSON texts

// A JSON string literal of the text (quotes included); invalid UTF-8 becomes U+FFFD.
// kAscii writes ASCII only, whatever code page the document is sent in: everything past ASCII
// as \uXXXX, and "<", ">", "&" too, so a document that a browser shows as HTML holds no markup.
enum class TJsonChars { kUtf8, kAscii };
std::string JsonText(std::string_view text, TJsonChars chars = TJsonChars::kUtf8);
void AppendJsonText(std::string& out, std::string_view text);
// True when the text between quotes is its own JSON string: well-formed UTF-8 without quotes,
// backslashes and control characters.
bool IsPlainJsonText(std::string_view text);
// True when the text is a JSON number literal as it stands ("-0.5", "12", "1E5"; not "007",
// "1,5", "+1", " 1").
bool IsJsonNumber(std::string_view text);

// --- Tags by number (nom_tag 1..tag count)
std::int32_t GetAllTagsCount();
// The display name, or the tag name when the display name is empty.
std::string GetNameTagByNumberRus(std::int32_t nom_tag);
std::string GetNameTagByNumberEN(std::int32_t nom_tag);
// First tag whose name equals `name` exactly; 0 for an empty name or when none.
std::int32_t GetNumberTagByNameEN(std::string_view name);
// 1 for a discrete tag, else 0.
std::int32_t GetTypeTagByNumber(std::int32_t nom_tag);
std::int32_t GetQualityOfTagByNumber(std::int32_t nom_tag);
double GetValueFloatOfTagByNumber(std::int32_t nom_tag);
// "NULL" when the value text holds a "?", else the text cut to two decimals.
std::string GetValueStrOfTagByNumber(std::int32_t nom_tag);
// The text cut to two decimals; DefaultValue when it is empty or holds a "?".
std::string GetValueStrOfTagByNumberDef(std::int32_t nom_tag, const std::string& DefaultValue);
std::string GetUnitOfMeasureTagByNumber(std::int32_t nom_tag);

// --- Groups (number_group 1..group count, member 1..the group's member count)
std::int32_t GetGroupsCount();
std::string GetNameGroupRUS(std::int32_t number_group);
std::string GetNameGroupEN(std::int32_t number_group);
std::int32_t GetTagsCountInGroup(std::int32_t number_group);
std::int32_t GetNumberTagInGroup(std::int32_t number_group, std::int32_t nom_tag_in_group);
std::string GetNameTagRUSInGroup(std::int32_t number_group, std::int32_t number_tag_in_group);
std::string GetNameTagENInGroup(std::int32_t number_group, std::int32_t number_tag_in_group);
// Lowest group number whose display name (identifier) equals the text exactly; 0 when none.
std::int32_t GroupNumberByRusName(std::string_view name);
std::int32_t GroupNumberByEngName(std::string_view name);

// [{"name": "<identifier>","rusname": "<display name>"},...] on one line; "[]" without groups.
std::string GroupsListToJson();
// Tag filter of GroupTagsListToJson.
enum TGroupTagFilter : int { kAllTags = 0, kAnalogTags = 1, kDiscreteTags = 2 };
// The group's tags as [{"name": "<perem>","rusname": "<clean display name>"},...] on one line;
// "[]" for an invalid group number.
std::string GroupTagsListToJson(std::int32_t number_group, int filter);

// --- The group functions under the names scripts call them by
inline std::int32_t FindNumberGroupByNameRus(const std::string& name_group) {
    return GroupNumberByRusName(name_group);
}
inline std::int32_t FindNumberGroupbyNameEng(const std::string& name_group) {
    return GroupNumberByEngName(name_group);
}
inline std::string GetListGroupsJSON() {
    return GroupsListToJson();
}
inline std::string GetListTagsNamesInGroupsJSONbyNumberAllTypes(std::int32_t number_group) {
    return GroupTagsListToJson(number_group, kAllTags);
}
inline std::string GetListTagsNamesInGroupsJSONbyNumberAnalog(std::int32_t number_group) {
    return GroupTagsListToJson(number_group, kAnalogTags);
}
inline std::string GetListTagsNamesInGroupsJSONbyNumberDiskret(std::int32_t number_group) {
    return GroupTagsListToJson(number_group, kDiscreteTags);
}

}  // namespace tarvik::web

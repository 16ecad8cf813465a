// Tag and group reads shared by the script library and the operators' web server, and the two
// one-line JSON lists of groups and of a group's tags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::web {

// The text with its fraction cut (not rounded) to at most `decimals` digits; the first "," is
// replaced by ".". Texts without a separator come back unchanged.
std::string CutToDecimals(std::string_view text, int decimals);
// The value documents' form: the fraction cut to at most `decimals` digits, the separator kept.
std::string Web_cut_decimals(std::string_view text, int decimals);

// A JSON string literal of the text (quotes included); invalid UTF-8 becomes U+FFFD.
std::string JsonText(std::string_view text);

// --- Tags by number (an invalid number gives empty text or 0).
std::int32_t GetAllTagsCount();
std::string GetNameTagByNumberRus(std::int32_t n);
std::string GetNameTagByNumberEN(std::int32_t n);
std::int32_t GetNumberTagByNameEN(std::string_view name);
std::int32_t GetTypeTagByNumber(std::int32_t n);
std::int32_t GetQualityOfTagByNumber(std::int32_t n);
double GetValueFloatOfTagByNumber(std::int32_t n);
std::string GetValueStrOfTagByNumber(std::int32_t n);
std::string GetValueStrOfTagByNumberDef(std::int32_t n, const std::string& DefaultValue);
std::string GetUnitOfMeasureTagByNumber(std::int32_t n);

// --- Groups (g a group number, k a member number; invalid ones give empty text or 0).
std::int32_t GetGroupsCount();
std::string GetNameGroupRUS(std::int32_t g);
std::string GetNameGroupEN(std::int32_t g);
std::int32_t GetTagsCountInGroup(std::int32_t g);
std::int32_t GetNumberTagInGroup(std::int32_t g, std::int32_t k);
std::string GetNameTagRUSInGroup(std::int32_t g, std::int32_t k);
std::string GetNameTagENInGroup(std::int32_t g, std::int32_t k);
// Lowest group number whose display name (identifier) equals the text exactly; 0 when none.
std::int32_t GroupNumberByRusName(std::string_view name);
std::int32_t GroupNumberByEngName(std::string_view name);

// [{"name": "<identifier>","rusname": "<display name>"},...] on one line; "[]" without groups.
std::string GroupsListToJson();
// Tag filter of GroupTagsListToJson.
enum TGroupTagFilter : int { kAllTags = 0, kAnalogTags = 1, kDiscreteTags = 2 };
// The group's tags as [{"name": "<perem>","rusname": "<clean display name>"},...] on one line;
// "[]" for an invalid group number.
std::string GroupTagsListToJson(std::int32_t g, int filter);

}  // namespace tarvik::web

#include "web/operators/tag_functions.h"

#include <nlohmann/json.hpp>

#include "core/store.h"
#include "core/store_text.h"

namespace tarvik::web {

using core::Store;

namespace {

// Position of the decimal separator: the first "." or, without one, the first ",".
std::string::size_type SeparatorPos(std::string_view text) {
    const auto dot = text.find('.');
    return dot != std::string_view::npos ? dot : text.find(',');
}

std::string Cut(std::string_view text, int decimals) {
    const auto p = SeparatorPos(text);
    if (p == std::string_view::npos) return std::string(text);
    if (text.size() - p - 1 > static_cast<std::size_t>(decimals))
        return std::string(text.substr(0, p + 1 + decimals));
    return std::string(text);
}

const core::Tx2* Tag(std::int32_t n) {
    return Store().TagAt(n);
}

const core::TTx_groups* Group(std::int32_t g) {
    if (g < 1 || g > Store().Group_count || g >= static_cast<std::int32_t>(Store().Groups.size()))
        return nullptr;
    return &Store().Groups[g];
}

std::int32_t Member(const core::TTx_groups& group, std::int32_t k) {
    if (k < 1 || k > group.Kol_tags_in_group ||
        k >= static_cast<std::int32_t>(group.Numbers_tags_in_group.size()))
        return 0;
    return group.Numbers_tags_in_group[k];
}

std::string DisplayName(const core::Tx2& tag) {
    return tag.Rus_name.empty() ? tag.perem : tag.Rus_name;
}

}  // namespace

std::string CutToDecimals(std::string_view text, int decimals) {
    std::string result = Cut(text, decimals);
    const auto comma = result.find(',');
    if (comma != std::string::npos) result[comma] = '.';
    return result;
}

std::string Web_cut_decimals(std::string_view text, int decimals) {
    return Cut(text, decimals);
}

std::string JsonText(std::string_view text) {
    // Plain ASCII texts need no escaping; the rest goes through the JSON library.
    bool plain = true;
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    if (plain) {
        std::string out;
        out.reserve(text.size() + 2);
        out += '"';
        out += text;
        out += '"';
        return out;
    }
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int32_t GetAllTagsCount() {
    return Store().Total;
}

std::string GetNameTagByNumberRus(std::int32_t n) {
    const auto* tag = Tag(n);
    return tag ? DisplayName(*tag) : std::string();
}

std::string GetNameTagByNumberEN(std::int32_t n) {
    const auto* tag = Tag(n);
    return tag ? tag->perem : std::string();
}

std::int32_t GetNumberTagByNameEN(std::string_view name) {
    return name.empty() ? 0 : core::FindTagNomer(name);
}

std::int32_t GetTypeTagByNumber(std::int32_t n) {
    const auto* tag = Tag(n);
    return tag && tag->diskr_perem ? 1 : 0;
}

std::int32_t GetQualityOfTagByNumber(std::int32_t n) {
    const auto* tag = Tag(n);
    return tag ? tag->GetValue().Quality : 0;
}

double GetValueFloatOfTagByNumber(std::int32_t n) {
    const auto* tag = Tag(n);
    return tag ? tag->GetValue().AsFloat : 0.0;
}

std::string GetValueStrOfTagByNumber(std::int32_t n) {
    const auto* tag = Tag(n);
    if (!tag) return {};
    const std::string text = tag->GetText();
    return text.find('?') != std::string::npos ? "NULL" : CutToDecimals(text, 2);
}

std::string GetValueStrOfTagByNumberDef(std::int32_t n, const std::string& DefaultValue) {
    const auto* tag = Tag(n);
    if (!tag) return DefaultValue;
    const std::string text = tag->GetText();
    return text.empty() || text.find('?') != std::string::npos ? DefaultValue : CutToDecimals(text, 2);
}

std::string GetUnitOfMeasureTagByNumber(std::int32_t n) {
    const auto* tag = Tag(n);
    return tag ? tag->unit_of_measure : std::string();
}

std::int32_t GetGroupsCount() {
    return Store().Group_count;
}

std::string GetNameGroupRUS(std::int32_t g) {
    const auto* group = Group(g);
    return group ? group->Name_gr_RUS : std::string();
}

std::string GetNameGroupEN(std::int32_t g) {
    const auto* group = Group(g);
    return group ? group->Name_gr_En : std::string();
}

std::int32_t GetTagsCountInGroup(std::int32_t g) {
    const auto* group = Group(g);
    return group ? group->Kol_tags_in_group : 0;
}

std::int32_t GetNumberTagInGroup(std::int32_t g, std::int32_t k) {
    const auto* group = Group(g);
    return group ? Member(*group, k) : 0;
}

std::string GetNameTagRUSInGroup(std::int32_t g, std::int32_t k) {
    return GetNameTagByNumberRus(GetNumberTagInGroup(g, k));
}

std::string GetNameTagENInGroup(std::int32_t g, std::int32_t k) {
    return GetNameTagByNumberEN(GetNumberTagInGroup(g, k));
}

std::int32_t GroupNumberByRusName(std::string_view name) {
    for (std::int32_t g = 1; g <= Store().Group_count; ++g)
        if (const auto* group = Group(g); group && group->Name_gr_RUS == name) return g;
    return 0;
}

std::int32_t GroupNumberByEngName(std::string_view name) {
    for (std::int32_t g = 1; g <= Store().Group_count; ++g)
        if (const auto* group = Group(g); group && group->Name_gr_En == name) return g;
    return 0;
}

std::string GroupsListToJson() {
    std::string out = "[";
    for (std::int32_t g = 1; g <= Store().Group_count; ++g) {
        const auto* group = Group(g);
        if (!group) continue;
        if (out.size() > 1) out += ',';
        out += "{\"name\": " + JsonText(group->Name_gr_En) + ",\"rusname\": " + JsonText(group->Name_gr_RUS) +
               "}";
    }
    return out + "]";
}

std::string GroupTagsListToJson(std::int32_t g, int filter) {
    const auto* group = Group(g);
    if (!group) return "[]";
    std::string out = "[";
    for (std::int32_t k = 1; k <= group->Kol_tags_in_group; ++k) {
        const auto* tag = Tag(Member(*group, k));
        if (!tag) continue;
        if ((filter == kAnalogTags && tag->diskr_perem) || (filter == kDiscreteTags && !tag->diskr_perem))
            continue;
        const std::string rus =
            tag->Rus_name.empty() ? tag->perem : core::ReplaceBadCharsInName(tag->Rus_name, false);
        if (out.size() > 1) out += ',';
        out += "{\"name\": " + JsonText(tag->perem.str()) + ",\"rusname\": " + JsonText(rus) + "}";
    }
    return out + "]";
}

}  // namespace tarvik::web

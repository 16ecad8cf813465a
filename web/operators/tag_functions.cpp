#include "web/operators/tag_functions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/service/tag_groups.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "platform/rtl/codepage.h"
#include "web/operators/tag_access.h"

namespace tarvik::web {

using core::Store;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Position of the decimal separator: the first "." or, without one, the first ",".
std::string_view::size_type SeparatorPos(std::string_view text) {
    const auto dot = text.find('.');
    return dot != std::string_view::npos ? dot : text.find(',');
}

// Bytes of the first `count` characters (UTF-16 code units, as the system counts) of the text;
// the whole text when it has no more. A character that would pass the count is not taken.
std::size_t BytesOfCharacters(std::string_view text, int count) {
    std::size_t i = 0;
    int units = 0;
    while (i < text.size() && units < count && static_cast<unsigned char>(text[i]) < 0x80) ++i, ++units;
    while (i < text.size()) {
        const std::size_t len = std::max<std::size_t>(1, rtl::Utf8SequenceAt(text, i));
        const int charUnits = len == 4 ? 2 : 1;
        if (units + charUnits > count) break;
        units += charUnits;
        i += len;
    }
    return i;
}

// True when none of the 8 bytes at p is a control character, quote, backslash or non-ASCII byte
// (tests on all bytes of a word at once).
bool PlainAsciiWord(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    const auto below = [&](std::uint64_t x, std::uint64_t n) { return (x - n * kOnes) & ~x & kHigh; };
    return ((v & kHigh) | below(v, 0x20) | below(v ^ ('"' * kOnes), 1) | below(v ^ ('\\' * kOnes), 1)) == 0;
}

// "e", "E" with an optional sign and at least one digit, to the end of the text.
bool IsExponent(std::string_view text) {
    if (text.empty() || (text[0] != 'e' && text[0] != 'E')) return false;
    std::size_t i = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (!IsDigit(text[i])) return false;
    return true;
}

// The cut of a value text: the text up to the last kept fraction character, and the exponent
// that follows the fraction (empty when there is none or nothing is cut).
struct TCut {
    std::string_view head;
    std::string_view exponent;
};

TCut CutParts(std::string_view text, int decimals) {
    const auto p = SeparatorPos(text);
    if (p == std::string_view::npos) return {text, {}};
    std::string_view fraction = text.substr(p + 1);
    std::string_view exponent;
    std::size_t digits = 0;
    while (digits < fraction.size() && IsDigit(fraction[digits])) ++digits;
    if (digits < fraction.size() && IsExponent(fraction.substr(digits))) {
        exponent = fraction.substr(digits);
        fraction = fraction.substr(0, digits);
    }
    const std::size_t kept = BytesOfCharacters(fraction, decimals);
    if (kept >= fraction.size()) return {text, {}};
    return {text.substr(0, p + 1 + kept), exponent};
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

// {"name": "<name>","rusname": "<rusname>"}
void AppendNamePair(std::string& out, std::string_view name, std::string_view rusname) {
    out += "{\"name\": ";
    AppendJsonText(out, name);
    out += ",\"rusname\": ";
    AppendJsonText(out, rusname);
    out += '}';
}

}  // namespace

std::string CutToDecimals(std::string_view text, int decimals) {
    std::string result = Web_cut_decimals(text, decimals);
    const auto comma = result.find(',');
    if (comma != std::string::npos) result[comma] = '.';
    return result;
}

std::string Web_cut_decimals(std::string_view text, int decimals) {
    std::string buffer;
    return std::string(WebCutDecimalsView(text, decimals, buffer));
}

std::string_view WebCutDecimalsView(std::string_view text, int decimals, std::string& buffer) {
    const TCut cut = CutParts(text, decimals);
    if (cut.exponent.empty()) return cut.head;
    buffer.assign(cut.head);
    buffer += cut.exponent;
    return buffer;
}

bool IsPlainJsonText(std::string_view text) {
    // Bytes that end a run of plain ASCII: control characters, quote, backslash, non-ASCII.
    static constexpr auto kStop = [] {
        std::array<bool, 256> stop{};
        for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
        return stop;
    }();
    std::size_t i = 0;
    while (true) {
        while (i + 8 <= text.size() && PlainAsciiWord(text.data() + i)) i += 8;
        while (i < text.size() && !kStop[static_cast<unsigned char>(text[i])]) ++i;
        if (i == text.size()) return true;
        const std::size_t len =
            static_cast<unsigned char>(text[i]) >= 0x80 ? rtl::Utf8SequenceAt(text, i) : 0;
        if (len == 0) return false;
        i += len;
    }
}

void AppendJsonText(std::string& out, std::string_view text) {
    if (IsPlainJsonText(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonText(std::string_view text, TJsonChars chars) {
    std::string out;
    out.reserve(text.size() + 2);
    if (chars == TJsonChars::kUtf8) {
        AppendJsonText(out, text);
        return out;
    }
    // No escape sequence holds these three, so they are replaced in the finished literal.
    for (const char c :
         nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

bool IsJsonNumber(std::string_view text) {
    std::size_t i = 0;
    const auto digitsFrom = [&] {
        const std::size_t start = i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digitsFrom()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digitsFrom()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digitsFrom()) return false;
    }
    return i == text.size();
}

std::int32_t GetAllTagsCount() {
    return Store().Total;
}

std::string GetNameTagByNumberRus(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    return tag ? GetDisplayName(*tag) : std::string();
}

std::string GetNameTagByNumberEN(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    return tag ? tag->perem.str() : std::string();
}

std::int32_t GetNumberTagByNameEN(std::string_view name) {
    return name.empty() ? 0 : core::FindTagNomer(name);
}

std::int32_t GetTypeTagByNumber(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    return tag && tag->diskr_perem ? 1 : 0;
}

std::int32_t GetQualityOfTagByNumber(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    return tag ? tag->ReadValue([](const core::Tx2& t) { return t.Quality; }) : 0;
}

double GetValueFloatOfTagByNumber(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    return tag ? tag->ReadValue([](const core::Tx2& t) { return t.AsFloat; }) : 0.0;
}

std::string GetValueStrOfTagByNumber(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    if (!tag) return {};
    const std::string text = tag->GetText();
    return text.find('?') != std::string::npos ? "NULL" : CutToDecimals(text, 2);
}

std::string GetValueStrOfTagByNumberDef(std::int32_t nom_tag, const std::string& DefaultValue) {
    const auto* tag = Tag(nom_tag);
    if (!tag) return {};
    const std::string text = tag->GetText();
    return text.empty() || text.find('?') != std::string::npos ? DefaultValue : CutToDecimals(text, 2);
}

std::string GetUnitOfMeasureTagByNumber(std::int32_t nom_tag) {
    const auto* tag = Tag(nom_tag);
    return tag ? GetTagTexts(*tag).unit_of_measure : std::string();
}

std::int32_t GetGroupsCount() {
    return Store().Group_count;
}

std::string GetNameGroupRUS(std::int32_t number_group) {
    const auto* group = Group(number_group);
    return group ? group->Name_gr_RUS : std::string();
}

std::string GetNameGroupEN(std::int32_t number_group) {
    const auto* group = Group(number_group);
    return group ? group->Name_gr_En : std::string();
}

std::int32_t GetTagsCountInGroup(std::int32_t number_group) {
    const auto* group = Group(number_group);
    return group ? group->Kol_tags_in_group : 0;
}

std::int32_t GetNumberTagInGroup(std::int32_t number_group, std::int32_t nom_tag_in_group) {
    const auto* group = Group(number_group);
    return group ? Member(*group, nom_tag_in_group) : 0;
}

std::string GetNameTagRUSInGroup(std::int32_t number_group, std::int32_t number_tag_in_group) {
    return GetNameTagByNumberRus(GetNumberTagInGroup(number_group, number_tag_in_group));
}

std::string GetNameTagENInGroup(std::int32_t number_group, std::int32_t number_tag_in_group) {
    return GetNameTagByNumberEN(GetNumberTagInGroup(number_group, number_tag_in_group));
}

std::int32_t GroupNumberByRusName(std::string_view name) {
    return core::FindGroupByRusName(name);
}

std::int32_t GroupNumberByEngName(std::string_view name) {
    return core::FindGroupByEngName(name);
}

std::string GroupsListToJson() {
    std::string out = "[";
    for (std::int32_t g = 1; g <= Store().Group_count; ++g) {
        const auto* group = Group(g);
        if (!group) continue;
        if (out.size() > 1) out += ',';
        AppendNamePair(out, group->Name_gr_En, group->Name_gr_RUS);
    }
    out += ']';
    return out;
}

std::string GroupTagsListToJson(std::int32_t number_group, int filter) {
    const auto* group = Group(number_group);
    if (!group) return "[]";
    std::string out = "[";
    for (std::int32_t k = 1; k <= group->Kol_tags_in_group; ++k) {
        const auto* tag = Tag(Member(*group, k));  // tag numbers outside 1..tag count are skipped
        if (!tag) continue;
        if ((filter == kAnalogTags && tag->diskr_perem) || (filter == kDiscreteTags && !tag->diskr_perem))
            continue;
        if (out.size() > 1) out += ',';
        const std::string rusName = GetTagTexts(*tag).Rus_name;
        AppendNamePair(out, tag->perem.str(),
                       rusName.empty() ? tag->perem.str() : core::ReplaceBadCharsInName(rusName, false));
    }
    out += ']';
    return out;
}

}  // namespace tarvik::web

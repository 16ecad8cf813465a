#include "web/operators/tag_documents.h"

#include <httplib.h>

#include "core/alarms.h"
#include "core/store.h"
#include "core/store_text.h"
#include "platform/rtl/numbers.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {

using core::Store;

namespace {

std::string Value(const core::Tx2& tag) {
    return JsonText(Web_cut_decimals(tag.GetText(), 2));
}

// `        "<perem>": "<value>"` lines with a comma after all but the last.
void AddValueLines(const std::vector<const core::Tx2*>& tags, TLines& lines) {
    for (std::size_t i = 0; i < tags.size(); ++i)
        lines.push_back("        " + JsonText(tags[i]->perem.str()) + ": " + Value(*tags[i]) +
                        (i + 1 < tags.size() ? "," : ""));
}

std::string CleanName(std::string_view text) {
    return core::ReplaceBadCharsInName(text, false);
}

// Starts with the marker "val[]=" (brackets plain or percent-encoded) at pos: its length, else 0.
std::size_t MarkerAt(std::string_view q, std::size_t pos) {
    for (std::string_view m : {"val[]=", "val%5B%5D=", "val%5b%5d="})
        if (q.substr(pos, m.size()) == m) return m.size();
    return 0;
}

}  // namespace

std::string JoinLines(const TLines& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> ParseGetvalNames(std::string_view query) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < query.size() && MarkerAt(query, pos) == 0) ++pos;
    while (pos < query.size() && static_cast<int>(names.size()) < kMaxGetvalItems) {
        pos += MarkerAt(query, pos);
        if (query.size() - pos < 1) break;
        std::size_t end = pos;
        while (end < query.size() && MarkerAt(query, end) == 0) ++end;
        std::string item;
        for (char c : query.substr(pos, end - pos))
            if (c != '&') item += c;
        names.push_back(httplib::detail::decode_url(item, true));
        pos = end;
    }
    return names;
}

void Web_perem_json(TLines& lines) {
    lines.push_back("[");
    bool any = false;
    for (std::int32_t n = 1; n <= Store().Total; ++n) {
        const auto& tag = Store().Tags[n];
        if (tag.diskr_perem || !tag.Arch_Interval) continue;
        lines.push_back(" {");
        lines.push_back("  \"name\": " + JsonText(tag.perem.str()) + ",");
        lines.push_back("  \"rusname\": " + JsonText(tag.Rus_name.empty() ? tag.perem : tag.Rus_name));
        lines.push_back(" },");
        any = true;
    }
    if (any) lines.back() = " }";
    lines.push_back("]");
}

void Web_getval_json(std::string_view query, TLines& lines) {
    const auto names = ParseGetvalNames(query);
    std::vector<const core::Tx2*> listed;
    for (std::int32_t n = 1; n <= Store().Total; ++n) {
        const auto& tag = Store().Tags[n];
        for (const auto& name : names)
            if (name == tag.perem) listed.push_back(&tag);
    }
    lines.push_back("{");
    lines.push_back("    \"val\":{");
    AddValueLines(listed, lines);
    lines.push_back("        }");
    lines.push_back("}");
}

void Web_all_json(TLines& lines) {
    std::vector<const core::Tx2*> tags;
    for (std::int32_t n = 1; n <= Store().Total; ++n) tags.push_back(&Store().Tags[n]);
    std::vector<core::THistory_Alarms> recent;
    std::int32_t id = 0;
    core::Read_recent_alarms(recent, id);
    lines.push_back("{");
    lines.push_back("    \"val\":{");
    AddValueLines(tags, lines);
    lines.push_back("        }");
    lines.push_back(",");
    lines.push_back("        \"current_alarm_id\":{\"id\":" + rtl::IntToStr(id) + "}");
    lines.push_back("}");
}

bool Web_group_values_json(std::string_view name, TLines& lines) {
    const std::int32_t g = GroupNumberByRusName(name.substr(std::string_view("group_").size()));
    if (g == 0) return false;
    std::vector<const core::Tx2*> tags;
    for (std::int32_t k = 1; k <= GetTagsCountInGroup(g); ++k)
        if (const auto* tag = Store().TagAt(GetNumberTagInGroup(g, k))) tags.push_back(tag);
    lines.push_back("{");
    lines.push_back("    \"val\":{");
    AddValueLines(tags, lines);
    lines.push_back("        }");
    lines.push_back("}");
    return true;
}

void Web_namesgroupdb_json(std::string_view name, std::string_view query, TLines& lines) {
    const std::string_view ident = name.substr(std::string_view("namesgroupdb_").size());
    const std::int32_t g = GroupNumberByEngName(ident);
    const bool allGroups = g == 0 && ident == "all_groups";
    if (g == 0 && !allGroups) return;
    enum { kAll, kAnalog, kPeriod, kDiscrete, kChange } filter = kAll;
    if (!allGroups) {
        if (query == "type=analog")
            filter = kAnalog;
        else if (query == "type=db_period")
            filter = kPeriod;
        else if (query == "type=diskret")
            filter = kDiscrete;
        else if (query == "type=bychange")
            filter = kChange;
    }
    std::vector<const core::Tx2*> tags;
    if (allGroups) {
        for (std::int32_t n = 1; n <= Store().Total; ++n) tags.push_back(&Store().Tags[n]);
    } else {
        for (std::int32_t k = 1; k <= GetTagsCountInGroup(g); ++k)
            if (const auto* tag = Store().TagAt(GetNumberTagInGroup(g, k))) tags.push_back(tag);
    }
    std::string out = "[";
    for (const auto* tag : tags) {
        const bool db = tag->archiv_to_bd || tag->archiv_to_bd_TS;
        bool listed = false;
        switch (filter) {
            case kAll:
                listed = db;
                break;
            case kAnalog:
                listed = !tag->diskr_perem && db;
                break;
            case kDiscrete:
                listed = tag->diskr_perem && db;
                break;
            case kChange:
                listed = tag->archiv_to_bd_on_changing;
                break;
            case kPeriod:
                listed =
                    (!tag->diskr_perem && tag->archiv_to_bd) || (tag->diskr_perem && tag->archiv_to_bd_TS);
                break;
        }
        if (!listed) continue;
        const std::string clean = CleanName(tag->Rus_name);
        std::string withMeasure = clean;
        if (!tag->unit_of_measure.empty()) withMeasure += " (" + CleanName(tag->unit_of_measure) + ")";
        if (out.size() > 1) out += ',';
        out += "{\"name\": " + JsonText(tag->perem.str()) +
               ",\"rusname\": " + JsonText(clean.empty() ? tag->perem.str() : clean) +
               ",\"diskret\": " + (tag->diskr_perem ? "1" : "0") +
               ",\"rusname_with_measure\": " + JsonText(withMeasure) + "}";
    }
    lines.push_back(out + "]");
}

void Web_namesgroup_json(std::string_view name, std::string_view query, TLines& lines) {
    const int filter = query == "type=analog"    ? kAnalogTags
                       : query == "type=diskret" ? kDiscreteTags
                                                 : kAllTags;
    lines.push_back(GroupTagsListToJson(
        GroupNumberByEngName(name.substr(std::string_view("namesgroup_").size())), filter));
}

void Web_grouplist_json(TLines& lines) {
    lines.push_back(GroupsListToJson());
}

void Web_rus_names_json(TLines& lines) {
    const std::int32_t total = Store().Total;
    auto comma = [total](std::int32_t n) { return n < total ? "," : ""; };
    lines.push_back("{");
    lines.push_back("\"rus_names\":{");
    for (std::int32_t n = 1; n <= total; ++n)
        lines.push_back(JsonText(Store().Tags[n].perem.str()) + ": " + JsonText(GetNameTagByNumberRus(n)) +
                        comma(n));
    lines.push_back("}");
    lines.push_back(",");
    lines.push_back("\"diskret\":{");
    for (std::int32_t n = 1; n <= total; ++n)
        lines.push_back(JsonText(Store().Tags[n].perem.str()) + ": " +
                        (Store().Tags[n].diskr_perem ? "1" : "0") + comma(n));
    lines.push_back("}");
    lines.push_back(",");
    lines.push_back("\"rus_names_with_measure\":{");
    for (std::int32_t n = 1; n <= total; ++n) {
        const auto& tag = Store().Tags[n];
        std::string text = GetNameTagByNumberRus(n);
        if (!tag.unit_of_measure.empty()) text += " (" + tag.unit_of_measure + ")";
        lines.push_back(JsonText(tag.perem.str()) + ": " + JsonText(text) + comma(n));
    }
    lines.push_back("}");
    lines.push_back("}");
}

}  // namespace tarvik::web

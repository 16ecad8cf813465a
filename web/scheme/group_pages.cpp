#include "web/scheme/group_pages.h"

#include <map>
#include <string>
#include <string_view>

#include "core/base/html_text.h"
#include "core/service/tag_groups.h"
#include "core/store/store.h"
#include "platform/rtl/text.h"
#include "web/scheme/svg_markup.h"

namespace tarvik::web {
namespace {

using TNames = std::map<std::string, std::string>;  // lower-case name in group -> tag name

// name_in_group of each member tag to its tag name; the first member of a name wins.
TNames MemberNames(const core::TTx_pod_groups& sub) {
    TNames names;
    const core::TStore& store = core::Store();
    for (std::int32_t k = 1;
         k <= sub.Kol_tags_in_group && k < static_cast<std::int32_t>(sub.Numbers_tags_in_group.size()); ++k) {
        const core::Tx2* tag = store.TagAt(sub.Numbers_tags_in_group[k]);
        if (!tag || tag->name_in_group.empty()) continue;
        names.emplace(rtl::AnsiLowerCase(tag->name_in_group), tag->perem.Get());
    }
    return names;
}

const std::string* Member(const TNames& names, std::string_view name) {
    const auto it = names.find(rtl::AnsiLowerCase(name));
    return it == names.end() ? nullptr : &it->second;
}

// The id value that "gr.<value>" becomes: <tag>, <tag>_on, <tag>_off or range_out_<tag> for a
// member's exact name; empty when the value names no member.
std::string MemberId(const TNames& names, std::string_view value) {
    if (const std::string* tag = Member(names, value)) return *tag;
    for (const std::string_view suffix : {"_on", "_off"}) {
        if (value.size() > suffix.size() &&
            rtl::SameText(value.substr(value.size() - suffix.size()), suffix)) {
            if (const std::string* tag = Member(names, value.substr(0, value.size() - suffix.size())))
                return *tag + std::string(value.substr(value.size() - suffix.size()));
        }
    }
    constexpr std::string_view kRange = "range_out_";
    if (value.size() > kRange.size() && rtl::SameText(value.substr(0, kRange.size()), kRange)) {
        if (const std::string* tag = Member(names, value.substr(kRange.size()))) return "range_out_" + *tag;
    }
    return {};
}

// "{{gr.<name>}}" -> "{{val.<tag>}}" and id="gr.<name>..." -> id="<tag>...", for exact names only.
std::string ExpandLine(std::string line, const TNames& names) {
    for (std::size_t p = line.find("{{"); p != std::string::npos; p = line.find("{{", p + 2)) {
        if (!rtl::SameText(std::string_view(line).substr(p, 5), "{{gr.")) continue;
        const std::size_t close = line.find("}}", p + 5);
        if (close == std::string::npos) break;
        if (const std::string* tag = Member(names, std::string_view(line).substr(p + 5, close - p - 5)))
            line.replace(p, close + 2 - p, "{{val." + *tag + "}}");
    }
    for (std::size_t p = line.find("id=\""); p != std::string::npos; p = line.find("id=\"", p + 1)) {
        const std::size_t v = p + 4;
        if (p == 0 || !IsXmlBlank(line[p - 1]) || !rtl::SameText(std::string_view(line).substr(v, 3), "gr."))
            continue;
        const std::size_t quote = line.find('"', v);
        if (quote == std::string::npos) break;
        const std::string id = MemberId(names, std::string_view(line).substr(v + 3, quote - v - 3));
        if (!id.empty()) line.replace(v, quote - v, id);
    }
    return line;
}

}  // namespace

std::vector<TGroupPage> Svg_group_templates(const std::vector<core::TList_schemes>& schemes,
                                            std::int32_t schemeCount,
                                            const std::vector<core::TList_users_schemes>& pages,
                                            std::int32_t pageCount) {
    std::vector<TGroupPage> out;
    const core::TStore& store = core::Store();
    schemeCount = std::min<std::int32_t>(schemeCount, static_cast<std::int32_t>(schemes.size()) - 1);
    pageCount = std::min<std::int32_t>(pageCount, static_cast<std::int32_t>(pages.size()) - 1);
    for (std::int32_t u = 1; u <= pageCount; ++u) {
        const core::TList_users_schemes& page = pages[u];
        if (!page.common_sheme) continue;
        const std::int32_t g = core::FindGroupByRusName(page.Name_group);
        if (g < 1) continue;
        const core::TTx_groups& group = store.Groups[g];
        const core::TTx_pod_groups* sub = core::FindSubGroup(group, page.Name_podgroup);
        if (!sub) continue;
        const TNames names = MemberNames(*sub);
        for (std::int32_t s = 1; s <= schemeCount; ++s) {
            const core::TList_schemes& templ = schemes[s];
            if (!templ.Show_by_group || templ.Name_sh != page.name_common_sheme) continue;
            TGroupPage made;
            made.userPage = u;
            core::TList_schemes& scheme = made.scheme;
            for (const std::string& line : templ.SVG) {
                std::string l = ExpandLine(line, names);
                // The names stand in text or in attribute values: escaped for both.
                l = rtl::StringReplace(l, "!The_name_of_Group!", core::HtmlText(group.Name_gr_RUS), true, true);
                l = rtl::StringReplace(l, "!The_name_of_Sub_Group!", core::HtmlText(sub->Name_gr_RUS), true, true);
                l = rtl::StringReplace(l, "!Text_of_Group!", core::HtmlText(page.text_of_group), true, true);
                scheme.SVG.push_back(std::move(l));
            }
            scheme.Name_sh = rtl::StringReplace(page.Name_sh, ".html", "", true, true);
            scheme.comment = page.comment;
            scheme.DonNtShowLink = true;
            scheme.BackGroundColor = templ.BackGroundColor;
            out.push_back(std::move(made));
        }
    }
    return out;
}

}  // namespace tarvik::web

#include "configurator/model/conf_lists.h"

#include <algorithm>
#include <mutex>

#include "core/project/project_file.h"
#include "core/store/store.h"

namespace tarvik::conf {
namespace {

// Entries 1..count of a table used from index 1, never past its end.
template <class T, class Fn>
void ForUsed(const std::vector<T>& table, std::int32_t count, Fn fn) {
    const std::int32_t n = std::min<std::int32_t>(count, static_cast<std::int32_t>(table.size()) - 1);
    for (std::int32_t i = 1; i <= n; ++i) fn(table[static_cast<std::size_t>(i)]);
}

std::string WithComment(const std::string& name, const std::string& comment) {
    return comment.empty() ? name : name + " | " + comment;
}

template <class T>
std::vector<std::string> ScriptLines(const std::vector<T>& table, std::int32_t count) {
    std::vector<std::string> lines;
    ForUsed(table, count, [&](const T& s) { lines.push_back(WithComment(s.Name_s, s.comment)); });
    return lines;
}

template <class T>
std::string TextAt(const std::vector<T>& table, std::int32_t count, int position) {
    if (position < 1 || position > count || position >= static_cast<int>(table.size())) return {};
    std::string text;
    for (const std::string& line : table[static_cast<std::size_t>(position)].str_sc) text += line + "\n";
    return text;
}

}  // namespace

std::vector<std::string> SchemeListLines() {
    const core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    std::vector<std::string> lines;
    ForUsed(st.Schemes, st.Scheme_count,
            [&](const core::TList_schemes& s) { lines.push_back(WithComment(s.Name_sh, s.comment)); });
    std::vector<std::string> pages;
    ForUsed(st.User_schemes, st.User_scheme_count,
            [&](const core::TList_users_schemes& p) { pages.push_back(WithComment(p.Name_sh, p.comment)); });
    if (!pages.empty()) {
        lines.emplace_back();
        lines.emplace_back("Пользовательские html-страницы");
        lines.insert(lines.end(), pages.begin(), pages.end());
    }
    return lines;
}

std::vector<std::string> ScriptListLines(TScriptKind kind) {
    const core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    switch (kind) {
        case TScriptKind::Dws:
            return ScriptLines(st.Dws_scripts, st.Dws_script_count);
        case TScriptKind::Lua:
            return ScriptLines(st.Lua_scripts, st.Lua_script_count);
        case TScriptKind::PsRo:
            return ScriptLines(st.Ps_scripts, st.Ps_script_count);
    }
    return {};
}

std::string ScriptText(TScriptKind kind, int position) {
    const core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    switch (kind) {
        case TScriptKind::Dws:
            return TextAt(st.Dws_scripts, st.Dws_script_count, position);
        case TScriptKind::Lua:
            return TextAt(st.Lua_scripts, st.Lua_script_count, position);
        case TScriptKind::PsRo:
            return TextAt(st.Ps_scripts, st.Ps_script_count, position);
    }
    return {};
}

std::vector<std::string> ConnectorListLines() {
    const core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    std::vector<std::string> lines;
    ForUsed(st.Connectors, st.Connector_count,
            [&](const core::TDatabase_connections& c) {
                lines.push_back(c.comment.empty() ? c.Name_c : c.Name_c + " | " + c.comment);
            });
    return lines;
}

std::vector<std::string> UserListLines() {
    const core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    std::vector<std::string> lines;
    ForUsed(st.Users, st.User_count, [&](const core::TUsers_prof& u) { lines.push_back(u.Name); });
    return lines;
}

}  // namespace tarvik::conf

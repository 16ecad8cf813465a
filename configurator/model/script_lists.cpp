#include "configurator/model/script_lists.h"

#include <charconv>
#include <mutex>

#include "configurator/model/conf_names.h"
#include "core/project/project_comma_text.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {
namespace {

// Calls fn with the kind's table and count.
template <class Fn>
auto WithTable(TScriptKind kind, Fn fn) {
    core::TStore& st = core::Store();
    switch (kind) {
        case TScriptKind::Lua:
            return fn(st.Lua_scripts, st.Lua_script_count);
        case TScriptKind::PsRo:
            return fn(st.Ps_scripts, st.Ps_script_count);
        case TScriptKind::Dws:
        default:
            return fn(st.Dws_scripts, st.Dws_script_count);
    }
}

template <class T>
bool InRange(const std::vector<T>& table, std::int32_t count, int index) {
    return index >= 1 && index <= count && index < static_cast<int>(table.size());
}

template <class T>
void Fill(T& entry, const TScriptFields& f) {
    entry.Name_s = Translit(f.Name, false);
    entry.comment = f.Comment;
    entry.Enable_s = 1;
    entry.str_sc = f.Text;
    entry.Sposob_zapusk = f.Sposob_zapusk;
    entry.Name_json = f.Name_json;
    if constexpr (std::is_same_v<T, core::TUser_scripts>) entry.Do_not_include_variables = f.Do_not_include_variables;
}

bool ParseInt(const std::string& text, std::int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && p == end;
}

}  // namespace

std::int32_t ScriptCount(TScriptKind kind) {
    std::lock_guard lock(core::ProjectEditLock());
    return WithTable(kind, [](auto&, std::int32_t& count) { return count; });
}

bool ScriptFieldsAt(TScriptKind kind, int index, TScriptFields& fields) {
    std::lock_guard lock(core::ProjectEditLock());
    return WithTable(kind, [&](auto& table, std::int32_t& count) {
        if (!InRange(table, count, index)) return false;
        const auto& e = table[static_cast<std::size_t>(index)];
        fields = TScriptFields{e.Name_s, e.comment, e.str_sc, e.Sposob_zapusk, e.Name_json, false};
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, core::TUser_scripts>)
            fields.Do_not_include_variables = e.Do_not_include_variables;
        return true;
    });
}

TScriptFields NewScriptFields(TScriptKind kind, const std::function<int()>& random0to998) {
    const std::string count = std::to_string(ScriptCount(kind));
    TScriptFields f;
    f.Name = (kind == TScriptKind::Lua ? "ScpiptLUA" : "scpipt") + count;
    if (kind == TScriptKind::Dws) f.Do_not_include_variables = true;
    if (kind == TScriptKind::PsRo)
        f.Text = {"Program test" + count + std::to_string(random0to998()) + ";",
                  "//Типа float нет. Вместо него тип Double. Для времени и даты используется тип TDateTime",
                  "//type float = Double; //Для совместимости со старыми скриптами можете раскомментировать это",
                  "begin",
                  "//Пишите Ваш код здесь",
                  "",
                  "end."};
    return f;
}

bool StoreScriptFields(TScriptKind kind, int index, const TScriptFields& fields) {
    std::lock_guard lock(core::ProjectEditLock());
    return WithTable(kind, [&](auto& table, std::int32_t& count) {
        if (index == 0) {
            ++count;
            table.resize(static_cast<std::size_t>(count) + 2);
            index = count;
        } else if (!InRange(table, count, index)) {
            return false;
        }
        Fill(table[static_cast<std::size_t>(index)], fields);
        return true;
    });
}

bool DeleteScriptEntry(TScriptKind kind, int index) {
    std::lock_guard lock(core::ProjectEditLock());
    return WithTable(kind, [&](auto& table, std::int32_t& count) {
        if (!InRange(table, count, index)) return false;
        using T = std::decay_t<decltype(table[0])>;
        for (int i = index; i < count && i + 1 < static_cast<int>(table.size()); ++i)
            table[static_cast<std::size_t>(i)] = std::move(table[static_cast<std::size_t>(i) + 1]);
        table[static_cast<std::size_t>(count)] = T{};
        --count;
        return true;
    });
}

bool SaveDwsScriptList(const std::filesystem::path& path, std::string& error) {
    std::string text;
    {
        std::lock_guard lock(core::ProjectEditLock());
        const core::TStore& st = core::Store();
        const std::int32_t n =
            std::min<std::int32_t>(st.Dws_script_count, static_cast<std::int32_t>(st.Dws_scripts.size()) - 1);
        const auto line = [&](const std::string& s) { text += s + "\r\n"; };
        line(std::to_string(std::max(n, 0)));
        for (std::int32_t i = 1; i <= n; ++i) {
            const core::TUser_scripts& s = st.Dws_scripts[static_cast<std::size_t>(i)];
            line(s.Name_s);
            line(s.comment);
            line(core::ToCommaText(s.str_sc));
            line(std::to_string(s.Enable_s));
            line(std::to_string(s.Sposob_zapusk));
            line(s.Name_json);
        }
    }
    // The ANSI code page when it holds every character, else UTF-8 marked by its BOM.
    std::string bytes = rtl::Utf8ToAnsi(text);
    if (rtl::AnsiToUtf8(bytes) != text) bytes = "\xEF\xBB\xBF" + text;
    return rtl::WriteFileAtomic(path, bytes, rtl::kKeepFileMode, &error);
}

bool LoadDwsScriptList(const std::filesystem::path& path, std::string& error) {
    std::vector<std::string> lines;
    if (!rtl::ReadTextLines(path, lines)) {
        error = "не удалось прочитать файл " + path.string();
        return false;
    }
    std::int32_t n = 0;
    if (lines.empty() || !ParseInt(lines[0], n) || n < 0) {
        error = "в первой строке файла нет числа скриптов";
        return false;
    }
    if (static_cast<std::size_t>(n) > (lines.size() - 1) / 6) {
        error = "файл называет " + std::to_string(n) + " скриптов, но содержит меньше";
        return false;
    }
    std::vector<core::TUser_scripts> read(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t at = 1 + static_cast<std::size_t>(i) * 6;
        core::TUser_scripts& s = read[static_cast<std::size_t>(i)];
        s.Name_s = lines[at];
        s.comment = lines[at + 1];
        s.str_sc = core::FromCommaText(lines[at + 2]);
        s.Name_json = lines[at + 5];
        if (!ParseInt(lines[at + 3], s.Enable_s) || !ParseInt(lines[at + 4], s.Sposob_zapusk)) {
            error = "скрипт " + std::to_string(i + 1) + ": не число в строке " + std::to_string(at + 4);
            return false;
        }
    }
    std::lock_guard lock(core::ProjectEditLock());
    core::TStore& st = core::Store();
    const std::int32_t previous = st.Dws_script_count;
    st.Dws_scripts.resize(static_cast<std::size_t>(n) + 2);
    for (std::int32_t i = 1; i <= n; ++i) {
        core::TUser_scripts& target = st.Dws_scripts[static_cast<std::size_t>(i)];
        core::TUser_scripts& from = read[static_cast<std::size_t>(i) - 1];
        target.Name_s = std::move(from.Name_s);
        target.comment = std::move(from.comment);
        target.str_sc = std::move(from.str_sc);
        target.Enable_s = from.Enable_s;
        target.Sposob_zapusk = from.Sposob_zapusk;
        target.Name_json = std::move(from.Name_json);
        if (i > previous) target.Do_not_include_variables = false;
    }
    st.Dws_script_count = n;
    return true;
}

}  // namespace tarvik::conf

#include "configurator/model/mimic_records.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_names.h"
#include "configurator/model/conf_state.h"
#include "core/base/folder_path.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text_lines.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

core::TStore& St() {
    return core::Store();
}

// The schemes and pages in use, never past the end of their tables.
std::int32_t SchemeCount() {
    return std::clamp<std::int32_t>(St().Scheme_count, 0, static_cast<std::int32_t>(St().Schemes.size()) - 1);
}
std::int32_t PageCount() {
    return std::clamp<std::int32_t>(St().User_scheme_count, 0,
                                    static_cast<std::int32_t>(St().User_schemes.size()) - 1);
}

// The writer saves Scheme_file_count schemes; in the configurator both counts are one.
void SetSchemeCount(std::int32_t n) {
    St().Schemes.resize(static_cast<std::size_t>(n) + 1);
    St().Scheme_count = St().Scheme_file_count = n;
}
void SetPageCount(std::int32_t n) {
    St().User_schemes.resize(static_cast<std::size_t>(n) + 1);
    St().User_scheme_count = n;
}

core::TList_schemes& SchemeAt(std::int32_t n) {
    return St().Schemes[static_cast<std::size_t>(n)];
}
core::TList_users_schemes& PageAt(std::int32_t n) {
    return St().User_schemes[static_cast<std::size_t>(n)];
}

bool SchemeNameTaken(const std::string& name, std::int32_t except) {
    for (std::int32_t i = 1; i <= SchemeCount(); ++i)
        if (i != except && SchemeAt(i).Name_sh == name) return true;
    return false;
}
bool PageNameTaken(const std::string& name, std::int32_t except) {
    for (std::int32_t i = 1; i <= PageCount(); ++i)
        if (i != except && PageAt(i).Name_sh == name) return true;
    return false;
}

// A scheme's name as stored, or the message that refuses it ("" when it is good).
std::string CheckSchemeName(const std::string& name, std::int32_t except) {
    if (name.empty()) return "Не задано имя схемы";
    if (SchemeNameTaken(name, except)) return "Схема с именем " + name + " уже есть";
    return {};
}
std::string CheckPageName(const std::string& name, std::int32_t except) {
    if (name.empty()) return "Не задано имя html-файла";
    if (PageNameTaken(name, except)) return "Страница с именем " + name + " уже есть";
    return {};
}

// The dialog's fields into the scheme, without its rules and its SVG text.
void PutSchemeProps(core::TList_schemes& s, const TSchemeProps& p, const std::string& name) {
    s.Show_by_group = p.show_by_group;
    s.BackGroundColor = p.background.size() < 2 ? "#FFFFFF" : p.background;
    s.Name_sh = name;
    s.comment = p.comment;
    s.x = std::clamp(p.x, 0, 9000);
    s.y = std::clamp(p.y, 0, 9000);
    // A scheme for several groups is never linked from the top of the screen.
    s.DonNtShowLink = p.hide_link || p.show_by_group;
}

// Grid rows whose id, attribute, attr/css and expression are all filled become the rules.
void PutRules(core::TList_schemes& s, const std::vector<TRuleRow>& rows) {
    std::vector<core::Tchange_gr_prim> rules(1);
    for (const TRuleRow& r : rows) {
        if (r.id.empty() || r.prop.empty() || r.attr_css.empty() || r.eval_d.empty()) continue;
        rules.push_back({r.id, r.prop, r.attr_css == "css" ? "css" : "attr", r.reshetka, r.eval_d,
                         r.dec_hex == kHexadecimal ? 2 : 1});
    }
    s.change_gr_prim = std::move(rules);
    s.Kol_change_gr_prim = static_cast<std::int32_t>(s.change_gr_prim.size()) - 1;
}

// Shows a refusal after letting go of the project lock: a message box runs the window's event
// loop, whose handlers (a drawing posted to the editor server) take that lock. True when there
// was one.
bool Refused(std::unique_lock<std::mutex>& lock, TConfDialogs& dialogs, const std::string& refusal) {
    if (refusal.empty()) return false;
    lock.unlock();
    dialogs.Error(refusal);
    return true;
}

TPageProps PagePropsOf(const core::TList_users_schemes& u) {
    TPageProps p;
    p.preset = std::clamp<int>(u.Type_of, 0, static_cast<int>(kPagePresets.size()) - 1);
    p.file_name = u.Name_sh;
    p.rus_name = u.comment;
    p.hide_link = u.DonNtShowLink;
    p.common_sheme = u.common_sheme;
    p.name_common_sheme = u.name_common_sheme;
    p.name_group = u.Name_group;
    p.name_podgroup = u.Name_podgroup;
    p.text_of_group = u.text_of_group;
    return p;
}

void PutPageProps(core::TList_users_schemes& u, const TPageProps& p, const std::string& name) {
    u.Name_sh = name;
    u.Type_of = p.preset;
    u.comment = p.rus_name;
    u.DonNtShowLink = p.hide_link;
    u.common_sheme = p.common_sheme;
    u.name_common_sheme = p.name_common_sheme;
    u.Name_group = p.name_group;
    u.Name_podgroup = p.name_podgroup;
    u.text_of_group = p.text_of_group;
}

}  // namespace

const std::array<TPagePreset, 11> kPagePresets = {{
    {"Пользовательская html-страница", "", ""},
    {"Журнал событий", "reg.html", "Журнал"},
    {"Архив измерений", "analog.html", "Измерения"},
    {"График измерений", "chart.html", "График"},
    {"Алармы", "alarm.html", "Алармы"},
    {"Графики измерений (БД)", "chart_e.html", "Графики измерений"},
    {"Таблица измерений (БД)", "archive_z.html", "Таблица измерений"},
    {"Журнал событий (БД)", "events_z.html", "Журнал событий"},
    {"Графики измерений по изменению (БД)", "chart_chg.html", "Графики измерений по изменению значений"},
    {"Таблица измерения по изменению (БД)", "archive_chg.html", "Таблица по изменению значений"},
    {"Конфигурация", "config.html", "Конфигурация"},
}};

const char* const kEmptySvg =
    "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg width=\"100%\" height=\"100%\" "
    "version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\"></svg>";

TMimicItem ListItemAt(int position) {
    std::lock_guard lock(core::ProjectEditLock());
    const std::int32_t schemes = SchemeCount();
    if (position >= 1 && position <= schemes) return {TMimicItem::Scheme, position};
    const std::int32_t page = position - schemes - 2;
    if (page >= 1 && page <= PageCount()) return {TMimicItem::Page, page};
    return {};
}

std::vector<TRuleRow> SchemeRuleRows(std::int32_t n) {
    std::vector<TRuleRow> rows;
    std::lock_guard lock(core::ProjectEditLock());
    if (n >= 1 && n <= SchemeCount()) {
        const core::TList_schemes& s = SchemeAt(n);
        const std::int32_t count =
            std::min<std::int32_t>(s.Kol_change_gr_prim, static_cast<std::int32_t>(s.change_gr_prim.size()) - 1);
        for (std::int32_t i = 1; i <= count; ++i) {
            const core::Tchange_gr_prim& r = s.change_gr_prim[static_cast<std::size_t>(i)];
            rows.push_back({r.id, r.prop, r.attr_css, r.reshetka, r.eval_d, r.dec_hex == 2 ? kHexadecimal : kDecimal});
        }
    }
    if (rows.empty()) rows.emplace_back();
    return rows;
}

bool Add_Scheme(TMimicDialogs& mimic, TConfDialogs& dialogs) {
    TSchemeProps p;
    {
        std::lock_guard lock(core::ProjectEditLock());
        p.name = "name_" + std::to_string(SchemeCount() + 1);
    }
    p.x = ConfState().Screen_width - 30;
    p.y = ConfState().Screen_height - 220;
    p.rules.emplace_back();
    if (!mimic.EditScheme(p)) return false;
    const std::string name = Translit(p.name, false);
    std::unique_lock lock(core::ProjectEditLock());
    if (Refused(lock, dialogs, CheckSchemeName(name, 0))) return false;
    // The file first: a scheme is added only with its SVG file in place.
    const fs::path& folder = ConfState().Scheme_folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = core::Path_in_folder(folder, name + ".svg");
    std::string error;
    if (ec || file.empty() || !rtl::WriteFileAtomic(file, std::string(kEmptySvg) + "\r\n", rtl::kKeepFileMode, &error)) {
        Refused(lock, dialogs, "Ошибка " + (ec ? ec.message() : error.empty() ? (folder / (name + ".svg")).string() : error));
        return false;
    }
    SetSchemeCount(SchemeCount() + 1);
    core::TList_schemes& s = SchemeAt(SchemeCount());
    s = core::TList_schemes{};
    PutSchemeProps(s, p, name);
    PutRules(s, p.rules);
    s.SVG = {kEmptySvg};
    ConfState().MarkChanged();
    return true;
}

bool Add_Html_Page(TMimicDialogs& mimic, TConfDialogs& dialogs, std::int32_t random0to499) {
    TPageProps p;
    p.file_name = "page" + std::to_string(random0to499) + ".html";
    if (!mimic.EditPage(p)) return false;
    const std::string name = Translit(p.file_name, true);
    std::unique_lock lock(core::ProjectEditLock());
    if (Refused(lock, dialogs, CheckPageName(name, 0))) return false;
    SetPageCount(PageCount() + 1);
    PageAt(PageCount()) = core::TList_users_schemes{};
    PutPageProps(PageAt(PageCount()), p, name);
    ConfState().MarkChanged();
    return true;
}

bool Edit_Scheme_Or_Page(int position, TMimicDialogs& mimic, TConfDialogs& dialogs) {
    const TMimicItem item = ListItemAt(position);
    if (item.kind == TMimicItem::Scheme) {
        TSchemeProps p;
        p.rules = SchemeRuleRows(item.index);
        {
            std::lock_guard lock(core::ProjectEditLock());
            const core::TList_schemes& s = SchemeAt(item.index);
            p.name = s.Name_sh;
            p.comment = s.comment;
            p.x = s.x;
            p.y = s.y;
            p.hide_link = s.DonNtShowLink;
            p.background = s.BackGroundColor;
            p.show_by_group = s.Show_by_group;
        }
        if (!mimic.EditScheme(p)) return false;
        const std::string name = Translit(p.name, false);
        std::unique_lock lock(core::ProjectEditLock());
        if (item.index > SchemeCount()) return false;
        if (Refused(lock, dialogs, CheckSchemeName(name, item.index))) return false;
        core::TList_schemes& s = SchemeAt(item.index);
        PutSchemeProps(s, p, name);  // the SVG file keeps its old name
        PutRules(s, p.rules);
        ConfState().MarkChanged();
        return true;
    }
    if (item.kind == TMimicItem::Page) {
        TPageProps p;
        {
            std::lock_guard lock(core::ProjectEditLock());
            p = PagePropsOf(PageAt(item.index));
        }
        if (!mimic.EditPage(p)) return false;
        const std::string name = Translit(p.file_name, true);
        std::unique_lock lock(core::ProjectEditLock());
        if (item.index > PageCount()) return false;
        if (Refused(lock, dialogs, CheckPageName(name, item.index))) return false;
        PutPageProps(PageAt(item.index), p, name);
        ConfState().MarkChanged();
        return true;
    }
    return false;
}

bool Delete_Scheme_Or_Page(int position, TConfDialogs& dialogs) {
    const TMimicItem item = ListItemAt(position);
    if (item.kind == TMimicItem::None) return false;
    std::string name;
    {
        std::lock_guard lock(core::ProjectEditLock());
        name = item.kind == TMimicItem::Scheme ? SchemeAt(item.index).Name_sh : PageAt(item.index).Name_sh;
    }
    const std::string question =
        (item.kind == TMimicItem::Scheme ? "Удалить схему " : "Удалить html-страницу ") + name + " ?";
    if (dialogs.Ask(question, false) != TAnswer::Yes) return false;
    std::lock_guard lock(core::ProjectEditLock());
    if (item.kind == TMimicItem::Scheme) {
        const std::int32_t count = SchemeCount();
        if (item.index > count) return false;
        St().Schemes.erase(St().Schemes.begin() + item.index);
        SetSchemeCount(count - 1);
    } else {
        const std::int32_t count = PageCount();
        if (item.index > count) return false;
        St().User_schemes.erase(St().User_schemes.begin() + item.index);
        SetPageCount(count - 1);
    }
    ConfState().MarkChanged();
    return true;
}

std::vector<std::string> CommonSchemeNames() {
    std::vector<std::string> names;
    std::lock_guard lock(core::ProjectEditLock());
    for (std::int32_t i = 1; i <= SchemeCount(); ++i)
        if (SchemeAt(i).Show_by_group) names.push_back(SchemeAt(i).Name_sh);
    return names;
}

std::vector<TNames_in_group_arr> Build_group_member_list() {
    std::vector<TNames_in_group_arr> list;
    const core::TStore& st = St();
    std::lock_guard lock(core::ProjectEditLock());
    const std::int32_t total = std::min<std::int32_t>(st.Total, core::TTagTable::size() - 1);
    for (std::int32_t i = 1; i <= total; ++i) {
        const auto& t = st.Tags[i];
        const std::string& n = t.name_in_group;
        if (n.empty() || std::any_of(list.begin(), list.end(),
                                     [&](const TNames_in_group_arr& m) { return m.name_in_group == n; }))
            continue;
        list.push_back({n, !t.analog_perem, !t.analog_perem && !t.diskr_perem});
    }
    return list;
}

bool Load_scheme_from_SVG_file(int position, TConfDialogs& dialogs) {
    if (ListItemAt(position).kind != TMimicItem::Scheme) {
        dialogs.Inform("Выделите схему");
        return false;
    }
    const std::string file = dialogs.OpenFileName("*.svg", "");
    if (file.empty()) return false;
    std::string bytes, error;
    if (!rtl::ReadFileBounded(file, bytes, rtl::kMaxTextFileBytes, &error)) {
        dialogs.Error("Ошибка " + error);
        return false;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    if (!rtl::IsUtf8(bytes)) {
        dialogs.Error("Файл " + file + " не в кодировке UTF-8: схема не загружена");
        return false;
    }
    std::lock_guard lock(core::ProjectEditLock());
    if (position > SchemeCount()) return false;
    SchemeAt(position).SVG = rtl::SplitTextLines(bytes);
    ConfState().MarkChanged();
    return true;
}

}  // namespace tarvik::conf

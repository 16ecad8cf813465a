#include "configurator/model/editor_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "core/base/folder_path.h"
#include "core/base/html_text.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/rtl/textfile.h"
#include "web/operators/tag_functions.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCrLf = "\r\n";

bool Has(std::string_view line, std::string_view marker) {
    return line.find(marker) != std::string_view::npos;
}

// A text inside the page's script lines: a JavaScript string literal without markup characters.
std::string JsString(std::string_view text) {
    return web::JsonText(text, web::TJsonChars::kAscii);
}

// A colour inside the page's style sheet: only the characters of CSS colour values.
std::string CssColour(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view("#(),.% ").find(c) != std::string_view::npos)
            out += c;
    return out;
}

std::string Option(std::string_view text) {
    return "<option>" + core::HtmlText(text) + "</option>";
}

// What the entry page needs of the project, copied under the project lock.
struct TPageData {
    std::int32_t width = 0, height = 0;
    std::string background;
    std::vector<std::string> ids, schemes, range_out, popups;
};

TPageData PageData(TEditorScheme& editor) {
    TPageData d;
    core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    const std::int32_t n = editor.Index();
    const std::int32_t schemes =
        std::clamp<std::int32_t>(st.Scheme_count, 0, static_cast<std::int32_t>(st.Schemes.size()) - 1);
    if (n >= 1 && n <= schemes && st.Schemes[static_cast<std::size_t>(n)].Name_sh == editor.Name()) {
        core::TList_schemes& s = st.Schemes[static_cast<std::size_t>(n)];
        if (s.x == 0) {  // a scheme without a stored size takes the screen's
            s.x = ConfState().Screen_width - 30;
            s.y = ConfState().Screen_height - 150;
        }
        d.width = s.x;
        d.height = s.y;
        d.background = s.BackGroundColor;
    }
    const std::int32_t total = std::min<std::int32_t>(st.Total, core::TTagTable::size() - 1);
    for (std::int32_t i = 1; i <= total; ++i) {
        const core::Tx2& t = st.Tags[i];
        const std::string name = t.perem.str();
        // An analogue tag by its name, a discrete one by its two states, any other by all three.
        if (t.analog_perem || !t.diskr_perem) d.ids.push_back(name);
        if (!t.analog_perem) {
            d.ids.push_back(name + "_on");
            d.ids.push_back(name + "_off");
        }
        if ((t.HiHiLevel != t.HiLevel && t.LoLoLevel != t.LoLevel) ||
            (t.HiHiLevel != t.LoLoLevel && t.LoLevel != t.HiLevel))
            d.range_out.push_back("range_out_" + name);
    }
    for (std::int32_t i = 1; i <= schemes; ++i) {
        d.schemes.push_back(st.Schemes[static_cast<std::size_t>(i)].Name_sh + ".html");
        d.popups.push_back("POPUP_" + st.Schemes[static_cast<std::size_t>(i)].Name_sh + ".html");
    }
    const std::int32_t pages =
        std::clamp<std::int32_t>(st.User_scheme_count, 0, static_cast<std::int32_t>(st.User_schemes.size()) - 1);
    for (std::int32_t i = 1; i <= pages; ++i) {
        d.schemes.push_back(st.User_schemes[static_cast<std::size_t>(i)].Name_sh);
        d.popups.push_back("POPUP_" + st.User_schemes[static_cast<std::size_t>(i)].Name_sh);
    }
    return d;
}

std::string Options(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += Option(t);
    return out;
}

// The symbol palette: one object and one insert button per writable SVG file of html/assets,
// except the bases "1" to "5", in name order.
std::string Palette() {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(ConfState().Page_folder / "assets", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->status(ec);
        if (ec || !fs::is_regular_file(st)) continue;
        if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) continue;  // read-only
        const std::string file = it->path().filename().string();
        if (!file.ends_with(".svg")) continue;
        files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const std::string& file : files) {
        const std::string base = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
        if (base.size() == 1 && base[0] >= '1' && base[0] <= '5') continue;
        out += "<p><object type=\"image/svg+xml\" data=\"./assets/" + core::HtmlText(file) +
               "\" width=\"150\" height=\"150\" >" + kCrLf;
        out += std::string("Your browser does not support SVG") + kCrLf;
        out += std::string(" </object>") + kCrLf;
        out += " <button type=\"button\" class=\"ui-button ui-widget ui-corner-all\" onClick=\"addShape(" +
               core::HtmlText(JsString(base)) + ")\">Вставить " + core::HtmlText(file) + "</button></p>" + kCrLf;
    }
    return out;
}

TEditorAnswer TextFile(const fs::path& path, const char* type) {
    std::string text;
    if (!rtl::ReadFileBounded(path, text, rtl::kMaxTextFileBytes)) return {};
    return {std::move(text), type, "", false};
}

}  // namespace

void TEditorScheme::Set(std::int32_t index, std::string name) {
    std::lock_guard lock(mutex_);
    index_ = index;
    name_ = std::move(name);
}
std::int32_t TEditorScheme::Index() const {
    std::lock_guard lock(mutex_);
    return index_;
}
std::string TEditorScheme::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}
void TEditorScheme::SetMembers(std::vector<TNames_in_group_arr> members) {
    std::lock_guard lock(mutex_);
    members_ = std::move(members);
}
std::vector<TNames_in_group_arr> TEditorScheme::Members() const {
    std::lock_guard lock(mutex_);
    return members_;
}

std::string Editor_entry_page(TEditorScheme& editor) {
    std::vector<std::string> lines;
    if (!rtl::ReadTextLines(ConfState().Page_folder / "index.html", lines, rtl::TextEncoding::Utf8)) return {};
    const TPageData d = PageData(editor);
    const std::string name = editor.Name();
    const std::string w = std::to_string(d.width), h = std::to_string(d.height);
    std::string members, members_range;
    for (const TNames_in_group_arr& m : editor.Members()) {
        const std::string g = "gr." + m.name_in_group;
        if (m.type_diskr) {
            members += Option(g + "_on") + Option(g + "_off");
            if (m.undef_1) members += Option(g);
        } else {
            members += Option(g);
            members_range += Option("gr.range_out_" + m.name_in_group);
        }
    }
    std::string page;
    for (std::string line : lines) {
        if (Has(line, "<canvas height='800' width='1300' id='c'>Обновите браузер</canvas>"))
            line = "<canvas height='" + h + "' width='" + w + "' id='c'>-</canvas>";
        if (Has(line, "canvas.setHeight(800);//")) line = "canvas.setHeight(" + h + ");//";
        if (Has(line, "canvas.setWidth(1300);//")) line = "canvas.setWidth(" + w + ");//";
        if (Has(line, "Loadfromfile('Cartoon_Elephant');//")) line = "Loadfromfile(" + JsString(name) + ");//";
        if (Has(line, ".canvas-container { border: 1px solid #aaa;"))
            line = ".canvas-container { border: 1px solid #aaa; background:" + CssColour(d.background) + ";}";
        if (Has(line, "var Name_sheme_l = ")) line = " var Name_sheme_l = " + JsString(name);
        if (Has(line, "<select name=\"thelist\" class=\"ui-button ui-corner-all\" onChange=\"combo(this, 'idobj')\">"))
            line += Options(d.ids);
        if (Has(line, "<select id=\"the_shemes_id\" name=\"the_shemes\"")) line += Options(d.schemes);
        if (Has(line, "<select id=\"the_range_out_id\" name=\"the_range_out\"")) line += Options(d.range_out);
        if (Has(line, "<select id=\"the_names_in_group\" name=\"the_names_in_grp\"")) line += members;
        if (Has(line, "<select id=\"the_range_out_in_group\" name=\"the_range_out_in_gr\"")) line += members_range;
        if (Has(line, "<select id=\"the_shemes_popup_id\" name=\"the_popup_shemes\"")) line += Options(d.popups);
        if (Has(line, "<!-- Allow form submission with keyboard without duplicating the dialog button -->"))
            line = Palette();
        page += line;
        page += kCrLf;
    }
    return page;
}

TEditorAnswer Make_Editor_Index_Page(TEditorScheme& editor, std::string_view document) {
    if (document.find('\\') != std::string_view::npos || !document.starts_with("/")) return {};
    if (document == "/" || document == "/index.html") {
        std::string page = Editor_entry_page(editor);
        if (page.empty()) return {};
        return {std::move(page), "text/html; charset=utf-8", "no-cache", false};
    }
    if (document == "/reg.php" || document == "/config.php" || document == "/arch.php") return {};
    const std::string_view rel = document.substr(1);
    const std::string name = editor.Name();
    std::error_code ec;
    if (!name.empty() && document.find(name + ".svg", 1) != std::string_view::npos) {
        const fs::path path = core::Path_in_folder(ConfState().Scheme_folder, fs::path(std::string(rel)));
        if (path.empty() || !fs::is_regular_file(path, ec)) return {};
        return {path.string(), "image/svg+xml", "no-cache", true};
    }
    const fs::path path = core::Path_in_folder(ConfState().Page_folder, fs::path(std::string(rel)));
    if (path.empty() || !fs::is_regular_file(path, ec)) return {};
    const auto ends = [&](std::string_view ext) { return document.ends_with(ext); };
    if (ends(".css")) return TextFile(path, "text/css");
    if (ends(".html")) return TextFile(path, "text/html; charset=utf-8");
    if (ends(".js")) return TextFile(path, "application/x-javascript");
    if (ends(".jpg")) return {path.string(), "image/jpeg", "", true};
    if (ends(".gif")) return {path.string(), "image/gif", "", true};
    if (ends(".png")) return {path.string(), "image/png", "", true};
    if (ends(".svg")) return {path.string(), "image/svg+xml", "", true};
    return {};
}

fs::path Scheme_file(const std::string& name, std::string_view suffix) {
    if (!core::Is_plain_file_name(name)) return {};
    return core::Path_in_folder(ConfState().Scheme_folder, name + std::string(suffix));
}

fs::path Write_preview_files(int position) {
    if (ListItemAt(position).kind != TMimicItem::Scheme) return {};
    std::string name, colour;
    std::vector<std::string> svg;
    std::int32_t x = 0, y = 0;
    {
        std::lock_guard lock(core::ProjectEditLock());
        const core::TList_schemes& s = core::Store().Schemes[static_cast<std::size_t>(position)];
        name = s.Name_sh;
        svg = s.SVG;
        colour = s.BackGroundColor;
        x = s.x;
        y = s.y;
    }
    std::error_code ec;
    fs::create_directories(ConfState().Scheme_folder, ec);
    const fs::path file = Scheme_file(name), view = Scheme_file(name, "_view.svg");
    if (file.empty() || view.empty()) return {};
    if (!svg.empty()) {
        rtl::WriteTextLines(file, svg, rtl::TextEncoding::Utf8);
        if (svg.size() > 5)
            svg.insert(svg.begin() + 6, "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(x) + "\" height=\"" +
                                            std::to_string(y) + "\" fill=\"" + core::HtmlText(colour) +
                                            "\"></rect>");
        rtl::WriteTextLines(view, svg, rtl::TextEncoding::Utf8);
    }
    return view;
}

bool Save_scheme_to_SVG_file(int position, TEditorScheme& editor, TConfDialogs& dialogs) {
    if (ListItemAt(position).kind != TMimicItem::Scheme) return false;
    std::string file = dialogs.SaveFileName("*.svg", "pic.svg");
    if (file.empty()) return false;
    if (fs::path(file).extension().empty()) file += ".svg";
    std::vector<std::string> svg;
    {
        std::lock_guard lock(core::ProjectEditLock());
        if (position > std::min<std::int32_t>(core::Store().Scheme_count,
                                              static_cast<std::int32_t>(core::Store().Schemes.size()) - 1))
            return false;
        const core::TList_schemes& s = core::Store().Schemes[static_cast<std::size_t>(position)];
        editor.Set(position, s.Name_sh);
        svg = s.SVG;
    }
    if (svg.empty()) return false;
    if (!rtl::WriteTextLines(file, svg, rtl::TextEncoding::Utf8)) {
        dialogs.Error("Ошибка записи файла " + file);
        return false;
    }
    return true;
}

}  // namespace tarvik::conf

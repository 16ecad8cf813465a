#include "web/scheme/scheme_builder.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/folder_path.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"
#include "web/scheme/group_pages.h"
#include "web/scheme/svg_markup.h"
#include "web/scheme/svg_rewriters.h"

namespace tarvik::web {
namespace {

constexpr std::string_view kLog = "log_service.txt";
constexpr std::string_view kFolder = "svg_tmp";

void Log(const std::string& text) { plat::LogToFile(text, kLog); }

// A scheme or user page that elements may link to.
struct TLinkTarget {
    std::string page;  // "<Name_sh>.html" of a scheme, Name_sh of a user page
    std::string comment;
};

std::vector<TLinkTarget> LinkTargets() {
    const core::TStore& store = core::Store();
    std::vector<TLinkTarget> targets;
    for (std::int32_t i = 1; i <= store.Scheme_count && i < static_cast<std::int32_t>(store.Schemes.size()); ++i)
        targets.push_back({store.Schemes[i].Name_sh + ".html", store.Schemes[i].comment});
    for (std::int32_t i = 1;
         i <= store.User_scheme_count && i < static_cast<std::int32_t>(store.User_schemes.size()); ++i)
        targets.push_back({store.User_schemes[i].Name_sh, store.User_schemes[i].comment});
    return targets;
}

const TLinkTarget* FindTarget(const std::vector<TLinkTarget>& targets, std::string_view page) {
    for (const TLinkTarget& t : targets)
        if (t.page == page) return &t;
    return nullptr;
}

std::int32_t TagNomer(std::string_view name) { return name.empty() ? 0 : core::FindTagNomer(name); }

TSvgTag SvgTag(std::int32_t n) {
    const core::Tx2& t = core::Store().Tags[n];
    return {t.perem.Get(), t.Rus_name,   t.format_v, t.unit_of_measure,
            t.Upravlenie,  t.diskr_perem, t.Kvitir0,  t.Kvitir1};
}

// The tag a template names: "{{val.<tag>}}" (also after an expression, "{{2*val.<tag>}}") or
// "{{<tag>}}"; 0 when it names none exactly.
std::int32_t TemplateTag(std::string_view inner) {
    const std::size_t val = inner.rfind("val.");
    if (val != std::string_view::npos && (val == 0 || !IsNameChar(inner[val - 1], false))) {
        if (const std::int32_t n = TagNomer(inner.substr(val + 4))) return n;
    }
    return TagNomer(inner);
}

// How an element id names a tag.
enum class TIdKind { kNone, kDirect, kOn, kOff };
struct TIdTag {
    TIdKind kind = TIdKind::kNone;
    std::int32_t nomer = 0;
};

TIdTag IdTag(std::string_view id) {
    if (const std::int32_t n = TagNomer(id)) return {TIdKind::kDirect, n};
    if (id.ends_with("_on")) {
        if (const std::int32_t n = TagNomer(id.substr(0, id.size() - 3))) return {TIdKind::kOn, n};
    } else if (id.ends_with("_off")) {
        if (const std::int32_t n = TagNomer(id.substr(0, id.size() - 4))) return {TIdKind::kOff, n};
    }
    return {};
}

void AddTag(core::TList_schemes& w, std::int32_t n) {
    if (std::find(w.tx_a.begin() + 1, w.tx_a.end(), n) != w.tx_a.end()) return;
    w.tx_a.push_back(n);
    w.Kol_tx_a = static_cast<std::int32_t>(w.tx_a.size()) - 1;
}

// The builder of one scheme: works on a copy that is published when it is finished.
class TSchemePreparer {
  public:
    TSchemePreparer(core::TList_schemes& w, const std::vector<TLinkTarget>& targets) : w_(w), targets_(targets) {}

    void Run() {
        w_.Is_need_kvitir_t = false;
        w_.Is_alarm_foreignObject = false;
        w_.tx_a.assign(1, 0);
        w_.Kol_tx_a = 0;
        for (std::string& line : w_.SVG) line = Line(std::move(line));
        RangePass();
        AttrCssPass();
    }

  private:
    // The header of the scheme: its width and height give way to the full width of the page.
    void Header(std::string& line) {
        if (headerDone_ || line.find("<svg xmlns=\"http:") == std::string::npos) return;
        headerDone_ = true;
        const std::size_t width = line.find("width=\"");
        const std::size_t viewBox = line.find("viewBox=\"");
        if (width != std::string::npos && viewBox != std::string::npos && width < viewBox)
            line.replace(width, viewBox - width, " width=100% ");
    }

    std::string Line(std::string line) {
        Header(line);
        if (line.find("id=\"") == std::string::npos && line.find("}}") == std::string::npos) return line;
        std::vector<std::int32_t> tags;

        // Value templates, right to left so that the positions found stay valid.
        const std::vector<TSvgTemplate> templates = FindTemplates(line);
        for (auto t = templates.rbegin(); t != templates.rend(); ++t) {
            const std::int32_t n = TemplateTag(t->inner);
            if (n == 0) continue;
            tags.push_back(n);
            if (const std::string format = Svg_number_format(SvgTag(n)); !format.empty()) line.insert(t->close, format);
        }

        // Elements, right to left: each rule rewrites the opening tag of the element it names.
        const std::vector<TSvgElement> elements = FindIdElements(line);
        std::size_t done = std::string::npos;  // start of the element rewritten last
        for (auto e = elements.rbegin(); e != elements.rend(); ++e) {
            const TIdTag bound = IdTag(e->id);
            if (bound.nomer > 0) tags.push_back(bound.nomer);
            if (!e->complete || e->end >= done) continue;
            std::string element = line.substr(e->start, e->Length());
            if (InsertionPoint(element) < 2) continue;
            element = TagRule(bound, element, e->name);
            element = LinkRule(e->id, element);
            if (e->name == "rect" && element.starts_with(kAlarmPlaceholder)) {
                element = Svg_alarms_foreign_object(element);
                w_.Is_alarm_foreignObject = true;
            }
            line.replace(e->start, e->Length(), element);
            done = e->start;
        }

        std::sort(tags.begin(), tags.end());
        for (const std::int32_t n : tags) AddTag(w_, n);
        return line;
    }

    std::string TagRule(const TIdTag& bound, const std::string& element, const std::string& name) {
        switch (bound.kind) {
            case TIdKind::kDirect:
                return Svg_direct_rule(SvgTag(bound.nomer), element);
            case TIdKind::kOn:
            case TIdKind::kOff: {
                bool blinks = false;
                std::string out = Svg_state_rule(SvgTag(bound.nomer), bound.kind == TIdKind::kOff, element, name, blinks);
                if (blinks) w_.Is_need_kvitir_t = true;
                return out;
            }
            case TIdKind::kNone:
                break;
        }
        return element;
    }

    // Links and pop-ups: the id names a scheme ("<Name_sh>.html") or a user page, "POPUP_" before
    // it asks for the pop-up window.
    std::string LinkRule(std::string_view id, const std::string& element) const {
        constexpr std::string_view kPopup = "POPUP_";
        if (id.starts_with(kPopup)) {
            const std::string_view page = id.substr(kPopup.size());
            if (const TLinkTarget* t = FindTarget(targets_, page)) return Svg_add_popup_handler(page, t->comment, element);
            return element;
        }
        if (const TLinkTarget* t = FindTarget(targets_, id)) return Svg_add_scheme_link(id, t->comment, element);
        return element;
    }

    // Range colours: the rectangle that follows <g id="range_out_<tag>"> takes its fill colour from
    // the scheme document.
    void RangePass() {
        constexpr std::string_view kRange = "<g id=\"range_out_";
        w_.tx_range_out.assign(1, 0);
        w_.Kol_tx_range_out = 0;
        std::vector<std::string>& lines = w_.SVG;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t p = lines[i].find(kRange);
            if (p == std::string::npos) continue;
            const std::size_t from = p + kRange.size();
            const std::size_t quote = lines[i].find('"', from);
            const std::string name =
                lines[i].substr(from, quote == std::string::npos ? std::string::npos : quote - from);
            const std::int32_t n = TagNomer(name);
            if (n == 0) continue;
            w_.tx_range_out.push_back(n);
            w_.Kol_tx_range_out = static_cast<std::int32_t>(w_.tx_range_out.size()) - 1;
            if (i + 1 >= lines.size()) continue;
            std::string& next = lines[i + 1];
            const std::size_t fill = next.find("fill: ");
            if (next.find("<rect ") == std::string::npos || fill == std::string::npos) continue;
            const std::size_t semicolon = next.find(';', fill + 6);
            if (semicolon == std::string::npos) continue;
            next.replace(fill + 6, semicolon - fill - 6, "{{val.rng." + name + "}}");
            w_.Is_need_kvitir_t = true;
        }
    }

    // Tags an expression reads: "val.<tag>" and "val['<tag>']" (or with double quotes).
    void AddExpressionTags(std::string_view expr) {
        for (std::size_t p = expr.find("val"); p != std::string_view::npos; p = expr.find("val", p + 3)) {
            if (p > 0 && IsNameChar(expr[p - 1], false)) continue;
            const std::size_t after = p + 3;
            if (after < expr.size() && expr[after] == '.') {
                const std::string name = NameAfterVal(expr, after + 1, [](const std::string& s) { return TagNomer(s) > 0; });
                if (!name.empty()) AddTag(w_, TagNomer(name));
            } else if (after + 1 < expr.size() && expr[after] == '[' && (expr[after + 1] == '\'' || expr[after + 1] == '"')) {
                const std::size_t close = expr.find(expr[after + 1], after + 2);
                if (close == std::string_view::npos) continue;
                if (const std::int32_t n = TagNomer(expr.substr(after + 2, close - after - 2))) AddTag(w_, n);
            }
        }
    }

    // The attribute and CSS rules of the scheme become the lines of its page's refresh function.
    void AttrCssPass() {
        w_.jquery_set_attrs.clear();
        const std::int32_t count =
            std::min<std::int32_t>(w_.Kol_change_gr_prim, static_cast<std::int32_t>(w_.change_gr_prim.size()) - 1);
        for (std::int32_t k = 1; k <= count; ++k) {
            const core::Tchange_gr_prim& r = w_.change_gr_prim[k];
            const std::string expr = r.dec_hex == 2 ? "decimalToHex(" + r.eval_d + ",6)" : r.eval_d;
            if (r.attr_css == "attr") {
                w_.jquery_set_attrs.push_back("$( \"#" + r.id + "\" ).attr({ " + r.prop + ": " + expr + "});");
            } else if (r.attr_css == "css") {
                w_.jquery_set_attrs.push_back("$( \"#" + r.id + "\" ).css(\"" + r.prop + "\", \"" + r.reshetka +
                                              "\"+" + expr + ");");
            }
            AddExpressionTags(r.eval_d);
        }
    }

    core::TList_schemes& w_;
    const std::vector<TLinkTarget>& targets_;
    bool headerDone_ = false;
};

// svg_tmp/<Name_sh>.svg2 in the ANSI code page; a failure is logged and the builder goes on.
void WriteSchemeFile(const core::TList_schemes& w) {
    if (!core::Is_plain_file_name(w.Name_sh)) {
        Log("Ошибка записи схемы в " + std::string(kFolder) + ": недопустимое имя " + w.Name_sh);
        return;
    }
    const std::filesystem::path folder = plat::HomeDir() / kFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string bytes;
    for (const std::string& line : w.SVG) bytes += rtl::Utf8ToAnsi(line) + "\r\n";
    std::string error;
    if (!rtl::WriteFileAtomic(folder / (w.Name_sh + ".svg2"), bytes, rtl::kKeepFileMode, &error)) {
        Log("Ошибка записи файла " + std::string(kFolder) + "/" + w.Name_sh + ".svg2: " +
            (ec ? ec.message() + "; " : std::string()) + error);
    }
}

// Appends the generated group pages and points their user pages at them. The groups' and tags'
// names are read under the project edit lock, taken before the schemes lock as everywhere.
void PublishGroupPages() {
    core::TStore& store = core::Store();
    std::lock_guard edit(core::ProjectEditLock());
    std::vector<TGroupPage> made =
        Svg_group_templates(store.Schemes, store.Scheme_count, store.User_schemes, store.User_scheme_count);
    std::unique_lock lock(core::Schemes_lock());
    store.Schemes.resize(static_cast<std::size_t>(store.Scheme_count) + 1);
    for (std::size_t u = 1; u < store.User_schemes.size(); ++u) store.User_schemes[u].Link_to_sheme_svg = 0;
    for (TGroupPage& page : made) {
        store.Schemes.push_back(std::move(page.scheme));
        store.Scheme_count = static_cast<std::int32_t>(store.Schemes.size()) - 1;
        store.User_schemes[page.userPage].Link_to_sheme_svg = store.Scheme_count;
    }
}

}  // namespace

void Build_scheme_pages() {
    core::TStore& store = core::Store();
    try {
        PublishGroupPages();
    } catch (const std::exception& e) {
        Log(std::string("Ошибка построения групповых схем ") + e.what());
    } catch (...) {
        Log("Ошибка построения групповых схем");
    }
    // Only this thread changes the scheme lists, so it reads them without the lock; it takes the
    // lock to publish.
    const std::vector<TLinkTarget> targets = LinkTargets();
    for (std::int32_t i = 1; i <= store.Scheme_count && i < static_cast<std::int32_t>(store.Schemes.size()); ++i) {
        try {
            core::TList_schemes work = store.Schemes[i];
            {
                // /newparam.php changes the tags' names, formats and units under this lock.
                std::lock_guard edit(core::ProjectEditLock());
                TSchemePreparer(work, targets).Run();
            }
            work.is_prepare = true;
            WriteSchemeFile(work);
            std::unique_lock lock(core::Schemes_lock());
            store.Schemes[i] = std::move(work);
        } catch (const std::exception& e) {
            Log("Ошибка подготовки схемы " + store.Schemes[i].Name_sh + " " + e.what());
        } catch (...) {
            Log("Ошибка подготовки схемы " + store.Schemes[i].Name_sh);
        }
    }
}

}  // namespace tarvik::web

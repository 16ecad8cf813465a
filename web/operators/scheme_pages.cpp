#include "web/operators/scheme_pages.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "core/base/folder_path.h"
#include "core/base/html_text.h"
#include "core/consumers/alarms.h"
#include "core/project/project_settings.h"
#include "core/store/records.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {

using core::Store;

namespace {

using core::HtmlText;
using core::JsTextInAttribute;

constexpr const char* kNoCache = "no-cache";
constexpr const char* kNoRangeColour = "#E0E0E0";
constexpr const char* kSvgFolder = "svg_tmp";
constexpr const char* kNoRights = "Нет прав на управление";
constexpr const char* kButton = "  <button type=\"button\" class=\"ui-button ui-widget ui-corner-all\" ";

using TSchemeRef = std::shared_ptr<const core::TList_schemes>;

// --- Encodings for the places texts land in.

// A JSON line placed inside <script>: "<", ">" and "&" only occur inside JSON strings, where
// their \u forms mean the same; so does U+2028/U+2029, which older script parsers end lines at.
std::string JsonInScript(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < line.size() && line[i + 1] == '\x80' &&
                   (line[i + 2] == '\xA8' || line[i + 2] == '\xA9')) {
            out += line[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A script line of the project (the scheme's attribute rules): it may not end the script
// element or open a comment in it.
std::string ScriptLine(std::string_view line) {
    return rtl::StringReplace(rtl::StringReplace(line, "</", "<\\/"), "<!--", "<\\!--");
}

// A colour for the style sheet: only characters of colour values pass.
std::string CssColour(std::string_view text) {
    std::string out;
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("#%(),. -").find(c) != std::string_view::npos)
            out += c;
    return out;
}

// --- Names of pages.

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The page without one leading "/" or "\" when it is longer than two characters.
std::string_view WithoutSlash(std::string_view page) {
    if (page.size() > 2 && (page[0] == '/' || page[0] == '\\')) page.remove_prefix(1);
    return page;
}

// The scheme name of a page path: without its leading "/" and its first ".html".
std::string SchemeNameOfPath(std::string_view path) {
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    std::string name(path);
    if (const auto at = name.find(".html"); at != std::string::npos) name.erase(at, 5);
    return name;
}

std::int32_t SchemeCountUnlocked() {
    const auto& s = Store();
    return std::clamp<std::int32_t>(s.Scheme_count, 0, static_cast<std::int32_t>(s.Schemes.size()) - 1);
}

// What the lists of pages read of a scheme.
struct TSchemeHead {
    std::string Name_sh, comment;
    bool DonNtShowLink = false;
};

// The heads of schemes 1..count ([0] is scheme 1), copied under one shared schemes lock.
std::vector<TSchemeHead> SchemeHeads() {
    std::shared_lock lock(core::Schemes_lock());
    std::vector<TSchemeHead> heads;
    heads.reserve(static_cast<std::size_t>(SchemeCountUnlocked()));
    for (std::int32_t i = 1; i <= SchemeCountUnlocked(); ++i) {
        const core::TList_schemes& s = Store().Schemes[i];
        heads.push_back({s.Name_sh, s.comment, s.DonNtShowLink});
    }
    return heads;
}

// The first scheme named `name`, with its number; an empty record for none. Only that scheme
// is copied whole.
TSchemeRef SchemeNamed(std::string_view name, std::int32_t* number = nullptr, bool withSvg = false) {
    if (number) *number = 0;
    const std::vector<TSchemeHead> heads = SchemeHeads();
    for (std::size_t i = 0; i < heads.size(); ++i) {
        if (heads[i].Name_sh != name) continue;
        const auto n = static_cast<std::int32_t>(i + 1);
        TSchemeRef s = Web_scheme(n, withSvg);
        if (!s) break;  // the project was replaced meanwhile
        if (number) *number = n;
        return s;
    }
    return std::make_shared<core::TList_schemes>();
}

std::int32_t UserPageCount() {
    const auto& s = Store();
    return std::clamp<std::int32_t>(s.User_scheme_count, 0,
                                    static_cast<std::int32_t>(s.User_schemes.size()) - 1);
}

const core::TUsers_prof* User(std::int32_t user) {
    const auto& s = Store();
    if (user < 1 || user > s.User_count || user >= static_cast<std::int32_t>(s.Users.size())) return nullptr;
    return &s.Users[user];
}

// Whether the page is "<name>.html".
bool IsPageOf(std::string_view page, std::string_view name) {
    return page.size() == name.size() + 5 && page.starts_with(name) && page.ends_with(".html");
}

// Whether the user's list leaves the page to the user (every page without users).
bool UserAllows(std::string_view page, std::int32_t user) {
    const core::TUsers_prof* u = User(user);
    if (!u) return true;
    const std::string_view bare = WithoutSlash(page);
    return std::none_of(u->Sheme_permission.begin(), u->Sheme_permission.end(),
                        [&](const std::string& refused) { return refused == bare; });
}

bool PopupAlarms() {
    return core::ProjectSettings().History_alarms_any;
}

// --- Scheme document parts.

struct TTagRead {
    std::string name;
    core::TTagValue value;
    std::string colour;
    bool kvitir = false;  // acknowledgement wanted on 0 or on 1
    bool need = false;    // acknowledgement due
    bool formatted = false;
};

bool ReadTag(std::int32_t n, TTagRead& out) {
    const core::Tx2* tag = Store().TagAt(n);
    if (!tag) return false;
    out.name = tag->perem.str();
    tag->ReadValue([&](const core::Tx2& t) {
        out.value.Text = t.Text;
        out.value.AsFloat = t.AsFloat;
        out.value.Quality = t.Quality;
        out.colour = t.color_of_out_or_range;
    });
    out.kvitir = tag->Kvitir0 || tag->Kvitir1;
    out.need = tag->Need_kvitir;
    out.formatted = tag->is_format_v;
    return true;
}

std::string SchemeValue(const TTagRead& t) {
    if (t.formatted) return t.value.Quality == core::kQualityGood ? rtl::FloatToStr(t.value.AsFloat) : "??";
    return Web_cut_decimals(t.value.Text, 2);
}

std::string Entry(const std::string& name, const std::string& value) {
    return "        " + JsonText(name) + ": " + JsonText(value);
}

// Entries one a line, a comma after every line but the last.
void AddEntries(const std::vector<std::string>& entries, TLines& lines) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        lines.push_back(entries[i] + (i + 1 < entries.size() ? "," : ""));
}

std::vector<std::int32_t> Numbers(const std::vector<std::int32_t>& from1, std::int32_t count) {
    std::vector<std::int32_t> out;
    for (std::int32_t k = 1; k <= count && k < static_cast<std::int32_t>(from1.size()); ++k)
        out.push_back(from1[k]);
    return out;
}

// --- Page head parts.

void AddScriptHead(TLines& lines) {
    lines.insert(lines.end(),
                 {
                     "<script>",
                     "  var new_alarms = false;",
                     "  var data_alarm = {};",
                     "  function decimalToHex(d, padding) {",
                     "      var hex = Number(d).toString(16);",
                     "      padding = typeof (padding) === \"undefined\" || padding === null ? 2 : padding;",
                     "      while (hex.length < padding) {",
                     "          hex = \"0\" + hex;",
                     "      }",
                     "      return hex;",
                     "  }",
                     "  function Kvitir_TS(d) {",
                     "      $.post(\"kvitirts.php\", d);",
                 });
    if (PopupAlarms()) lines.push_back("  toastr.clear();");
    lines.insert(lines.end(),
                 {
                     "  }",
                     "  var countryApp = angular.module('countryApp', []);",
                     "  countryApp.controller('CountryCtrl', function ($scope, $http, $interval){",
                 });
}

void AddFilters(TLines& lines) {
    lines.insert(lines.end(),
                 {
                     "  countryApp.filter('format_off', function() {",
                     "    return function(text) {",
                     "      return String(text).charAt(0) === \"0\" ? \"1\" : \"0\";",
                     "    };",
                     "  });",
                     "  countryApp.filter('format_on', function() {",
                     "    return function(text) {",
                     "      return String(text).charAt(0) === \"1\" ? \"1\" : \"0\";",
                     "    };",
                     "  });",
                     "  countryApp.filter('kvt', function() {",
                     "    return function(text) {",
                     "      return String(text).charAt(0) === \"1\" ? \"0\" : \"1\";",
                     "    };",
                     "  });",
                     "  countryApp.filter('numb', function() {",
                     "    return function(text, opt1, opt2, ed_izm) {",
                     "      var s = (text === undefined || text === null) ? \"\" : String(text);",
                     "      var unit = (ed_izm === undefined) ? \"\" : ed_izm;",
                     "      var i;",
                     "      if (s !== \"\" && s.indexOf(\"?\") < 0) {",
                     "        var v = Number(s).toFixed(opt2);",
                     "        var pad = \"\";",
                     "        for (i = v.split(\".\")[0].length; i < opt1; i++) pad += \" \";",
                     "        return pad + v + \" \" + unit;",
                     "      }",
                     "      var blanks = \"\";",
                     "      for (i = 0; i < opt1 + opt2 - 1; i++) blanks += \" \";",
                     "      return blanks + \"?? \" + unit;",
                     "    };",
                     "  });",
                     "   </script>",
                 });
}

std::string NavButton(std::string_view target, std::string_view label) {
    return std::string(kButton) + "onClick=\"javascript:window.location='" + JsTextInAttribute(target) +
           "'\">" + HtmlText(label) + "</button>";
}

void AddNavigation(std::int32_t user, std::int32_t a, const core::TList_schemes& scheme, TLines& lines) {
    lines.push_back("<p>");
    std::int32_t first = 1;
    if (core::ProjectSettings().Web_start_page.empty()) {
        lines.push_back(NavButton("index.html", "Главная"));
        first = 2;
    }
    // Every listed page is known: only the user's list can refuse it.
    const std::vector<TSchemeHead> heads = SchemeHeads();
    for (std::size_t i = static_cast<std::size_t>(first) - 1; i < heads.size(); ++i) {
        const TSchemeHead& s = heads[i];
        if (s.DonNtShowLink || !UserAllows(s.Name_sh + ".html", user)) continue;
        lines.push_back(NavButton(s.Name_sh + ".html", s.comment.empty() ? s.Name_sh : s.comment));
    }
    for (std::int32_t j = 1; j <= UserPageCount(); ++j) {
        const core::TList_users_schemes& p = Store().User_schemes[j];
        if (p.DonNtShowLink || !UserAllows(p.Name_sh, user)) continue;
        std::string label = p.comment;
        if (label.empty()) label = p.Type_of == 1 ? "Журнал" : p.Type_of == 2 ? "Измерения" : p.Name_sh;
        lines.push_back(NavButton(p.Name_sh, label));
    }
    if (scheme.Is_need_kvitir_t)
        lines.push_back(std::string(kButton) + "onClick=\"Kvitir_TS('" + rtl::IntToStr(a) +
                        "')\">Квитировать</button>");
    if (scheme.Is_alarm_foreignObject)
        lines.push_back(std::string(kButton) + "onClick=\"Kvitir_All()\">Квитировать алармы</button>");
    lines.push_back("<label id=\"label_err\"></label>");
    if (User(user))
        lines.push_back(
            R"html(<button type="button" class="ui-button ui-widget ui-corner-all" style="position:absolute;)html"
            R"html(right: 8px" title="Выход" onClick="Log_out()">X</button>)html");
    lines.push_back("</p>");
}

TWebAnswer PageAnswer(const TLines& lines) {
    return {lines.empty() ? std::string() : JoinLines(lines), "text/html", kNoCache};
}

}  // namespace

// The page builder publishes each finished scheme whole under the schemes lock; a copy taken
// under it shared is either the scheme as the project gave it or the finished one.
std::shared_ptr<const core::TList_schemes> Web_scheme(std::int32_t n, bool withSvg) {
    auto s = std::make_shared<core::TList_schemes>();
    std::shared_lock lock(core::Schemes_lock());
    if (n < 1 || n > SchemeCountUnlocked()) return nullptr;
    const core::TList_schemes& from = Store().Schemes[n];
    s->Name_sh = from.Name_sh;
    s->comment = from.comment;
    s->DonNtShowLink = from.DonNtShowLink;
    s->BackGroundColor = from.BackGroundColor;
    if (from.is_prepare) {
        s->is_prepare = true;
        s->Is_need_kvitir_t = from.Is_need_kvitir_t;
        s->Is_alarm_foreignObject = from.Is_alarm_foreignObject;
        if (withSvg) s->SVG = from.SVG;
        s->tx_a = from.tx_a;
        s->Kol_tx_a = from.Kol_tx_a;
        s->tx_range_out = from.tx_range_out;
        s->Kol_tx_range_out = from.Kol_tx_range_out;
        s->jquery_set_attrs = from.jquery_set_attrs;
    }
    return s;
}

std::int32_t Web_find_scheme_number(std::string_view name) {
    std::shared_lock lock(core::Schemes_lock());  // the builder sets the links of group pages
    const std::int32_t count = SchemeCountUnlocked();
    if (count == 0) return 0;
    if (name == "index.html" || name == "/" || name == "\\") return 1;
    for (std::int32_t i = 1; i <= count; ++i)
        if (IsPageOf(name, Store().Schemes[i].Name_sh)) return i;
    for (std::int32_t j = 1; j <= UserPageCount(); ++j) {
        const core::TList_users_schemes& p = Store().User_schemes[j];
        if (p.Name_sh != name || !p.common_sheme) continue;
        return p.Link_to_sheme_svg > 0 && p.Link_to_sheme_svg <= count ? p.Link_to_sheme_svg : 0;
    }
    return 0;
}

bool Web_page_allowed(std::string_view page, std::int32_t user) {
    bool known = !Contains(page, ".html");
    {
        std::shared_lock lock(core::Schemes_lock());  // the builder appends group pages
        for (std::int32_t j = 1; j <= UserPageCount() && !known; ++j)
            known = Store().User_schemes[j].Name_sh == page;
        for (std::int32_t i = 1; i <= SchemeCountUnlocked() && !known; ++i) {
            const std::string& name = Store().Schemes[i].Name_sh;
            known = IsPageOf(page, name) || (page.starts_with('/') && IsPageOf(page.substr(1), name));
        }
    }
    return known && UserAllows(page, user);
}

std::string Web_scheme_caption(std::string_view page) {
    const std::string name = SchemeNameOfPath(page);
    for (const TSchemeHead& s : SchemeHeads())
        if (s.Name_sh == name) return s.comment.empty() ? s.Name_sh : s.comment;
    return {};
}

void Web_scheme_page_head(std::string_view pagePath, std::int32_t user, TLines& lines, std::int32_t a) {
    std::int32_t found = 0;
    const TSchemeRef scheme = SchemeNamed(SchemeNameOfPath(pagePath), &found);
    const core::TUsers_prof* u = User(user);
    const bool control = u ? u->Use_TU : true;
    const std::string userText = u ? " Работает " + u->Name + " " + u->comment : std::string();
    const bool alarmList = scheme->Is_alarm_foreignObject;
    const bool popups = PopupAlarms();
    const std::string number = rtl::IntToStr(a);
    const std::string get = "    $http.get('" + number + ".json').success(function(data) {";

    lines.insert(lines.end(), {"<!DOCTYPE html>", "<html ng-app=\"countryApp\">", "<head>",
                               " <meta name=\"Content-Type\" content=\"text/html; charset=utf-8\">",
                               " <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"});
    lines.push_back(" <title>TarvikVEZUR " + HtmlText(Web_scheme_caption(pagePath) + userText) + "</title>");
    lines.insert(lines.end(),
                 {" <link rel=\"stylesheet\" href=\"./css/jquery-ui.css\">", "<style>",
                  "@media all and (-ms-high-contrast: none), (-ms-high-contrast: active) {",
                  " svg {height :1000px !important;", "}", "} ",
                  "body {background: " + CssColour(scheme->BackGroundColor) + " !important;}", "</style>"});
    lines.push_back("  <script src=\"./js/jquery.js\"></script>");
    lines.push_back("  <script src=\"./js/jquery-ui.js\"></script>");
    if (popups) {
        lines.push_back(" <link rel=\"stylesheet\" href=\"./css/toastr.css\">");
        lines.push_back("  <script src=\"./js/toastr.js\"></script>");
        lines.push_back("  <script src=\"./js/alarmpopup.js\"></script>");
    }
    lines.push_back(" <script src=\"./js/angular.min.js\"></script>");
    AddScriptHead(lines);

    // Initial values, so the page shows them before its first fetch.
    TLines values;
    if (Web_scheme_values_json(number, values) && values.size() > 3) {
        lines.push_back("      var dataload =");
        for (const auto& line : values) lines.push_back(JsonInScript(line));
        lines.push_back("      ;");
        lines.push_back("      $scope.val = dataload.val;");
    }
    auto addAttrs = [&] {
        if (found > 0)
            for (const auto& line : scheme->jquery_set_attrs) lines.push_back(ScriptLine(line));
    };

    lines.push_back(get);
    lines.push_back("      $scope.val = data.val;");
    lines.push_back("      console.log(data.val);");
    if (alarmList) lines.push_back("      new_alarms = true;");
    addAttrs();
    lines.push_back("    });");

    lines.push_back("$interval(function(){");
    lines.push_back(get);
    lines.push_back("      $scope.val = data.val;");
    lines.push_back(popups ? "   var   Use_Popup_Alarms = true;" : "   var   Use_Popup_Alarms = false;");
    lines.insert(lines.end(),
                 {"      if (Use_Popup_Alarms) {",
                  "        if (typeof window.seen_alarm_id === \"undefined\") window.seen_alarm_id = "
                  "data.current_alarm_id.id;",
                  "        if (data.current_alarm_id.id != window.seen_alarm_id) {",
                  "          window.seen_alarm_id = data.current_alarm_id.id;", "          history_alarm();",
                  "        }", "      }", "\t    $( \"#label_err\" ).text( \"\" );"});
    if (alarmList) {
        lines.push_back("      swap_alarm(data.alarms);");
        lines.push_back("      new_alarms = true;");
    }
    addAttrs();
    lines.insert(
        lines.end(),
        {"    }).error(function(data, status) {", "      console.log('Ошибка ' + status);",
         "\t    $( \"#label_err\" ).text( 'Нет связи с сервером!' );", "    });", "},1000);", "  });"});
    AddFilters(lines);

    lines.push_back(control ? " <script src=\"./js/vezur.js\"></script>"
                            : " <script src=\"./js/no_tu.js\"></script>");
    if (alarmList) {
        lines.push_back(" <script src=\"./js/w2ui.min.js\"></script>");
        lines.push_back(" <link rel=\"stylesheet\" href=\"./css/w2ui.min.css\">");
        lines.push_back(" <script src=\"./js/alarms_fo.js\"></script>");
    }
    lines.push_back("</head>");

    lines.push_back("<body ng-controller=\"CountryCtrl\">");
    lines.push_back(std::string("<div id=\"dialog-confirm\" title=\"") +
                    (control ? "Выберите действие" : kNoRights) + "\">");
    lines.push_back(" <label id=\"label2\">Loading...</label>");
    lines.push_back("</div>");
    lines.push_back(std::string("<div id=\"dialog-ti\" title=\"") + (control ? "Введите число" : kNoRights) +
                    "\">");
    lines.push_back(" <label id=\"labelti\">Loading...</label>");
    if (control)
        lines.push_back(
            " <input type=\"text\" name=\"nameti\" id=\"nameti\" value=\"0\" class=\"text ui-widget-content "
            "ui-corner-all\">");
    lines.push_back("</div>");
    AddNavigation(user, a, *scheme, lines);
}

void Web_scheme_page_body(std::string_view pagePath, TLines& lines) {
    std::int32_t found = 0;
    const std::string name = SchemeNameOfPath(pagePath);
    const TSchemeRef scheme = SchemeNamed(name, &found, true);
    if (found == 0) {
        lines.push_back(
            "<p>Нет прав для просмотра схемы. <a href=\"index.html\">Вернуться на главную</a></p>");
        return;
    }
    std::vector<std::string> svg;
    if (scheme->is_prepare) {
        svg = scheme->SVG;
    } else if (core::Is_plain_file_name(name)) {
        // The rewritten text of an earlier run until the builder has finished this scheme.
        rtl::ReadTextLines(plat::HomeDir() / kSvgFolder / (name + ".svg2"), svg);
    }
    std::size_t from = 0;
    if (svg.size() > 3) {
        for (int k = 0; k < 2; ++k)
            if (!Contains(svg[from], "<svg")) ++from;
    }
    lines.insert(lines.end(), svg.begin() + static_cast<std::ptrdiff_t>(from), svg.end());
}

void Web_scheme_page_close(TLines& lines) {
    lines.push_back("</body>");
    lines.push_back("</html>");
}

TWebAnswer Web_page(std::string_view document, std::int32_t user) {
    std::string doc(document);
    std::string startName = "/index.html";
    const std::string& start = core::ProjectSettings().Web_start_page;
    if (!start.empty()) {
        const auto at = doc.find("/index.html");
        if (at == 0 || at == 1) doc = rtl::StringReplace(doc, "/index.html", "/" + start, true, true);
        if (doc == "/") doc = "/" + start;
        startName = start;
    }
    std::string pageName = doc.size() > 1 && doc[0] == '/' ? doc.substr(1) : doc;

    const std::vector<TSchemeHead> heads = SchemeHeads();
    std::string permissionPage = doc;
    if (!heads.empty() && (doc == "/" || doc == "/index.html")) permissionPage = heads[0].Name_sh;

    TLines lines;
    if (const std::int32_t n = Web_find_scheme_number(pageName);
        n > 0 && n <= static_cast<std::int32_t>(heads.size())) {
        const std::string path = "/" + heads[static_cast<std::size_t>(n) - 1].Name_sh + ".html";
        Web_scheme_page_head(path, user, lines, n);
        if (Web_page_allowed(permissionPage, user)) {
            Web_scheme_page_body(path, lines);
        } else {
            lines.clear();
            Web_scheme_page_head(path, user, lines, Web_find_scheme_number(startName));
            if (Web_page_allowed(startName, user)) Web_scheme_page_body(startName, lines);
        }
        Web_scheme_page_close(lines);
        return PageAnswer(lines);
    }

    if (heads.empty() && UserPageCount() > 0 && (doc == "/index.html" || doc == "/"))
        pageName = Store().User_schemes[1].Name_sh;
    if (Web_page_allowed(pageName, user)) {
        // A user page: its file below web_main, as it is (paths leaving web_main are not served).
        std::string text;
        if (const auto file = WebMainFile(pageName); !file.empty())
            rtl::ReadTextFile(file, text, rtl::TextEncoding::Utf8);
        return {text, "text/html", kNoCache};
    }
    Web_scheme_page_head("", user, lines, Web_find_scheme_number(startName));
    Web_scheme_page_body(startName, lines);
    return PageAnswer(lines);
}

bool Web_scheme_values_json(std::string_view name, TLines& lines) {
    if (name == "0") {
        lines.push_back(R"({"val":{"kvit":{},"rng":{}},"current_alarm_id":{"id":0}})");
        return true;
    }
    const std::int32_t n = rtl::StrToIntDef(name, 0);
    const TSchemeRef scheme = Web_scheme(n);
    if (!scheme) return false;

    std::vector<std::string> values, kvit, rng;
    TTagRead t;
    if (scheme->is_prepare) {
        for (const std::int32_t nomer : Numbers(scheme->tx_a, scheme->Kol_tx_a)) {
            if (!ReadTag(nomer, t)) continue;
            values.push_back(Entry(t.name, SchemeValue(t)));
            if (t.kvitir) kvit.push_back(Entry(t.name, t.need ? "1" : "0"));
        }
    } else {
        // Before the builder has listed the scheme's tags: every tag of the store.
        for (std::int32_t nomer = 1; nomer <= Store().Total; ++nomer) {
            if (!ReadTag(nomer, t)) continue;
            values.push_back(Entry(t.name, Web_cut_decimals(t.value.Text, 2)) + ",");
            if (t.kvitir) kvit.push_back(Entry(t.name, t.need ? "1" : "0"));
        }
    }
    for (const std::int32_t nomer : Numbers(scheme->tx_range_out, scheme->Kol_tx_range_out))
        if (ReadTag(nomer, t)) rng.push_back(Entry(t.name, t.colour.empty() ? kNoRangeColour : t.colour));

    lines.push_back("{");
    lines.push_back("    \"val\":{");
    if (scheme->is_prepare) {
        AddEntries(values, lines);
        if (!values.empty()) lines.push_back("    ,");
    } else {
        lines.insert(lines.end(), values.begin(), values.end());
    }
    lines.push_back("    \"kvit\":{");
    AddEntries(kvit, lines);
    lines.push_back("    },");
    lines.push_back("    \"rng\":{");
    AddEntries(rng, lines);
    lines.push_back("    }");
    if (scheme->Is_alarm_foreignObject) {
        lines.push_back("        }, ");
        lines.push_back("        \"alarms\":");
        for (auto& line : core::Alarms_document_lines()) lines.push_back(std::move(line));
    } else {
        lines.push_back("        }");
    }
    lines.push_back(",");
    lines.push_back("        \"current_alarm_id\":{\"id\":" + rtl::IntToStr(core::Current_alarm_id()) + "}");
    lines.push_back("}");
    return true;
}

void Web_user_permission_json(std::int32_t user, TLines& lines) {
    const core::TUsers_prof* u = User(user);
    lines.push_back("{\"current_user\":" + JsonText(u ? u->Name : "") + ",");
    lines.push_back("\"current_user_comment\":" + JsonText(u ? u->comment : "") + ",");
    lines.push_back("\"permissions\":[");
    bool first = true;
    auto add = [&](const std::string& page, const std::string& comment) {
        lines.push_back(std::string(first ? "" : ",") + "{\"name\":" + JsonText(page) + ", \"comment\":" +
                        JsonText(comment) + ", \"permission\":" + (UserAllows(page, user) ? "1" : "0") + "}");
        first = false;
    };
    for (const TSchemeHead& s : SchemeHeads()) add(s.Name_sh + ".html", s.comment);
    for (std::int32_t j = 1; j <= UserPageCount(); ++j)
        add(Store().User_schemes[j].Name_sh, Store().User_schemes[j].comment);
    lines.push_back("]");
    lines.push_back("}");
}

}  // namespace tarvik::web

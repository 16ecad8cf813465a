#include "web/diagnostic/diag_html.h"

#include <httplib.h>

#include <array>
#include <utility>

#include "core/service/diag_reply.h"

namespace tarvik::web {
namespace {

constexpr const char* kTitleText = "Web-интерфейс VEZUR-системы TarvikVezur.";

struct TNavItem {
    const char* page;
    const char* label;
    std::array<const char*, 2> current_for;  // the documents that mark it current
};

constexpr std::array<TNavItem, 8> kHeadNav{{
    {"titek.php", "Измерения", {"/", "/titek.php"}},
    {"tstek.php", "Текущие сигналы", {"/tstek.php", nullptr}},
    {"reg.php", "Журнал", {"/reg.php", nullptr}},
    {"arch.php", "Архив измерений", {"/arch.php", nullptr}},
    {"mb.php", "ModBus", {"/mb.php", nullptr}},
    {"cli.php", "МЭК-104", {"/cli.php", nullptr}},
    {"help.html", "Помощь", {nullptr, nullptr}},
    {"index-7.html", "О программе", {nullptr, nullptr}},
}};

constexpr std::array<std::pair<const char*, const char*>, 6> kFooterNav{{
    {"titek.php", "Текущие измерения"},
    {"tstek.php", "Текущие сигналы"},
    {"reg.php", "Журнал"},
    {"arch.php", "Архив измерений"},
    {"help.html", "Помощь"},
    {"index-7.html", "О программе"},
}};

bool IsCurrent(const TNavItem& item, std::string_view document) {
    for (const char* d : item.current_for)
        if (d && document == d) return true;
    return false;
}

std::string Title(std::string_view document) {
    const std::string t = kTitleText;
    if (document.empty() || document == "/" || document == "/titek.php")
        return "  <title>Текущие измерения. " + t + "</title>";
    if (document == "/tstek.php") return "  <title>Текущие сигналы. " + t + "</title>";
    if (document == "/reg.php") return "  <title>Журнал событий. " + t + "</title>";
    if (document == "/alarm.php") return "  <title>Текущие аварии. " + t + "</title>";
    if (document == "/arch.php") return "  <title>Архив измерений. " + t + "</title>";
    if (document == "/mb.php") return "  <title>Клиенты Modbus.</title>";
    if (document == "/cli.php") return "  <title>Клиенты МЭК-104.</title>";
    return {};
}

}  // namespace

std::string DecodeQuery(std::string_view raw) {
    return core::Diag_param_text(httplib::detail::decode_url(std::string(raw), false));
}

std::string RowOpen(std::int64_t counter) {
    return counter % 2 != 0 ? "<tr class=\"even\" >" : "<tr class=\"odd\" >";
}

void FrameA(TLines& lines) {
    lines.insert(lines.end(), {"    </div>", "</section>", "<section class=\"row-2\">",
                               "  \t<div class=\"container_12\">"});
}

void FrameB(TLines& lines) {
    lines.insert(lines.end(), {"    </div>", "  </section>", "\t<section class=\"row-2\">",
                               "    \t<div class=\"container_12\">"});
}

void Web_page_head(std::string_view document, TLines& lines) {
    lines.insert(lines.end(), {"<!DOCTYPE html>", "<html lang=\"ru\">", "<head>"});
    if (std::string title = Title(document); !title.empty()) lines.push_back(std::move(title));
    lines.insert(lines.end(),
                 {
                     "  <meta charset=\"Windows-1251\">",
                     "  <link rel=\"stylesheet\" href=\"css/reset.css\" type=\"text/css\" media=\"all\">",
                     "  <link rel=\"stylesheet\" href=\"css/grid.css\" type=\"text/css\" media=\"all\">",
                     "  <link rel=\"stylesheet\" href=\"css/style.css\" type=\"text/css\" media=\"all\">",
                     "  <!--[if lt IE 7]>",
                     "  <link rel=\"stylesheet\" href=\"css/ie/ie6.css\" type=\"text/css\" media=\"screen\">",
                     "  <![endif]-->",
                     "  <!--[if lt IE 9]>",
                     "  <script type=\"text/javascript\" src=\"js/html5.js\"></script>",
                     "  <![endif]-->",
                     "</head>",
                     "",
                     "<body id=\"page2\">",
                     "  <header>",
                     "    <div class=\"container_12\">",
                     "      <div class=\"logo\">",
                     "        <h1><a href=\"titek.php\">TarvikVEZUR</a></h1>",
                     "        <span>Архивные и текущие значения VEZUR</span>",
                     "      </div>",
                     "      <a href=\"#\" class=\"rss\"> </a>",
                     "      <nav>",
                     "        <ul>",
                 });
    for (const TNavItem& item : kHeadNav) {
        const char* open = IsCurrent(item, document) ? "          <li class=\"current\">" : "          <li>";
        lines.push_back(std::string(open) + "<a href=\"" + item.page + "\">" + item.label + "</a></li>");
    }
    lines.insert(lines.end(), {
                                  "        </ul>",
                                  "      </nav>",
                                  "    </div>",
                                  "  </header>",
                                  "  <section id=\"main-banner\">",
                                  "  \t<div class=\"container_12\">",
                                  "<!-- .banner -->",
                                  "  <section id=\"content\">",
                              });
}

void Web_page_footer(TLines& lines) {
    lines.insert(lines.end(), {
                                  "</div>",
                                  "    </section>",
                                  "  </section>",
                                  "  <footer>",
                                  "    <div class=\"container_12\">",
                                  "      <div class=\"indent\">",
                                  "        <nav>",
                                  "          <ul>",
                              });
    for (const auto& [page, label] : kFooterNav)
        lines.push_back(std::string("            <li><a href=\"") + page + "\">" + label + "</a></li>");
    lines.insert(lines.end(), {
                                  "          </ul>",
                                  "        </nav>",
                                  "        <div class=\"vlinks\"><a href=\"index-7.html\">Тарвик</a></div>",
                                  "        <div class=\"v\">TarvikVEZUR &copy; 2014</div>",
                                  "      </div>",
                                  "    </div>",
                                  "  </footer>",
                                  "</body>",
                                  "</html>",
                              });
}

std::string Web_diag_page(std::string_view document, const TLines& body) {
    TLines lines;
    Web_page_head(document, lines);
    lines.insert(lines.end(), body.begin(), body.end());
    Web_page_footer(lines);
    return JoinLines(lines);
}

}  // namespace tarvik::web

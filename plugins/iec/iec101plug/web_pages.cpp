/*
 * Turns a snapshot of the stations and their signals into HTML pages and decides what each
 * requested address returns. Iec101WebSite hands the server a route function that fetches fresh
 * stations and the folder on every request and passes them to Iec101WebRoute. That one answers
 * with a page built as a list of lines between a common head and footer, with the path of a
 * settings file, or with a static file from the web folder. The only state changed is the
 * exchange-log switch, held by reference, so it must outlive the site. Passwords are not asked
 * here: the site only lists the documents that need one.
 */
#include "plugins/iec/iec101plug/web_pages.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/html_text.h"
#include "platform/rtl/numbers.h"

namespace tarvik::iec101plug {

namespace {

using plg::web::TMenuEntry;
using plg::web::TWebReply;
using rtl::HtmlText;

// Addresses are written without the leading slash, the same form in which Head passes the current
// page.
constexpr TMenuEntry kHeadMenu[] = {{"titek.php", "Телеизмерения"},
                                    {"tstek.php", "Телесигналы"},
                                    {"config.php", "Конфигурация"},
                                    {"help.html", "Помощь"},
                                    {"index-7.html", "О программе"}};
constexpr TMenuEntry kFooterMenu[] = {{"titek.php", "Текущие телеизмерения"},
                                      {"tstek.php", "Текущие телесигналы"},
                                      {"config.php", "Конфигурация ОРС-сервера"},
                                      {"help.html", "Помощь"},
                                      {"index-7.html", "О программе"}};

// Any other document, the root included, gets the title of the measurement page.
std::string Title(const std::string& document) {
    if (document == "/tstek.php") return "Текущие телесигналы. Web-интерфейс ОРС-сервера.";
    if (document == "/reg.php") return "Журнал событий. Web-интерфейс ОРС-сервера.";
    if (document == "/arch.php") return "Архив измерений. Web-интерфейс ОРС-сервера.";
    if (document == "/config.php") return "Конфигурация ОРС-сервера.";
    return "Текущие телеизмерения. Web-интерфейс ОРС-сервера.";
}

// The document has to begin with a slash, which is cut off here: "/config.php" becomes
// "config.php", and the root stands for titek.php.
void Head(const std::string& document, std::vector<std::string>& lines) {
    const std::string current = document == "/" ? "titek.php" : document.substr(1);
    plg::web::BuildPageHead(lines, Title(document), current, "titek.php", "МЭК 60870-5-101",
                            "Текущие данные и конфигурация", kHeadMenu);
}

// Puts the text in as it is. Names and other free text must go through HtmlText first; numbers and
// fixed texts need not.
std::string Cell(const std::string& text) {
    return "<td>" + text + "</td>";
}

// Rows are counted from 1, so the first gets the class "even", the second "odd", and so on by
// turns.
std::string RowOpen(int n) {
    return n % 2 == 1 ? "<tr class=\"even\" >" : "<tr class=\"odd\" >";
}

// A time of 1 or less means that no time stamp was received and leaves the cell empty. The
// correction is in whole hours: with popr 3 a stamp of 10:00 is shown as 13:00.
std::string TimeText(rtl::TDateTime time, std::int32_t popr) {
    return time > 1 ? rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", time + popr * rtl::kOneHour) : std::string();
}

}  // namespace

// Appends the station selector and the table of one kind of signal, measurements for "ti" and TS
// for any other kind. It adds no head or footer; the route does that.
void Iec101PageData(const std::string& kind, const std::string& query, const std::vector<TIec101PageStation>& stations,
                    std::vector<std::string>& lines) {
    const bool ti = kind == "ti";
    // Both forms list all stations, but only the empty query is subject to the row limit below.
    const bool every = query.empty() || query == "p_ti=all";
    // Stays -1 when the query names no known station; no index equals it, so the table then has
    // its heading only. If two stations have the same name, the later one is chosen.
    std::int32_t selected = -1;
    for (std::size_t i = 0; i < stations.size(); ++i)
        if (query == "p_ti=" + stations[i].Name || query == "p_ts=" + stations[i].Name)
            selected = static_cast<std::int32_t>(i);

    lines.push_back(ti ? "<FORM ACTION=titek.php METHOD=GET>" : "<FORM ACTION=tstek.php METHOD=GET>");
    lines.push_back("<h7>Выберите устройство</h7>");
    lines.push_back("<SELECT NAME=p_ti>");
    lines.push_back(every ? "<OPTION selected value = all>Все" : "<OPTION value = all>Все");
    // The name is escaped twice, once for the quoted attribute and once for the visible text,
    // since it comes from the configuration and may hold quotes or angle brackets.
    for (const TIec101PageStation& st : stations)
        lines.push_back(std::string("<OPTION ") + (query == "p_ti=" + st.Name ? "selected " : "") + "value = \"" +
                        HtmlText(st.Name) + "\">" + HtmlText(st.Name));
    lines.push_back("</SELECT>");
    lines.push_back("<INPUT TYPE=submit VALUE=\"Отобразить данные!\">");
    lines.push_back("</FORM>");
    lines.push_back("<div class=\"wrapper\">");
    lines.push_back("<table>");
    lines.push_back(ti ? "<tr><th>№</th><th>Имя КП</th><th>Имя ТИ</th><th>ASDU</th><th>Адр. IOA</th><th>Значение "
                         "физическое</th><th>Байт качества</th><th>Значение инженерное</th><th>Метка времени МЭК</th></tr>"
                       : "<tr><th>№</th><th>Имя КП</th><th>Имя ТC</th><th>Адрес ASDU</th><th>Адрес IOA</th><th>Значение"
                         "</th><th>Байт качества</th><th>Метка времени МЭК</th></tr>");
    // Runs on across stations, so both the numbering and the limit apply to the whole table.
    int row = 0;
    bool more = false;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const TIec101PageStation& st = stations[i];
        if (!every && static_cast<std::int32_t>(i) != selected) continue;
        for (const TIec101PageSignal& sig : st.Signals) {
            if (sig.Tit != ti) continue;
            // Tested after the filter by kind, so the button appears only if a further row of this
            // kind really exists: exactly kRowsShown rows give no button. The break leaves only
            // the current station; each later one stops in the same way at its first matching
            // signal.
            if (query.empty() && row >= kRowsShown) {
                more = true;
                break;
            }
            ++row;
            // 255 marks a signal for which nothing has been received yet.
            const std::string quality = sig.Quality == 255 ? "Не инициализир." : std::to_string(sig.Quality);
            std::string text = RowOpen(row) + Cell(std::to_string(row)) + Cell(HtmlText(st.Name)) +
                               Cell(HtmlText(sig.Name)) + Cell(std::to_string(sig.Asdu)) + Cell(std::to_string(sig.Obj));
            // A silent station keeps its last raw measurement and loses only the engineering
            // value, whereas for a TS the value itself is replaced. The order of the cells also
            // differs and must match the two headings above.
            if (ti)
                text += Cell(rtl::FloatToStr(sig.Value)) + Cell(quality) +
                        Cell(st.Connected ? rtl::FloatToStr(sig.EngValue) : "Нет соединения");
            else
                text += Cell(st.Connected ? std::to_string(sig.IntValue) : "Нет соединения") + Cell(quality);
            lines.push_back(text + Cell(TimeText(sig.Time, st.Popr)) + "</tr>");
        }
    }
    lines.push_back("</table>");
    if (more)
        lines.push_back(std::string("<a class=\"button\" href=\"") + (ti ? "titek.php" : "tstek.php") +
                        "?p_ti=all\">Показать все данные</a>");
}

// Appends one row per station with its link settings; the cells must stay in the order of the
// heading.
void Iec101PageConfig(const std::vector<TIec101PageStation>& stations, std::vector<std::string>& lines) {
    lines.push_back("      </div>");
    lines.push_back("      <div class=\"wrapper row-2\">");
    lines.push_back("        <div class=\"container_12\">");
    lines.push_back("<table>");
    lines.push_back(
        "<tr><th>№</th><th>Имя КП</th><th>Порт</th><th>Четность</th><th>Скорость</th><th>Адрес КП</th><th>Размер "
        "LinkAddress</th><th>Размер ASDUAddress</th><th>Размер ObjAddress</th><th>Размер причины передачи</th><th>Биты "
        "3-7 QU байта команды упр-я 45 C_SC_NA</th><th>Соединение</th><th>Кол-во ТИ</th><th>Кол-во ТС</th><th>Поправка "
        "времени</th><th>Пересчитывать в инженерные ед.</th><th>Передавать метку времени по ОРС</th></tr>");
    int n = 0;
    for (const TIec101PageStation& st : stations) {
        ++n;
        const iec_master::TIecLinkSettings& l = st.Link;
        const auto num = [](std::int32_t v) { return Cell(std::to_string(v)); };
        // Port and parity are text from the configuration and are escaped like the name; the rest
        // are numbers or fixed words.
        lines.push_back(RowOpen(n) + num(n) + Cell(HtmlText(st.Name)) + Cell(HtmlText(l.PortText)) +
                        Cell(HtmlText(l.Parity)) + num(l.Baud) + num(l.LinkAddress) + num(l.sz_LinkAddress) +
                        num(l.sz_ASDUAddress) + num(l.sz_InfObjAddress) + num(l.sz_PrichinaPeredachi) +
                        num(l.tu_bit_QU) + Cell(st.Connected ? "Есть" : "Нет") + num(st.TitCount) + num(st.TsCount) +
                        num(st.Popr) + Cell(st.Per ? "Пересчитывать" : "Не пересчитывать") +
                        Cell(st.Tim ? "Да" : "Нет") + "</tr>");
    }
    lines.push_back("</table>");
}

// Tries the switches, then the pages, then the settings files, and leaves what remains to the
// static files. `document` is the path with its leading slash.
TWebReply Iec101WebRoute(const std::string& document, const std::string& query,
                         const std::vector<TIec101PageStation>& stations, const std::string& folder,
                         std::atomic<bool>& exchangeLog) {
    // Comes first, so a path with ".." anywhere in it neither changes the switch nor becomes part
    // of a file name.
    if (document.find("..") != std::string::npos) return {};
    // Setting the switch does not end the request. No page or settings file matches this address,
    // so the reply is whatever the static folder holds under that name, possibly nothing.
    if (document == "/savef.php") exchangeLog = true;
    if (document == "/nosavef.php") exchangeLog = false;
    std::vector<std::string> lines;
    if (document == "/" || document == "/titek.php" || document == "/tstek.php") {
        Head(document, lines);
        Iec101PageData(document == "/tstek.php" ? "ts" : "ti", query, stations, lines);
    } else if (document == "/reg.php" || document == "/arch.php" || document == "/config.php") {
        // reg.php and arch.php consist of head and footer alone; only config.php gets a table
        // between them.
        Head(document, lines);
        if (document == "/config.php") Iec101PageConfig(stations, lines);
    }
    // Lines exist only if one of the page addresses matched, so an empty list means that the
    // request is for a file.
    if (!lines.empty()) {
        plg::web::BuildPageFooter(lines, kFooterMenu, "Tarvik VEZUR");
        return plg::web::PageReply(lines);
    }
    // test.cfg is routed as a settings file and never sent.
    for (const char* name : {"iec101.cfg", "cnf.ini", "iec101kp.cfg", "test.cfg"}) {
        // Compared as a whole, so a name inside a subfolder does not match.
        if (document != std::string("/") + name) continue;
        TWebReply reply;
        reply.kind = TWebReply::TKind::Settings;
        // For a settings reply the content is the path of the file, not its text.
        reply.content = folder + name;
        reply.content_type = "application/octet-stream";
        return reply;
    }
    return plg::web::StaticFile(folder + "web/", document);
}

// Binds the route to its data sources. The three functions are called later, while requests are
// served, so whatever they capture must live as long as the site.
plg::web::TWebSite Iec101WebSite(std::function<std::vector<TIec101PageStation>()> stations,
                                 std::function<std::string()> folder, std::function<std::string()> password,
                                 std::atomic<bool>& exchangeLog) {
    plg::web::TWebSite site;
    // The functions are captured by copy and the switch by reference. The capture has to come
    // before `folder` is moved into the site below, or the route would hold an empty function.
    site.route = [stations, folder, &exchangeLog](const std::string&, const std::string& document,
                                                  const std::string& query) {
        return Iec101WebRoute(document, query, stations(), folder(), exchangeLog);
    };
    site.folder = std::move(folder);
    site.password = std::move(password);
    // The list of settings files given to the server; the test uploads one of them successfully
    // and is refused for another name.
    site.settings_files.assign(std::begin(kIec101SettingsFiles), std::end(kIec101SettingsFiles));
    site.password_documents = {"/savef.php", "/nosavef.php"};  // the exchange-log switch
    return site;
}

}  // namespace tarvik::iec101plug

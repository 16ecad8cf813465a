#include "plg/web/anyplug_pages.h"

#include <cstdio>
#include <mutex>

#include "platform/logfile.h"
#include "platform/rtl/html_text.h"
#include "plg/frame/frame.h"

namespace tarvik::plg {
namespace {

using rtl::HtmlText;
using web::TMenuEntry;
using web::TWebReply;

constexpr TMenuEntry kHeadMenu[] = {{"titek.php", "Данные"},
                                    {"config.php", "Конфигурация"},
                                    {"help.html", "Помощь"},
                                    {"index-7.html", "О программе"}};
constexpr TMenuEntry kFooterMenu[] = {{"titek.php", "Текущие данные счетчиков"},
                                      {"config.php", "Конфигурация ОРС-сервера"},
                                      {"help.html", "Помощь"},
                                      {"index-7.html", "О программе"}};
constexpr const char* kSettingsFiles[] = {"config_server.cfg", "cnf.ini", "test.cfg"};
// Rows listed unless every row is asked for ("p_ti=all").
constexpr int kRowsShown = 1319;

std::string Title(const std::string& document) {
    if (document == "/" || document == "/titek.php") return "Текущие данные. Web-интерфейс ОРС-сервера.";
    if (document == "/tstek.php") return "Текущие сигналы. Web-интерфейс ОРС-сервера.";
    if (document == "/reg.php") return "Журнал событий. Web-интерфейс ОРС-сервера.";
    if (document == "/config.php") return "Конфигурация ОРС-сервера.";
    return "Архив измерений. Web-интерфейс ОРС-сервера.";
}

void Head(const std::string& document, std::vector<std::string>& lines) {
    const std::string current = document == "/" ? "titek.php" : document.substr(1);
    web::BuildPageHead(lines, Title(document), current, "titek.php", "Tarvik VEZUR", "Текущие данные и конфигурация",
                       kHeadMenu);
}

void Footer(std::vector<std::string>& lines) {
    web::BuildPageFooter(lines, kFooterMenu, "Tarvik, 2026");
}

std::string ValueText(const TAll_tags_of_opc& tag) {
    if (tag.quality != kQualityWordGood) return "Нет данных";
    switch (tag.vtDataType_OPC_UA) {
        case 11: return tag.val_string;
        case 8: return std::to_string(tag.val_uint64);
        case 6: return std::to_string(static_cast<std::uint32_t>(tag.val_int32));
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", tag.val);
            return text;
        }
    }
}

std::mutex server_mutex;
web::TPlgWebServer& Server() {
    static web::TPlgWebServer server;
    return server;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

void BuildValuesPage(const std::string& kind, const std::string& query, std::vector<std::string>& lines) {
    const bool ti = kind == "ti";
    const bool all = query == "p_ti=all";
    const std::string device = query.starts_with("p_ti=") && !all ? query.substr(5) : "";
    std::vector<TAll_groups_OPC_UA> groups;
    for (TAll_groups_OPC_UA group; PlgModule().GroupAt(static_cast<std::int32_t>(groups.size()), group);)
        groups.push_back(group);

    lines.push_back(std::string("<form method=\"GET\" action=\"") + (ti ? "titek.php" : "tstek.php") + "\">");
    lines.push_back("<h7>Выберите счетчик</h7>");
    lines.push_back("<select name=\"p_ti\">");
    lines.push_back(std::string("<option value=\"all\"") + (device.empty() ? " selected" : "") + ">Все</option>");
    for (const TAll_groups_OPC_UA& group : groups)
        lines.push_back("<option value=\"" + HtmlText(group.Name) + "\"" +
                        (!device.empty() && device == group.Name ? " selected" : "") + ">" + HtmlText(group.Name) +
                        "</option>");
    lines.push_back("</select>");
    lines.push_back("<input type=\"submit\" value=\"Отобразить данные!\">");
    lines.push_back("</form>");
    lines.push_back("<table>");
    lines.push_back(ti ? "<tr><th>№</th><th>Устройство</th><th>Параметр</th><th>Значение</th></tr>"
                       : "<tr><th>№</th><th>Объект</th><th>Имя Сигнала</th><th>Значение</th></tr>");
    int row = 0;
    const std::int32_t count = PlgModule().TagCount();
    for (std::int32_t k = 1; k <= count; ++k) {
        TAll_tags_of_opc tag;
        if (!PlgModule().TagAt(k, tag)) continue;
        const std::string group =
            tag.nomer_dev < groups.size() ? groups[static_cast<std::size_t>(tag.nomer_dev)].Name : std::string();
        if (!device.empty() && group != device) continue;
        ++row;
        if (!all && row > kRowsShown) continue;
        lines.push_back(std::string("<tr class=\"") + (row % 2 == 1 ? "even" : "odd") + "\"><td>" +
                        std::to_string(row) + "</td><td>" + HtmlText(group) + "</td><td>" + HtmlText(tag.Name_param) +
                        "</td><td>" + (ti ? HtmlText(ValueText(tag)) : std::string()) + "</td></tr>");
    }
    lines.push_back("</table>");
    if (query.empty() && row > kRowsShown + 1)
        lines.push_back("<a class=\"button\" href=\"titek.php?p_ti=all\">Показать все данные</a>");
}

void BuildConfigPage(std::vector<std::string>& lines) {
    lines.push_back("      </div>");
    lines.push_back("      <div class=\"wrapper row-2\">");
    lines.push_back("<h6>Список устройств</h6>");
    const std::int32_t count = PlgModule().DevicesCount();
    for (std::int32_t n = 0; n < count; ++n) {
        const auto device = PlgModule().Device(n);
        if (!device) break;
        lines.push_back("<h4>Устройство № " + std::to_string(n + 1) + ". Тип " +
                        HtmlText(TextMember(*device, "Driver_Name")) + "</h4>");
        lines.push_back("<table>");
        int row = 0;
        if (const auto params = device->find("Params"); params != device->end() && params->is_array())
            for (const TJson& param : *params) {
                if (!param.is_object()) continue;
                ++row;
                lines.push_back(std::string("<tr class=\"") + (row % 2 == 1 ? "odd" : "even") + "\"><td>" +
                                std::to_string(row) + "</td><td>" + HtmlText(TextMember(param, "Comment")) +
                                "</td><td>" + HtmlText(TextMember(param, "Value")) + "</td></tr>");
            }
        lines.push_back("</table>");
    }
}

TWebReply ServeWebPage(const std::string& command, const std::string& document, const std::string& query,
                       const std::string& hostFolder) {
    (void)command;
    std::vector<std::string> lines;
    if (document == "/" || document == "/titek.php" || document == "/tstek.php") {
        Head(document, lines);
        BuildValuesPage(document == "/tstek.php" ? "ts" : "ti", query, lines);
        Footer(lines);
        return web::PageReply(lines);
    }
    if (document == "/reg.php" || document == "/arch.php" || document == "/config.php") {
        Head(document, lines);
        if (document == "/config.php") BuildConfigPage(lines);
        Footer(lines);
        return web::PageReply(lines);
    }
    for (const char* name : kSettingsFiles) {
        if (document != std::string("/") + name) continue;
        TWebReply reply;
        reply.kind = TWebReply::TKind::Settings;
        reply.content = hostFolder + name;
        reply.content_type = "application/octet-stream";
        return reply;
    }
    return web::StaticFile(hostFolder + "web/", document);
}

int StartWebServer() {
    TPlgModule& m = PlgModule();
    if (!m.use_web_server) return 0;
    std::lock_guard lock(server_mutex);
    const int port = m.port_web_serv;
    std::string error;
    if (port < 1 || port > 65535) {
        error = "port " + std::to_string(port) + " is outside 1..65535";
    } else {
        web::TWebSite site;
        site.route = [](const std::string& command, const std::string& document, const std::string& query) {
            return ServeWebPage(command, document, query, WithSlash(PlgModule().HostFolder()));
        };
        site.folder = [] { return WithSlash(PlgModule().HostFolder()); };
        site.password = [] { return PlgModule().WebPassword(); };
        // test.cfg is routed as a settings file but never sent nor stored.
        site.settings_files = {"config_server.cfg", "cnf.ini"};
        if (Server().Start(port, std::move(site), error)) return 0;
    }
    plat::AppendLogLine(m.BaseFolder() + kWebErrorLog, "Web Serv Error " + error);
    return 1;
}

void StopWebServer() {
    std::lock_guard lock(server_mutex);
    Server().Stop();
}

int WebServerPort() {
    std::lock_guard lock(server_mutex);
    return Server().Port();
}

}  // namespace tarvik::plg

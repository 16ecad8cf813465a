#include "web/operators/web_main.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/service_state.h"
#include "core/consumers/alarms.h"
#include "core/store/store.h"
#include "platform/mainloop.h"
#include "platform/rtl/numbers.h"
#include "web/operators/alarm_documents.h"
#include "web/operators/archive_queries.h"
#include "web/operators/day_archive.h"
#include "web/operators/scheme_pages.h"
#include "web/operators/script_answers.h"
#include "web/operators/settings_documents.h"
#include "web/operators/tag_documents.h"

namespace tarvik::web {

namespace {

constexpr const char* kNoCache = "no-cache";
constexpr const char* kHtmlType = "text/html";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kScriptType = "application/x-javascript";
constexpr std::size_t kFileChunk = 64 * 1024;  // bytes read from disk per write to the client

// ---------------------------------------------------------------------------------------------
// The JSON table

enum class TMatch { kPrefix, kExact, kAny };
// Adds the document's lines; false when the row does not handle the name after all (a group
// name that names no group), so the dispatch goes on with the next row.
using TJsonBuilder = bool (*)(const TJsonRequest& rq, TLines& lines);

struct TJsonRoute {
    TMatch match;
    const char* text;  // the name or prefix (kAny: only the label of the row)
    TJsonBuilder build;
    // Instead of build: the whole answer text of a document that is kept between requests.
    std::shared_ptr<const std::string> (*whole)() = nullptr;
};

// First match wins. Every row needs the login only, except config_main (settings right).
const auto kJsonRoutes = std::to_array<TJsonRoute>({
    {TMatch::kPrefix, "namesgroupdb_",
     [](const TJsonRequest& rq, TLines& l) { return Web_namesgroupdb_json(rq.name, rq.query, l), true; }},
    {TMatch::kPrefix, "namesgroup_",
     [](const TJsonRequest& rq, TLines& l) { return Web_namesgroup_json(rq.name, rq.query, l), true; }},
    {TMatch::kPrefix, "grouplist",
     [](const TJsonRequest&, TLines& l) { return Web_grouplist_json(l), true; }},
    {TMatch::kPrefix, "group_",
     [](const TJsonRequest& rq, TLines& l) { return Web_group_values_json(rq.name, l); }},
    {TMatch::kAny, "scheme",
     [](const TJsonRequest& rq, TLines& l) { return Web_scheme_values_json(rq.name, l); }},
    {TMatch::kExact, "reg",
     [](const TJsonRequest& rq, TLines& l) { return Web_reg_json(rq.query, l), true; }},
    {TMatch::kExact, "analog",
     [](const TJsonRequest& rq, TLines& l) { return Web_analog_json(rq.query, l), true; }},
    {TMatch::kExact, "perem", [](const TJsonRequest&, TLines& l) { return Web_perem_json(l), true; }},
    {TMatch::kExact, "chart",
     [](const TJsonRequest& rq, TLines& l) { return Web_chart_json(rq.query, l), true; }},
    {TMatch::kExact, "getval",
     [](const TJsonRequest& rq, TLines& l) { return Web_getval_json(rq.query, l), true; }},
    {TMatch::kExact, "alarms", [](const TJsonRequest&, TLines& l) { return Web_alarms_json(l), true; }},
    {TMatch::kExact, "arch_z",
     [](const TJsonRequest& rq, TLines& l) { return Web_archive_json(rq.name, rq.query, l, -1), true; }},
    {TMatch::kExact, "arch_ev",
     [](const TJsonRequest& rq, TLines& l) { return Web_archive_json(rq.name, rq.query, l, -1), true; }},
    {TMatch::kExact, "chart_z",
     [](const TJsonRequest& rq, TLines& l) { return Web_archive_json(rq.name, rq.query, l, -1), true; }},
    {TMatch::kExact, "arch_chg_z",
     [](const TJsonRequest& rq, TLines& l) { return Web_archive_json(rq.name, rq.query, l, -1), true; }},
    {TMatch::kExact, "chart_chg_z",
     [](const TJsonRequest& rq, TLines& l) { return Web_archive_json(rq.name, rq.query, l, -1), true; }},
    {TMatch::kExact, "chart_chg_all",
     [](const TJsonRequest& rq, TLines& l) { return Web_chart_chg_all_json(rq.query, l), true; }},
    {TMatch::kExact, "grafik_prop",
     [](const TJsonRequest&, TLines& l) { return Web_grafik_prop_json(l), true; }},
    {TMatch::kExact, "retro_list",
     [](const TJsonRequest&, TLines& l) { return Web_retro_list_json(l), true; }},
    {TMatch::kExact, "config_main",
     [](const TJsonRequest& rq, TLines& l) { return Web_config_main_json(l, rq.settings), true; }},
    {TMatch::kExact, "ip_config", [](const TJsonRequest&, TLines& l) { return Web_ip_config_json(l), true; }},
    {TMatch::kExact, "ip_config_r",
     [](const TJsonRequest&, TLines& l) { return Web_ip_config_r_json(l), true; }},
    {TMatch::kExact, "rus_names_j", nullptr, &Web_rus_names_json_kept},
    {TMatch::kExact, "history_alarms",
     [](const TJsonRequest&, TLines& l) { return Web_history_alarms_json(l), true; }},
    {TMatch::kExact, "history_alarm_id",
     [](const TJsonRequest&, TLines& l) { return Web_history_alarm_id_json(l), true; }},
    {TMatch::kExact, "user_permission",
     [](const TJsonRequest& rq, TLines& l) { return Web_user_permission_json(rq.user, l), true; }},
    {TMatch::kAny, "user script",
     [](const TJsonRequest& rq, TLines& l) { return Web_user_script_json(rq.name, rq.query, l), true; }},
});

bool Matches(const TJsonRoute& route, const std::string& name) {
    switch (route.match) {
        case TMatch::kPrefix:
            return name.starts_with(route.text);
        case TMatch::kExact:
            return name == route.text;
        case TMatch::kAny:
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Requests and answers

// The raw text after "?", not decoded.
std::string RawQuery(const httplib::Request& request) {
    const auto q = request.target.find('?');
    return q == std::string::npos ? std::string() : request.target.substr(q + 1);
}

// The content type as sent: scripts and HTML pages are UTF-8.
std::string SentType(const std::string& type) {
    if (type == kScriptType || type == kHtmlType) return type + "; charset=utf-8";
    return type;
}

// Streams the file from disk in chunks; 500 when it cannot be opened (it vanished since the
// router found it).
void SendFile(const std::string& path, const std::string& type, httplib::Response& response) {
    struct TOpenFile {
        std::ifstream in;
        std::vector<char> buffer = std::vector<char>(kFileChunk);
    };
    auto file = std::make_shared<TOpenFile>();
    file->in.open(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file->in ? static_cast<std::streamoff>(file->in.tellg()) : -1;
    if (size < 0) {
        response.status = 500;
        response.headers.erase("Cache-Control");  // an error answer is not kept
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(size), type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            file->in.clear();
            file->in.seekg(static_cast<std::streamoff>(offset));
            file->in.read(file->buffer.data(), static_cast<std::streamsize>(std::min(length, kFileChunk)));
            const std::streamsize got = file->in.gcount();
            if (got <= 0) return false;  // the file shrank meanwhile: the answer is cut off
            sink.write(file->buffer.data(), static_cast<std::size_t>(got));
            return true;
        });
}

void AnswerGet(TWebAnswer&& answer, httplib::Response& response) {
    response.status = answer.body.empty() && !(answer.kept && !answer.kept->empty()) ? 404 : 200;
    if (!answer.cache.empty()) response.set_header("Cache-Control", answer.cache);
    const std::string type = SentType(answer.content_type);
    if (response.status == 200 && answer.kept) {
        // Sent from the kept text, which the provider holds while the answer is written.
        const std::size_t size = answer.kept->size();
        response.set_content_provider(
            size, type, [text = std::move(answer.kept)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                sink.write(text->data() + offset, length);
                return true;
            });
        return;
    }
    if (answer.file && !answer.body.empty()) {
        SendFile(answer.body, type, response);
        return;
    }
    if (type.empty()) return;
    response.body = std::move(answer.body);  // documents run to megabytes: never copied
    response.set_header("Content-Type", type);
}

}  // namespace

namespace {

// The JSON document of a request as an answer: its text, or the text kept between requests.
TWebAnswer JsonAnswer(const TJsonRequest& request, std::string* route) {
    TWebAnswer answer{{}, kJsonType, kNoCache};
    // all.json is the largest document and asked for most: its text is kept between requests.
    for (const char* all : {"all", "\\", "/"}) {
        if (request.name != all) continue;
        if (route) *route = all;
        answer.kept = Web_all_json_kept();
        return answer;
    }
    TLines lines;
    for (const TJsonRoute& row : kJsonRoutes) {
        if (!Matches(row, request.name)) continue;
        if (row.whole) {
            if (route) *route = row.text;
            answer.kept = row.whole();
            return answer;
        }
        if (!row.build(request, lines)) continue;
        if (route) *route = row.text;
        break;
    }
    if (!lines.empty()) answer.body = JoinLines(lines);
    return answer;
}

}  // namespace

std::string Web_json_document(const TJsonRequest& request, std::string* route) {
    TWebAnswer answer = JsonAnswer(request, route);
    return answer.kept ? *answer.kept : std::move(answer.body);
}

TWebAnswer Web_main_get(std::string_view document, std::string_view query, std::int32_t user,
                        bool settingsRight, std::string* route, const TClassicPages& classic) {
    std::string branch;
    if (!route) route = &branch;
    const std::string doc(document);
    const auto html = doc.find(".html");
    if (doc == "/" || doc == "/index.html" || (html != std::string::npos && html >= 1)) {
        *route = "page";
        return Web_page(doc, user);
    }
    const auto json = doc.find(".json");
    if (json != std::string::npos && json >= 1) {
        std::string name = doc;
        name.erase(json, 5);
        if (name == "/") name = "all";
        if (name.size() > 1 && name[0] == '/') name.erase(0, 1);
        return JsonAnswer({name, query, user, settingsRight}, route);
    }
    if (doc == "/alarm.php" || doc == "/cli.php" || doc == "/arch.php") {
        *route = "classic";
        return {classic ? classic(doc, query) : std::string(), kHtmlType, kNoCache};
    }
    *route = "static";
    return Web_static_file(document);
}

void TWebMain::Web_control_command(const std::string& body, std::int32_t user) {
    web::Web_control_command(body, user);
}
void TWebMain::Web_toggle_command(const std::string& body, std::int32_t user) {
    web::Web_toggle_command(body, user);
}
bool TWebMain::Web_new_param(std::string_view query, const TWebParams& params) {
    return web::Web_new_param(query, params);
}
void TWebMain::Web_save_config() {
    web::Web_save_config();
}
void TWebMain::Web_save_interfaces(const TWebParams& params) {
    web::Web_save_interfaces(params);
}
void TWebMain::Web_save_dhcpcd(const TWebParams& params) {
    web::Web_save_dhcpcd(params);
}

int TWebMain::Web_post(const std::string& document, const httplib::Request& request, const TWebLogin& login) {
    // Each path of the table is matched with and without its leading "/".
    const std::string path = document.starts_with('/') ? document : "/" + document;
    // Commands and acknowledgement: without the right nothing happens; always 200.
    if (path == "/control.php") {
        if (login.control) Web_control_command(request.body, login.user);
        return 200;
    }
    if (path == "/recontrol.php") {
        if (login.control) Web_toggle_command(request.body, login.user);
        return 200;
    }
    if (path == "/kvitir.php") {
        if (login.acknowledge) core::Kvitir_all_alarms(login.user);
        return 200;
    }
    if (path == "/kvitirts.php") {
        if (login.acknowledge) core::Kvitir_scheme_alarms(rtl::StrToIntDef(request.body, 0), login.user);
        return 200;
    }
    if (path == "/log_out.php") {
        Web_log_out(login.user);
        return 200;
    }
    // Settings: 202 when carried out, 404 without the settings right or when refused.
    constexpr std::array<const char*, 5> kSettingsPaths{"/newparam.php", "/save_config.php", "/restart.php",
                                                        "/save_ip.php", "/save_ip_r.php"};
    if (std::find(kSettingsPaths.begin(), kSettingsPaths.end(), path) == kSettingsPaths.end())
        return 200;  // no such path: nothing happens
    if (!login.settings) return 404;
    if (path == "/newparam.php") return Web_new_param(RawQuery(request), request.params) ? 202 : 404;
    if (path == "/save_config.php") Web_save_config();
    if (path == "/save_ip.php") Web_save_interfaces(request.params);
    if (path == "/save_ip_r.php") Web_save_dhcpcd(request.params);
    return 202;  // "/restart.php" changes nothing
}

namespace {

void RequestCredentials(const httplib::Request& request, std::string& name, std::string& password) {
    if (!BasicCredentials(request.get_header_value("Authorization"), name, password)) name.clear(), password.clear();
}

void Refuse(httplib::Response& response) {
    response.status = 401;
    response.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kWebRealm + "\"");
}

}  // namespace

bool TWebMain::Web_main_body_allowed(const httplib::Request& head, httplib::Response& refusal) {
    std::string name, password;
    RequestCredentials(head, name, password);
    if (Web_credentials_known(name, password, head.remote_addr)) return true;
    // The refusal is a failed login like any other: logged and counted for the address.
    (void)Web_check_user(name, password, head.remote_addr);
    Refuse(refusal);
    return false;
}

void TWebMain::Web_main_request(const httplib::Request& request, httplib::Response& response) {
    try {
        std::string name, password;
        RequestCredentials(request, name, password);
        const TWebLogin login = Web_check_user(name, password, request.remote_addr);
        if (!login.accepted) return Refuse(response);
        if (request.method == "GET") {
            AnswerGet(Web_main_get(request.path, RawQuery(request), login.user, login.settings, nullptr,
                                   classic_pages_),
                      response);
        } else if (request.method == "POST") {
            response.status = Web_post(request.path, request, login);
        } else {
            response.status = 200;  // any other method: no handling
        }
    } catch (...) {
        // The connection and the server go on; the error's text is the answer, and the error
        // goes to the log of errors that nothing else handled.
        plat::TMainLoop::ReportCurrentException("Web_main_request");
        response.headers.clear();
        response.content_provider_ = nullptr;
        response.content_provider_resource_releaser_ = nullptr;
        response.status = 500;
        response.set_content(core::CurrentExceptionMessage(), "text/plain; charset=utf-8");
    }
}

}  // namespace tarvik::web

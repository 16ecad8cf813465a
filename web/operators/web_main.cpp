#include "web/operators/web_main.h"

#include <httplib.h>

#include <array>
#include <fstream>
#include <sstream>

#include "web/operators/tag_documents.h"
#include "web/operators/web_login.h"

namespace tarvik::web {

namespace {

constexpr const char* kNoCache = "no-cache";
constexpr const char* kJsonType = "application/json; charset=utf-8";

constexpr std::array<TPostRoute, 10> kPostRoutes{{
    {"/control.php", TPostRight::kControl},
    {"/recontrol.php", TPostRight::kControl},
    {"/kvitir.php", TPostRight::kAcknowledge},
    {"/kvitirts.php", TPostRight::kAcknowledge},
    {"/log_out.php", TPostRight::kLogin},
    {"/newparam.php", TPostRight::kSettings},
    {"/save_config.php", TPostRight::kSettings},
    {"/restart.php", TPostRight::kSettings},
    {"/save_ip.php", TPostRight::kSettings},
    {"/save_ip_r.php", TPostRight::kSettings},
}};

// Names of the documents that other parts of the server answer (scheme values, journal,
// archives, alarms, settings); until they are there these documents are not found.
bool Exact(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

std::string DecodeBase64(std::string_view in) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const auto pos = kAlphabet.find(c);
        if (pos == std::string::npos) continue;
        value = (value << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

void BasicCredentials(const httplib::Request& request, std::string& name, std::string& password) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kBasic = "Basic ";
    if (!header.starts_with(kBasic)) return;
    const std::string pair = DecodeBase64(std::string_view(header).substr(kBasic.size()));
    const auto colon = pair.find(':');
    name = pair.substr(0, colon);
    if (colon != std::string::npos) password = pair.substr(colon + 1);
}

std::string RawQuery(const httplib::Request& request) {
    const auto q = request.target.find('?');
    return q == std::string::npos ? std::string() : request.target.substr(q + 1);
}

bool HasRight(const TWebLogin& login, TPostRight right) {
    switch (right) {
        case TPostRight::kControl:
            return login.control;
        case TPostRight::kAcknowledge:
            return login.acknowledge;
        case TPostRight::kLogin:
            return true;
        case TPostRight::kSettings:
            return login.settings;
    }
    return false;
}

void AnswerGet(const TWebAnswer& answer, httplib::Response& response) {
    response.status = answer.body.empty() ? 404 : 200;
    if (!answer.cache.empty()) response.set_header("Cache-Control", answer.cache);
    if (answer.body.empty()) return;
    if (IsFileContentType(answer.content_type)) {
        std::ifstream in(answer.body, std::ios::binary);
        if (!in) {
            response.status = 500;
            return;
        }
        std::ostringstream data;
        data << in.rdbuf();
        const std::string type = answer.content_type == "application/x-javascript"
                                     ? "application/x-javascript; charset=utf-8"
                                     : answer.content_type;
        response.set_content(data.str(), type.c_str());
        return;
    }
    const std::string type =
        answer.content_type == "text/html" ? "text/html; charset=utf-8" : answer.content_type;
    response.set_content(answer.body, type.c_str());
}

void AnswerPost(const std::string& document, const TWebLogin& login, httplib::Response& response) {
    response.status = 200;
    for (const auto& route : kPostRoutes) {
        const std::string_view path = route.path;
        if (document != path && document != path.substr(1)) continue;
        const bool allowed = HasRight(login, route.right);
        if (route.right == TPostRight::kLogin) {
            Web_log_out(login.user);
        } else if (route.right == TPostRight::kSettings) {
            // Restart does nothing by design; the other settings changes are refused until
            // their handlers are built.
            response.status = allowed && path == "/restart.php" ? 202 : 404;
        }
        return;
    }
}

}  // namespace

std::span<const TPostRoute> PostRoutes() {
    return kPostRoutes;
}

std::string Web_json_document(const std::string& name, std::string_view query, bool settingsRight) {
    TLines lines;
    if (name.starts_with("namesgroupdb_")) {
        Web_namesgroupdb_json(name, query, lines);
    } else if (name.starts_with("namesgroup_")) {
        Web_namesgroup_json(name, query, lines);
    } else if (name.starts_with("grouplist")) {
        Web_grouplist_json(lines);
    } else if (name.starts_with("group_") && Web_group_values_json(name, lines)) {
    } else if (name == "perem") {
        Web_perem_json(lines);
    } else if (name == "all" || name == "\\" || name == "/") {
        Web_all_json(lines);
    } else if (name == "getval") {
        Web_getval_json(query, lines);
    } else if (name == "rus_names_j") {
        Web_rus_names_json(lines);
    } else if (name == "config_main") {
        (void)settingsRight;  // the tag settings table (settings right) is not served yet
    } else if (Exact(name, {"reg", "analog", "chart", "alarms", "arch_z", "arch_ev", "chart_z", "arch_chg_z",
                            "chart_chg_z", "chart_chg_all", "grafik_prop", "retro_list", "ip_config",
                            "ip_config_r", "history_alarms", "history_alarm_id", "user_permission"})) {
        // Journal, archive, alarm and settings documents: not served yet.
    }
    // Scheme value documents and user script answers are not served yet either.
    return lines.empty() ? std::string() : JoinLines(lines);
}

TWebAnswer Web_main_get(std::string_view document, std::string_view query, std::int32_t user,
                        bool settingsRight) {
    (void)user;
    const std::string doc(document);
    const auto json = doc.find(".json");
    if (doc == "/" || doc == "/index.html" ||
        (doc.find(".html") != std::string::npos && doc.find(".html") >= 1)) {
        return {"", "text/html", kNoCache};  // start, scheme and user pages: not served yet
    }
    if (json != std::string::npos && json >= 1) {
        std::string name = doc;
        name.erase(json, 5);
        if (name == "/") name = "all";
        if (name.size() > 1 && name[0] == '/') name.erase(0, 1);
        return {Web_json_document(name, query, settingsRight), kJsonType, kNoCache};
    }
    if (doc == "/alarm.php" || doc == "/cli.php" || doc == "/arch.php") {
        return {"", "text/html", kNoCache};  // classic pages: not served yet
    }
    return Web_static_file(document);
}

void TWebMain::Web_main_request(const httplib::Request& request, httplib::Response& response) {
    std::string name, password;
    BasicCredentials(request, name, password);
    const TWebLogin login = Web_check_user(name, password, request.remote_addr);
    if (!login.accepted) {
        response.status = 401;
        response.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kWebRealm + "\"");
        return;
    }
    if (request.method == "GET") {
        try {
            AnswerGet(Web_main_get(request.path, RawQuery(request), login.user, login.settings), response);
        } catch (const std::exception& e) {
            response.status = 500;
            response.set_content(e.what(), "text/plain; charset=utf-8");
        }
    } else if (request.method == "POST") {
        AnswerPost(request.path, login, response);
    } else {
        response.status = 200;
    }
}

}  // namespace tarvik::web

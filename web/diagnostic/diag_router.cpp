#include "web/diagnostic/diag_router.h"

#include <array>
#include <string>
#include <string_view>

#include "web/diagnostic/diag_auth.h"
#include "web/diagnostic/diag_files.h"
#include "web/diagnostic/diag_pages.h"
#include "web/operators/web_main.h"

namespace tarvik::web {
namespace {

constexpr const char* kNoCache = "no-cache";
constexpr const char* kHtml = "text/html";

core::TDiagAnswer Page(const std::string& document, const TLines& body) {
    return {Web_diag_page(document, body), kNoCache, kHtml};
}

core::TDiagAnswer NotFound() {
    return {"", "", kHtml};
}

core::TDiagAnswer Unauthorized() {
    return {"", "", kHtml, 401};
}

bool Contains(std::string_view document, std::string_view part) {
    return document.find(part) != std::string_view::npos;
}

// Test hooks (document contains the path); each answers with an empty body.
struct THook {
    const char* path;
    void (*run)(const std::string& query);
};
const std::array<THook, 5> kHooks{{
    {"/except.php", [](const std::string&) { Web_test_exception(); }},
    {"/crit_sect.php", [](const std::string& q) { Web_enter_tag_lock(q); }},
    {"/sbros_sect.php", [](const std::string& q) { Web_leave_tag_lock(q); }},
    {"/sbros_sect_all.php", [](const std::string&) { Web_leave_all_tag_locks(); }},
    {"/zavis_plugin.php", [](const std::string&) { Web_simulate_plugin_hang(); }},
}};

// The classic pages that the operators' server also serves ("/alarm.php", "/cli.php" and
// "/arch.php", the only documents it asks for), as this router answers them.
std::string Classic_page(const std::string& document, std::string_view rawQuery) {
    core::TDiagRequest request;
    request.command = "GET";
    request.document = document;
    request.query = rawQuery;
    return Web_classic_request(request).content;
}

}  // namespace

TWebDiagnostic::TWebDiagnostic(TWebMain& operators) : others_(operators) {
    operators.Set_classic_pages(Classic_page);
}

int Web_classic_body_refusal(const core::TDiagRequest& head) {
    std::string doc;
    if (!NormaliseDocument(head.document, doc) || !ProjectFileOf(doc)) return 413;
    // A refusal here ends the request before its body: it counts as a failed login.
    return Diag_authorized(head.authorization, head.remote_addr) ? 0 : 401;
}

core::TDiagAnswer Web_classic_request(const core::TDiagRequest& request) {
    std::string doc;
    if (!NormaliseDocument(request.document, doc)) return NotFound();
    const std::string query = DecodeQuery(request.query);
    const auto authorized = [&request] {
        return Diag_authorized(request.authorization, request.remote_addr);
    };
    TLines body;

    if (doc == "/" || doc == "/titek.php" || doc == "/tstek.php") {
        Web_current_values_page(doc == "/tstek.php", query, body);
        return Page(doc, body);
    }
    if (doc == "/reg.php") {
        Web_journal_page(query, body);
        return Page(doc, body);
    }
    if (doc == "/alarm.php") {
        Web_alarms_page(body);
        return Page(doc, body);
    }
    if (doc == "/cli.php") {
        Web_iec104_clients_page(body);
        return Page(doc, body);
    }
    if (doc == "/mb.php") {
        Web_modbus_slave_clients_page(body);
        return Page(doc, body);
    }
    if (doc == "/mbd.php") {
        Web_modbus_devices_page(body);
        return Page(doc, body);
    }
    if (doc == "/mbcli.php") {
        Web_modbus_listeners_page(body);
        return Page(doc, body);
    }
    if (doc == "/log.php") {
        if (Log_switch_request(query) && !authorized()) return Unauthorized();
        Web_log_switches_page(query, body);
        return Page(doc, body);
    }
    if (doc == "/life.php") {
        Web_life_page(body);
        return Page(doc, body);
    }
    if (Contains(doc, "/wd.php")) {
        Web_watchdog_json(query, body);
        return {JoinLines(body), kNoCache, kHtml};
    }
    for (const THook& hook : kHooks) {
        if (!Contains(doc, hook.path)) continue;
        if (!authorized()) return Unauthorized();
        hook.run(query);
        return NotFound();
    }
    if (doc == "/arch.php") {
        Web_archive_report_page(query, body);
        return Page(doc, body);
    }
    if (doc == "/index-7.html") return {WebPageText("index-7.html"), kNoCache, kHtml};

    if (const char* name = ProjectFileOf(doc)) {
        if (!authorized()) return Unauthorized();
        if (request.command == "POST") return ProjectFileStore(name, request.body, request.remote_addr);
        return ProjectFileGet(name);
    }
    return StaticFile(doc);
}

}  // namespace tarvik::web

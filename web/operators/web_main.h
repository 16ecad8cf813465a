// The operators' web server: login, rights, the GET and POST routing and the answers' frame
// (status, content type, cache header, file streaming).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/service/services.h"
#include "web/operators/operator_commands.h"
#include "web/operators/static_files.h"
#include "web/operators/web_login.h"
#include "web/scheme/scheme_builder.h"

namespace tarvik::web {

// Builds the classic pages "/alarm.php", "/cli.php" and "/arch.php" of the diagnostic page set
// (head, body, footer) from the document and the raw query string.
using TClassicPages = std::function<std::string(const std::string& document, std::string_view query)>;

// The GET router: the answer of a document for user `user` (0 without users). `route`, when
// given, receives the branch that answered: "page", "classic", "static", or the row of the JSON
// table (see Web_json_document). Without `classic` the classic pages are not found.
TWebAnswer Web_main_get(std::string_view document, std::string_view query, std::int32_t user,
                        bool settingsRight, std::string* route = nullptr, const TClassicPages& classic = {});

// What a JSON document is built from: its name (the document without ".json"), the raw query
// string, the user and the user's settings right.
struct TJsonRequest {
    std::string name;
    std::string_view query;
    std::int32_t user = 0;
    bool settings = false;
};

// The JSON document of a request, its lines joined with CR LF; empty when none answers. `route`,
// when given, receives the row of the JSON table that answered ("user script" for the rest).
std::string Web_json_document(const TJsonRequest& request, std::string* route = nullptr);

class TWebMain : public core::TWebService {
  public:
    void Web_main_request(const httplib::Request& request, httplib::Response& response) override;
    // A body is read only for credentials that can be accepted; else the router's 401.
    bool Web_main_body_allowed(const httplib::Request& head, httplib::Response& refusal) override;
    void Build_scheme_pages() override { web::Build_scheme_pages(); }
    // Installed before the server starts (the diagnostic page set does it); not changed later.
    void Set_classic_pages(TClassicPages builder) { classic_pages_ = std::move(builder); }

  protected:
    // The operator commands and settings requests of the POST table, called only for a user
    // with the route's right. Each may throw: the request then ends with status 500 and the
    // error's text. `body` is the raw request body, `query` the raw query string.
    virtual void Web_control_command(const std::string& body, std::int32_t user);
    virtual void Web_toggle_command(const std::string& body, std::int32_t user);
    // Changes one tag setting; false when the request is refused.
    virtual bool Web_new_param(std::string_view query, const TWebParams& params);
    virtual void Web_save_config();
    virtual void Web_save_interfaces(const TWebParams& params);
    virtual void Web_save_dhcpcd(const TWebParams& params);

  private:
    TClassicPages classic_pages_;
    // The status of a POST to `document`.
    int Web_post(const std::string& document, const httplib::Request& request, const TWebLogin& login);
};

}  // namespace tarvik::web

// The diagnostic HTTP server's router: the routing table of the pages, the watchdog document
// and the test hooks, the configurator's project exchange and the static files of "web".
#pragma once

#include "core/service/services.h"

namespace tarvik::web {

class TWebMain;

// The answer to one request. Paths that leave the home folder are refused first; the project
// files (GET downloads, POST uploads), the test hooks and the log switches need the project's
// password for the upload of project files (401 otherwise); the read-only pages are open.
core::TDiagAnswer Web_classic_request(const core::TDiagRequest& request);
// 0 for a POST that uploads a project file with the login; 401 for one without it; 413 for
// every other POST (its body is not needed).
int Web_classic_body_refusal(const core::TDiagRequest& head);

// The web service with the diagnostic router; the operators' router and the mimic page builder
// are those of `others`.
class TWebDiagnostic : public core::TWebService {
  public:
    explicit TWebDiagnostic(core::TWebService& others) : others_(others) {}
    // Also gives the operators' server the classic pages of this page set.
    explicit TWebDiagnostic(TWebMain& operators);
    core::TDiagAnswer Web_classic_request(const core::TDiagRequest& request) override {
        return web::Web_classic_request(request);
    }
    int Web_classic_body_refusal(const core::TDiagRequest& head) override {
        return web::Web_classic_body_refusal(head);
    }
    bool Web_main_body_allowed(const httplib::Request& head, httplib::Response& refusal) override {
        return others_.Web_main_body_allowed(head, refusal);
    }
    void Web_main_request(const httplib::Request& request, httplib::Response& response) override {
        others_.Web_main_request(request, response);
    }
    void Build_scheme_pages() override { others_.Build_scheme_pages(); }

  private:
    core::TWebService& others_;
};

}  // namespace tarvik::web

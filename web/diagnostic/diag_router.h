// The diagnostic HTTP server's router: the routing table of the pages, the watchdog document
// and the test hooks, the configurator's project exchange and the static files of "web".
#pragma once

#include "core/services.h"

namespace tarvik::web {

// The answer to one request. Paths that leave the home folder are refused first; the project
// files (GET downloads, POST uploads), the test hooks and the log switches need the project's
// password for the upload of project files (401 otherwise); the read-only pages are open.
core::TDiagAnswer Web_classic_request(const core::TDiagRequest& request);

// The web service with the diagnostic router; the operators' router and the mimic page builder
// are those of `others`.
class TWebDiagnostic : public core::TWebService {
  public:
    explicit TWebDiagnostic(core::TWebService& others) : others_(others) {}
    core::TDiagAnswer Web_classic_request(const core::TDiagRequest& request) override {
        return web::Web_classic_request(request);
    }
    void Web_main_request(const httplib::Request& request, httplib::Response& response) override {
        others_.Web_main_request(request, response);
    }
    void Build_scheme_pages() override { others_.Build_scheme_pages(); }

  private:
    core::TWebService& others_;
};

}  // namespace tarvik::web

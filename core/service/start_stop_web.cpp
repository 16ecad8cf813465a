// Start and stop of the service's two HTTP servers, which run on the main loop.
#include <stdexcept>
#include <string>

#include "core/project/project_settings.h"
#include "core/service/service.h"
#include "core/service/start_all.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

// Every interface, as the system's servers bind by default.
constexpr const char* kListenHost = "0.0.0.0";

void Listen(plat::http::THttpServer& server, std::int32_t port) {
    if (server.Active()) return;  // already listening
    std::string error;
    if (port <= 0 || port > 65535 || !server.Open(kListenHost, port, error))
        throw std::runtime_error("Could not bind socket. Port " + rtl::IntToStr(port));
}

}  // namespace

void Start_WebServ(Ttarvikscada& service) {
    const TProjectSettings& ps = ProjectSettings();
    if (ps.Diag_web_enabled) Listen(service.IdHTTPServer1(), ps.Diag_web_port);
}

void Start_WebServ_main(Ttarvikscada& service) {
    const TProjectSettings& ps = ProjectSettings();
    if (ps.Main_web_enabled) Listen(service.IdHTTPServer_main(), ps.Main_web_port);
}

// A server that was started is always stopped, even when the project setting changed since. Its
// connections are closed at once, however slow their clients; requests being answered end first.
void Stop_WebServ(Ttarvikscada& service) {
    service.IdHTTPServer1().Close();
}

void Stop_WebServ_main(Ttarvikscada& service) {
    service.IdHTTPServer_main().Close();
}

}  // namespace tarvik::core

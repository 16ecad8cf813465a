// Start and stop of the service's two HTTP servers: each listens on a thread of its own, which
// the stop ends and joins.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/project/project_settings.h"
#include "core/service/service.h"
#include "core/service/start_all.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

// Every interface, as the system's servers bind by default.
constexpr const char* kListenHost = "0.0.0.0";

struct TListener {
    std::thread thread;
    std::atomic<bool> done{false};
};

std::mutex gListenMutex;
std::map<httplib::Server*, std::unique_ptr<TListener>> gListeners;  // guarded by gListenMutex

void Listen(httplib::Server& server, std::int32_t port) {
    std::lock_guard lock(gListenMutex);
    if (gListeners.count(&server)) return;  // already listening
    if (port <= 0 || port > 65535 || !server.bind_to_port(kListenHost, port))
        throw std::runtime_error("Could not bind socket. Port " + rtl::IntToStr(port));
    auto listener = std::make_unique<TListener>();
    TListener* l = listener.get();
    l->thread = std::thread([&server, l] {
        server.listen_after_bind();
        l->done = true;
    });
    gListeners.emplace(&server, std::move(listener));
}

void Deactivate(httplib::Server& server) {
    std::unique_ptr<TListener> listener;
    {
        std::lock_guard lock(gListenMutex);
        auto it = gListeners.find(&server);
        if (it == gListeners.end()) return;
        listener = std::move(it->second);
        gListeners.erase(it);
    }
    // A stop that comes before the listen loop has begun is not seen by it: ask until it ends.
    while (!listener->done) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    listener->thread.join();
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

// A server that was started is always stopped, even when the project setting changed since.
void Stop_WebServ(Ttarvikscada& service) {
    Deactivate(service.IdHTTPServer1());
}

void Stop_WebServ_main(Ttarvikscada& service) {
    Deactivate(service.IdHTTPServer_main());
}

}  // namespace tarvik::core

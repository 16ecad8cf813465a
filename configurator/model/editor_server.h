// The mimic editor's HTTP server (IdHTTPServer_ed): the editor page and its files on GET, the
// drawing, the clipboard text and new symbols on POST. It listens on 127.0.0.1 only and runs on a
// main loop of its own thread (the configurator's window thread runs Qt's loop); what a request
// changes in the project (a scheme's drawing) or on the desktop (the clipboard) is handed whole
// to the window thread through `post`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/http_server.h"
#include "platform/mainloop.h"

namespace tarvik::conf {

class TEditorScheme;

constexpr int kDefaultEditorPort = 15500;
// The largest drawing or symbol a page may post; a larger body gets 413.
constexpr std::size_t kMaxEditorPostBytes = 64u << 20;

class TEditorServer {
  public:
    // Runs a function on the window thread later (never waits for it).
    using TPost = std::function<void(std::function<void()>)>;
    TEditorServer(TEditorScheme& editor, TPost post);
    ~TEditorServer();  // stops
    TEditorServer(const TEditorServer&) = delete;
    TEditorServer& operator=(const TEditorServer&) = delete;

    // Listens on 127.0.0.1 at `port`; false with the reason when the port is taken.
    bool Start(int port, std::string& error);
    void Stop();
    bool Active() const;
    int Port() const;

    // The clipboard's new text from "/copy.php", on the window thread.
    std::function<void(const std::string&)> On_clipboard;
    // The editor saved flag as a count: moves on the window thread once a "/save.php" or
    // "/new.php" request has stored what it brought (a drawing for another scheme stores nothing).
    std::uint64_t Saves() const { return saves_.load(); }

  private:
    void Handle(plat::http::THttpRequest& request, plat::http::THttpAnswer& answer);
    void Get(const std::string& path, plat::http::THttpAnswer& answer);
    bool Save(const std::string& query, const std::string& body);
    bool NewSymbol(const std::string& query, const std::string& body);

    TEditorScheme& editor_;
    TPost post_;
    std::atomic<std::uint64_t> saves_{0};
    plat::TMainLoop loop_;
    std::thread thread_;
    std::unique_ptr<plat::http::THttpServer> server_;
};

}  // namespace tarvik::conf

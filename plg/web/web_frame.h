// The frame of a plug-in's own web pages: an HTTP server on a port of its settings, the replies a
// plug-in's router gives (generated pages in Windows-1251, files of its "web" folder, settings
// files behind Basic authentication), the documents it may serve, and the head and footer of its
// pages. The router is the plug-in's; the frame checks what reaches the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::plg::web {

// A reply of a plug-in's router.
struct TWebReply {
    enum class TKind {
        None,      // nothing: 404
        Page,      // `content` is the page's text in UTF-8, sent in Windows-1251
        File,      // `content` is the path of a file of the web folder, sent as its bytes
        Settings,  // `content` is the path of a settings file, sent only with the web password
    };
    TKind kind = TKind::None;
    std::string content;
    std::string content_type;
    std::string cache_control;
};

// The realm of the login asked for settings files and uploads.
inline constexpr const char* kWebRealm = "TarvikVezur. Enter your password ";

// The longest document path served; a longer one gets 404.
constexpr std::size_t kMaxDocumentLength = 1024;

// The document path (after its leading "/") as a relative path inside a folder: plain names
// separated by "/", none of them "." or "..", no "\" or ":" (a drive), no empty part and nothing
// longer than kMaxDocumentLength; false otherwise.
bool SafeDocumentPath(std::string_view document, std::string& relative);

// A file of the web folder `webFolder` (with its trailing "/") by its extension: ".css", ".html",
// ".js", ".jpg", ".gif", ".png"; None when the path is not safe, the file is missing or its
// extension is none of these.
TWebReply StaticFile(const std::string& webFolder, std::string_view document);

// A generated page: the lines joined with line breaks, "text/html", "no-cache".
TWebReply PageReply(const std::vector<std::string>& lines);

// One entry of the menus of the head and the footer.
struct TMenuEntry {
    const char* href;
    const char* text;
};

// "<!DOCTYPE html>" up to the opening of the content section: title, style sheets, the logo
// heading linking to `home` with `product` and `subtitle`, and the menu in which the entry whose
// href is `current` carries the class "current". Texts are escaped here.
void BuildPageHead(std::vector<std::string>& lines, const std::string& title, const std::string& current,
                   const std::string& home, const std::string& product, const std::string& subtitle,
                   std::span<const TMenuEntry> menu);
// Closes the content sections; the footer menu and the maker's line; closes the document.
void BuildPageFooter(std::vector<std::string>& lines, std::span<const TMenuEntry> menu, const std::string& maker);

// What a plug-in's server serves.
struct TWebSite {
    // The reply to (method, document path as decoded, query text as decoded).
    std::function<TWebReply(const std::string& command, const std::string& document, const std::string& query)> route;
    // The folder the settings files are stored in, with its trailing "/".
    std::function<std::string()> folder;
    // The web password; while empty, settings files and uploads are refused.
    std::function<std::string()> password;
    // The settings files an authenticated GET sends and an authenticated POST stores; any other
    // name is never sent and never written.
    std::vector<std::string> settings_files;
    // Documents whose GET asks the password before the router sees it (a switch of the plug-in).
    std::vector<std::string> password_documents;
    // The most bytes an upload may carry.
    std::size_t max_upload = 4u << 20;
};

// The server: its own loop on its own thread, listening on every interface.
class TPlgWebServer {
  public:
    TPlgWebServer();
    ~TPlgWebServer();  // stops
    TPlgWebServer(const TPlgWebServer&) = delete;
    TPlgWebServer& operator=(const TPlgWebServer&) = delete;

    // Listens on "0.0.0.0" at `port` (1..65535; 0 only for tests: a free port); false with the
    // reason when the port is refused or taken. A running server is stopped first.
    bool Start(int port, TWebSite site, std::string& error);
    void Stop();
    bool Active() const;
    int Port() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace tarvik::plg::web

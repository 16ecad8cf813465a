#include "plg/web/web_frame.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/http/basic_auth.h"
#include "platform/http/http_server.h"
#include "platform/mainloop.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/html_text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::plg::web {
namespace {

namespace fs = std::filesystem;
namespace http = plat::http;

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string ReadBytes(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return ok ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// The query as the pages read it: "+" and "%XX" decoded; bytes that are no UTF-8 are taken as
// Windows-1251, which the pages' forms send.
std::string DecodeQuery(const std::string& raw) {
    const std::string bytes = httplib::detail::decode_url(raw, true);
    return rtl::IsUtf8(bytes) ? bytes : rtl::ConvertEncoding(bytes, "CP1251", "UTF-8");
}

bool Authorized(const http::THttpRequest& request, const std::string& password) {
    if (password.empty()) return false;
    const std::string* header = request.Header("Authorization");
    std::string name, given;
    // The user name is not checked: the password alone opens the settings files.
    return header != nullptr && http::BasicCredentials(*header, name, given) && given == password;
}

void AskForLogin(http::THttpAnswer& answer) {
    answer.status = 401;
    answer.SetHeader("WWW-Authenticate", std::string("Basic realm=\"") + kWebRealm + "\"");
}

bool IsSettingsFile(const TWebSite& site, const std::string& name) {
    for (const std::string& allowed : site.settings_files)
        if (name == allowed) return true;
    return false;
}

void Handle(const TWebSite& site, http::THttpRequest& request, http::THttpAnswer& answer) {
    answer.status = 404;
    const std::string& target = request.target;
    const auto mark = target.find('?');
    const std::string rawPath = target.substr(0, mark);
    if (rawPath.size() > kMaxDocumentLength) return;
    const std::string document = httplib::detail::decode_url(rawPath, false);
    const std::string query = mark == std::string::npos ? "" : DecodeQuery(target.substr(mark + 1));
    const bool get = request.method == "GET";
    if (!get && request.method != "POST") return;

    if (!get) {
        if (!Authorized(request, site.password())) return AskForLogin(answer);
        // Only the settings files are written, each under its own name in the folder.
        std::string name;
        if (!SafeDocumentPath(document, name) || !IsSettingsFile(site, name)) return;
        if (!rtl::WriteFileAtomic(site.folder() + name, request.body)) {
            answer.status = 500;
            return;
        }
        answer.status = 200;
        return;
    }

    for (const std::string& guarded : site.password_documents)
        if (document == guarded && !Authorized(request, site.password())) return AskForLogin(answer);
    const TWebReply reply = site.route(request.method, document, query);
    if (reply.kind == TWebReply::TKind::None) return;
    if (reply.kind == TWebReply::TKind::Settings) {
        if (!Authorized(request, site.password())) return AskForLogin(answer);
        if (!IsSettingsFile(site, fs::path(reply.content).filename().string())) return;
    }
    std::string body;
    if (reply.kind == TWebReply::TKind::Page) {
        body = rtl::ConvertEncoding(reply.content, "UTF-8", "CP1251");
    } else {
        bool ok = false;
        body = ReadBytes(reply.content, ok);
        if (!ok) return;
    }
    answer.status = 200;
    answer.SetHeader("Content-Type", reply.content_type == "text/html" ? "text/html; charset=windows-1251"
                                                                       : reply.content_type);
    if (!reply.cache_control.empty()) answer.SetHeader("Cache-Control", reply.cache_control);
    answer.body = std::move(body);
}

}  // namespace

bool SafeDocumentPath(std::string_view document, std::string& relative) {
    if (document.size() > kMaxDocumentLength || !document.starts_with("/")) return false;
    document.remove_prefix(1);
    if (document.empty()) return false;
    std::size_t start = 0;
    while (start <= document.size()) {
        const auto end = std::min(document.find('/', start), document.size());
        const std::string_view part = document.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part)
            if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
        start = end + 1;
    }
    relative.assign(document);
    return true;
}

TWebReply StaticFile(const std::string& webFolder, std::string_view document) {
    struct TKnown {
        const char* extension;
        const char* type;
    };
    static constexpr TKnown kKnown[] = {{".css", "text/css"},   {".html", "text/html"}, {".js", "application/x-javascript"},
                                        {".jpg", "image/jpeg"}, {".gif", "image/gif"},  {".png", "image/png"}};
    TWebReply reply;
    std::string relative;
    if (!SafeDocumentPath(document, relative)) return reply;
    const std::string path = webFolder + relative;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return reply;
    for (const TKnown& known : kKnown) {
        if (!EndsWith(relative, known.extension)) continue;
        reply.kind = TWebReply::TKind::File;
        reply.content = path;
        reply.content_type = known.type;
        break;
    }
    return reply;
}

TWebReply PageReply(const std::vector<std::string>& lines) {
    TWebReply reply;
    reply.kind = TWebReply::TKind::Page;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) reply.content += "\r\n";
        reply.content += lines[i];
    }
    reply.content_type = "text/html";
    reply.cache_control = "no-cache";
    return reply;
}

void BuildPageHead(std::vector<std::string>& lines, const std::string& title, const std::string& current,
                   const std::string& home, const std::string& product, const std::string& subtitle,
                   std::span<const TMenuEntry> menu) {
    using rtl::HtmlText;
    lines.insert(lines.end(),
                 {"<!DOCTYPE html>", "<html lang=\"ru\">", "<head>", "  <title>" + HtmlText(title) + "</title>",
                  "  <meta charset=\"Windows-1251\">",
                  "  <link rel=\"stylesheet\" href=\"css/reset.css\" type=\"text/css\" media=\"all\">",
                  "  <link rel=\"stylesheet\" href=\"css/grid.css\" type=\"text/css\" media=\"all\">",
                  "  <link rel=\"stylesheet\" href=\"css/style.css\" type=\"text/css\" media=\"all\">",
                  "  <!--[if lt IE 7]><link rel=\"stylesheet\" href=\"css/ie/ie6.css\" type=\"text/css\" media=\"screen\"><![endif]-->",
                  "  <!--[if lt IE 9]><script type=\"text/javascript\" src=\"js/html5.js\"></script><![endif]-->",
                  "</head>", "<body id=\"page2\">", "  <header>", "    <div class=\"logo\">",
                  "      <h1><a href=\"" + HtmlText(home) + "\">" + HtmlText(product) + "</a></h1>",
                  "      <p>" + HtmlText(subtitle) + "</p>", "    </div>", "    <nav>", "      <ul class=\"menu\">"});
    for (const TMenuEntry& entry : menu) {
        const std::string cls = current == entry.href ? " class=\"current\"" : "";
        lines.push_back("        <li><a" + cls + " href=\"" + HtmlText(entry.href) + "\">" + HtmlText(entry.text) +
                        "</a></li>");
    }
    lines.insert(lines.end(), {"      </ul>", "    </nav>", "  </header>", "  <section id=\"content\">",
                               "    <div class=\"container_12\">", "      <div class=\"wrapper\">"});
}

void BuildPageFooter(std::vector<std::string>& lines, std::span<const TMenuEntry> menu, const std::string& maker) {
    using rtl::HtmlText;
    lines.insert(lines.end(), {"      </div>", "    </div>", "  </section>", "  <footer>", "    <ul class=\"menu\">"});
    for (const TMenuEntry& entry : menu)
        lines.push_back("      <li><a href=\"" + HtmlText(entry.href) + "\">" + HtmlText(entry.text) + "</a></li>");
    lines.insert(lines.end(), {"    </ul>", "    <p>" + HtmlText(maker) + "</p>", "  </footer>", "</body>", "</html>"});
}

struct TPlgWebServer::TImpl {
    TWebSite site;
    plat::TMainLoop loop;
    std::thread thread;
    std::unique_ptr<http::THttpServer> server;
};

TPlgWebServer::TPlgWebServer() = default;

TPlgWebServer::~TPlgWebServer() {
    Stop();
}

bool TPlgWebServer::Start(int port, TWebSite site, std::string& error) {
    Stop();
    if (port < 0 || port > 65535) {
        error = "port " + std::to_string(port) + " is outside 1..65535";
        return false;
    }
    auto impl = std::make_unique<TImpl>();
    impl->site = std::move(site);
    http::THttpLimits limits;
    limits.body_cap = impl->site.max_upload;
    limits.workers = 4;
    http::THttpHandlers handlers;
    TImpl* raw = impl.get();
    handlers.handle = [raw](http::THttpRequest& request, http::THttpAnswer& answer) {
        Handle(raw->site, request, answer);
    };
    impl->server = std::make_unique<http::THttpServer>(impl->loop, std::move(handlers), limits);
    impl->thread = std::thread([raw] { raw->loop.Run(); });
    for (int i = 0; i < 5000 && !impl->loop.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This loop serves the pages only: other threads' hand-overs must not land on it.
    if (plat::TMainLoop::Current() == &impl->loop) plat::TMainLoop::SetCurrent(nullptr);
    bool opened = false;
    if (!impl->loop.Synchronize([&] { opened = raw->server->Open("0.0.0.0", port, error); })) error = "the loop does not run";
    impl_ = std::move(impl);
    if (!opened) Stop();
    return opened;
}

void TPlgWebServer::Stop() {
    if (!impl_) return;
    impl_->loop.Synchronize([this] { impl_->server->Shut(); });
    impl_->server->Join();
    impl_->loop.Stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.reset();
    impl_.reset();
}

bool TPlgWebServer::Active() const {
    return impl_ && impl_->server->Active();
}

int TPlgWebServer::Port() const {
    return impl_ ? impl_->server->Port() : 0;
}

}  // namespace tarvik::plg::web

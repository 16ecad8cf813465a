#include "configurator/model/editor_server.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "configurator/model/conf_state.h"
#include "configurator/model/editor_page.h"
#include "configurator/model/mimic_records.h"
#include "core/base/folder_path.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text_lines.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
namespace http = plat::http;

constexpr const char* kListenHost = "127.0.0.1";

http::THttpLimits Limits() {
    http::THttpLimits limits;
    limits.body_cap = kMaxEditorPostBytes;
    limits.workers = 2;  // one browser view at a time
    return limits;
}

}  // namespace

TEditorServer::TEditorServer(TEditorScheme& editor, TPost post) : editor_(editor), post_(std::move(post)) {
    http::THttpHandlers handlers;
    handlers.handle = [this](http::THttpRequest& request, http::THttpAnswer& answer) { Handle(request, answer); };
    server_ = std::make_unique<http::THttpServer>(loop_, std::move(handlers), Limits());
}

TEditorServer::~TEditorServer() {
    Stop();
}

bool TEditorServer::Start(int port, std::string& error) {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { loop_.Run(); });
        // Synchronize needs the loop running: wait for its start (bounded).
        for (int i = 0; i < 5000 && !loop_.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This loop serves the editor's server only: the hand-overs of other threads
        // (TThread::Synchronize) must not land on it.
        if (plat::TMainLoop::Current() == &loop_) plat::TMainLoop::SetCurrent(nullptr);
    }
    bool opened = false;
    const auto open = [&] { opened = server_->Open(kListenHost, port, error); };
    if (!loop_.Synchronize(open)) {
        error = "the server's loop does not run";
        return false;
    }
    return opened;
}

void TEditorServer::Stop() {
    if (!thread_.joinable()) return;
    loop_.Synchronize([this] { server_->Shut(); });
    server_->Join();
    loop_.Stop();
    thread_.join();
}

bool TEditorServer::Active() const {
    return server_->Active();
}

int TEditorServer::Port() const {
    return server_->Port();
}

void TEditorServer::Handle(http::THttpRequest& request, http::THttpAnswer& answer) {
    const std::size_t q = request.target.find('?');
    const std::string path = httplib::detail::decode_url(request.target.substr(0, q), false);
    const std::string rawQuery = q == std::string::npos ? std::string() : request.target.substr(q + 1);
    const std::string query = httplib::detail::decode_url(rawQuery, false);
    if (request.method == "GET") return Get(path, answer);
    if (request.method != "POST") return;  // answered 200 without a body, as every POST
    if (path == "/save.php") {
        if (!Save(query, request.body)) answer.status = 400;
    } else if (path == "/copy.php") {
        std::string text = request.body.empty() ? rawQuery : std::move(request.body);
        post_([this, text = std::move(text)] {
            if (On_clipboard) On_clipboard(text);
        });
    } else if (path.starts_with("/new.php")) {
        if (!NewSymbol(query, request.body)) answer.status = 400;
    }
}

void TEditorServer::Get(const std::string& path, http::THttpAnswer& answer) {
    TEditorAnswer a = Make_Editor_Index_Page(editor_, path);
    if (a.file) {
        std::string bytes;
        if (!rtl::ReadFileBounded(a.body, bytes, rtl::kMaxTextFileBytes)) bytes.clear();
        a.body = std::move(bytes);
    }
    if (a.body.empty()) {
        answer.status = 404;
        return;
    }
    if (a.content_type == "image/svg+xml") {
        a.content_type = "image/svg+xml; charset=utf-8";
        a.cache = "max-age=30";
    } else if (a.content_type == "text/html") {
        a.content_type = "text/html; charset=utf-8";
    }
    answer.SetHeader("Content-Type", a.content_type);
    if (!a.cache.empty()) answer.SetHeader("Cache-Control", a.cache);
    answer.body = std::move(a.body);
}

// The drawing of the editor scheme: the decoded UTF-8 text becomes the scheme's text and its
// file, on the window thread, so the window sees the whole new text or the old one. A drawing
// whose escapes do not make UTF-8 is refused (false) and nothing changes.
bool TEditorServer::Save(const std::string& query, const std::string& body) {
    const std::string text = httplib::detail::decode_url(body, false);
    if (!rtl::IsUtf8(text)) return false;
    std::vector<std::string> lines = rtl::SplitTextLines(text);
    const std::int32_t index = editor_.Index();
    const std::string name = editor_.Name();
    // The answer waits (bounded) until the window thread stored the drawing, so a page (or a
    // client) that saw the answer finds the drawing in its file.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post_([this, lines = std::move(lines), index, name, query, done] {
        if (!name.empty() && query == name) {
            bool stored = false;
            {
                std::lock_guard lock(core::ProjectEditLock());
                core::TStore& st = core::Store();
                if (index >= 1 && index <= st.Scheme_count && index < static_cast<std::int32_t>(st.Schemes.size()) &&
                    st.Schemes[static_cast<std::size_t>(index)].Name_sh == name) {
                    st.Schemes[static_cast<std::size_t>(index)].SVG = lines;
                    stored = true;
                }
            }
            if (stored) {
                std::error_code ec;
                fs::create_directories(ConfState().Scheme_folder, ec);
                if (const fs::path file = Scheme_file(name); !file.empty())
                    rtl::WriteTextLines(file, lines, rtl::TextEncoding::Utf8);
                ConfState().MarkChanged();
            }
        }
        saves_.fetch_add(1);
        done->set_value();
    });
    finished.wait_for(std::chrono::seconds(10));
    return true;
}

// A symbol of the palette: html/assets/<query>.svg, as the page sent it. Only a plain file name
// is taken.
bool TEditorServer::NewSymbol(const std::string& query, const std::string& body) {
    if (!core::Is_plain_file_name(query)) return false;
    const fs::path folder = ConfState().Page_folder / "assets";
    const fs::path file = core::Path_in_folder(folder, query + ".svg");
    if (file.empty()) return false;
    rtl::WriteFileAtomic(file, body);  // a failed write is ignored, as the page cannot act on it
    post_([this] {
        ConfState().MarkChanged();
        saves_.fetch_add(1);
    });
    return true;
}

}  // namespace tarvik::conf

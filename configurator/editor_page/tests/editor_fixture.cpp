// The configurator's side of the editor page's browser test, without its windows: reads the home
// folder's project as tarvikconf does at start, serves the mimic editor (TEditorServer) on a free
// port of 127.0.0.1 for one scheme, and on a line "save" on standard input saves the project as
// "Сохранить" does (Save_project, no restart question). "edit <scheme>" makes another scheme the
// editor scheme. Prints "PORT <n>", then "SAVED" or "FAILED" per save; ends at the end of input.
//   editor_page_fixture HOME SCHEME
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/editor_page.h"
#include "configurator/model/editor_server.h"
#include "configurator/model/tag_grid.h"
#include "core/project/project_file.h"
#include "core/store/store.h"

namespace {

using namespace tarvik;

// The window thread of this program: runs what the server hands over, one at a time.
class TWindowThread {
  public:
    TWindowThread() : thread_([this] { Run(); }) {}
    ~TWindowThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void Post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }

  private:
    void Run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// Questions are answered No; messages go to standard error.
class TQuietDialogs final : public conf::TConfDialogs {
  public:
    conf::TAnswer Ask(const std::string& text, bool) override {
        std::fprintf(stderr, "asked: %s\n", text.c_str());
        return conf::TAnswer::No;
    }
    void Inform(const std::string& text) override { std::fprintf(stderr, "shown: %s\n", text.c_str()); }
    void Error(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
    std::string SaveFileName(const std::string&, const std::string&) override { return {}; }
    std::string OpenFileName(const std::string&, const std::string&) override { return {}; }
    void StartDetached(const std::string&) override {}
};

std::int32_t SchemeIndex(const std::string& name) {
    std::lock_guard lock(core::ProjectEditLock());
    const core::TStore& st = core::Store();
    for (std::int32_t i = 1; i <= st.Scheme_count && i < static_cast<std::int32_t>(st.Schemes.size()); ++i)
        if (st.Schemes[static_cast<std::size_t>(i)].Name_sh == name) return i;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor_page_fixture HOME SCHEME\n");
        return 2;
    }
    const std::string damaged = conf::StartConfigurator(argv[1]);
    if (!damaged.empty()) std::fprintf(stderr, "project: %s\n", damaged.c_str());
    conf::ConfState().Screen_width = 1280;
    conf::ConfState().Screen_height = 800;
    conf::TTagGrid grid;
    grid.Fill_tag_grid();
    conf::TEditorScheme editor;
    // Selecting a scheme in the mimic list makes it the editor scheme and writes its files.
    const auto select = [&editor](const std::string& name) {
        const std::int32_t index = SchemeIndex(name);
        editor.Set(index, name);
        conf::Write_preview_files(index);
    };
    select(argv[2]);
        {
        TWindowThread window;
        conf::TEditorServer server(editor, [&window](std::function<void()> fn) { window.Post(std::move(fn)); });
        std::string error;
        if (!server.Start(0, error)) {
            std::fprintf(stderr, "editor server: %s\n", error.c_str());
            return 1;
        }
        std::printf("PORT %d\n", server.Port());
        std::fflush(stdout);
        TQuietDialogs dialogs;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "save") {
                std::promise<bool> saved;
                window.Post([&] {
                    saved.set_value(
                        grid.Save_project(conf::ConfState(), dialogs, false, conf::ConfState().Linux_target).written);
                });
                std::printf(saved.get_future().get() ? "SAVED\n" : "FAILED\n");
            } else if (line.starts_with("edit ")) {
                const std::string name = line.substr(5);
                select(name);
                std::printf("EDITING %s\n", name.c_str());
            }
            std::fflush(stdout);
        }
        server.Stop();
    }
    conf::StopConfigurator();
    return 0;
}

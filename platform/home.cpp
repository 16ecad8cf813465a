#include "platform/home.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <forward_list>
#include <mutex>
#include <string>
#include <system_error>

namespace tarvik::plat {
namespace {

// Every home folder ever set stays alive, so a reference handed out by HomeDir() never dangles
// even when SetHomeDir runs at the same time; it is set once or twice in a process life.
std::mutex gMutex;
std::forward_list<std::filesystem::path> gKept;
std::atomic<const std::filesystem::path*> gHome{nullptr};

std::filesystem::path Absolute(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(dir, ec);
    return (ec ? dir : abs).lexically_normal();
}

std::filesystem::path DefaultHome() {
    if (const char* env = std::getenv("TARVIK_HOME"); env && *env) return Absolute(env);
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Absolute(std::filesystem::current_path(ec));
    return exe.parent_path();
}

const std::filesystem::path* Keep(std::filesystem::path dir) {
    // A trailing separator would make "home/" + "a" compare unlike "home/a"; drop it.
    if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();
    gKept.push_front(std::move(dir));
    return &gKept.front();
}

}  // namespace

const std::filesystem::path& HomeDir() {
    if (const auto* home = gHome.load(std::memory_order_acquire)) return *home;
    std::lock_guard lock(gMutex);
    if (!gHome.load(std::memory_order_relaxed)) gHome.store(Keep(DefaultHome()), std::memory_order_release);
    return *gHome.load(std::memory_order_relaxed);
}

void SetHomeDir(const std::filesystem::path& dir) {
    std::lock_guard lock(gMutex);
    gHome.store(Keep(Absolute(dir)), std::memory_order_release);
}

std::filesystem::path HomePath(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    std::filesystem::path path(text);
    if (path.is_absolute()) return path;
    return HomeDir() / path;
}

int TakeHomeDirOption(std::string_view program, int argc, char** argv, int& i) {
    const std::string_view arg = argv[i];
    std::string dir;
    if (arg == "--dir" && i + 1 < argc)
        dir = argv[++i];
    else if (arg.starts_with("--dir="))
        dir = arg.substr(6);
    else
        return 0;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "%.*s: %s is not a folder\n", static_cast<int>(program.size()), program.data(), dir.c_str());
        return -1;
    }
    SetHomeDir(dir);
    return 1;
}

}  // namespace tarvik::plat

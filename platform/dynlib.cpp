#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace tarvik::plat {
namespace {

std::string DlError(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}

}  // namespace

std::filesystem::path ModuleFolderOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

TDynLib::~TDynLib() {
    Unload();
}

TDynLib::TDynLib(TDynLib&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), lastError_(std::move(other.lastError_)) {}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

bool TDynLib::Load(const std::filesystem::path& path) {
    Unload();
    lastError_.clear();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) lastError_ = DlError("cannot load library");
    return handle_ != nullptr;
}

void TDynLib::Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* TDynLib::Symbol(const char* name) {
    if (!handle_) {
        lastError_ = std::string("library not loaded: ") + name;
        return nullptr;
    }
    dlerror();  // clears an earlier error
    void* address = dlsym(handle_, name);
    if (!address) lastError_ = DlError("symbol not found");
    return address;
}

}  // namespace tarvik::plat

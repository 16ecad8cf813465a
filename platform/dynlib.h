// Shared libraries loaded by name and bound by name (dlopen/dlsym), as the system loads its
// plug-ins and outside libraries.
#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

namespace tarvik::plat {

// The folder of the loaded file (program or library) that holds `address`; empty when unknown.
std::filesystem::path ModuleFolderOf(const void* address);

class TDynLib {
  public:
    TDynLib() = default;
    ~TDynLib();  // unloads
    TDynLib(const TDynLib&) = delete;
    TDynLib& operator=(const TDynLib&) = delete;
    TDynLib(TDynLib&& other) noexcept;
    TDynLib& operator=(TDynLib&& other) noexcept;

    // Loads with every symbol bound at once, kept local to the library. A name without "/" is
    // searched on the library path. A library loaded before is unloaded first. False on failure,
    // with the reason in LastError.
    bool Load(const std::filesystem::path& path);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }

    // The address of an exported symbol; nullptr (and LastError) when missing.
    void* Symbol(const char* name);
    // A function by name: Get<int(int)>("f") or Get<int (*)(int)>("f") give int (*)(int).
    template <class F>
    auto Get(const char* name) {
        using TPtr = std::conditional_t<std::is_function_v<F>, F*, F>;
        return reinterpret_cast<TPtr>(Symbol(name));
    }

    const std::string& LastError() const { return lastError_; }

  private:
    void* handle_ = nullptr;
    std::string lastError_;
};

}  // namespace tarvik::plat

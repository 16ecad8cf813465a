#include "core/base/folder_path.h"

#include <system_error>

namespace tarvik::core {

namespace fs = std::filesystem;

fs::path Path_in_folder(const fs::path& folder, const fs::path& name) {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(folder, ec);
    if (ec) return {};
    const fs::path path = fs::weakly_canonical(dir / name, ec);
    if (ec) return {};
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;  // the empty last element of "dir/"
        if (p == path.end() || *p != *d) return {};
    }
    return p != path.end() ? path : fs::path();  // something below the folder, not the folder itself
}

bool Is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace tarvik::core

#include "web/operators/static_files.h"

#include <array>
#include <system_error>

#include "core/project_settings.h"
#include "platform/home.h"

namespace tarvik::web {

namespace fs = std::filesystem;

namespace {

struct TTypeRow {
    const char* text;
    const char* type;
    const char* cache;
};

constexpr const char* kStyleSheetType = "text/css";

// Tested in this order against the document; a later row that matches overrides an earlier one.
constexpr std::array<TTypeRow, 8> kTypes{{
    {".css", kStyleSheetType, kStaticCache},
    {".js", "application/x-javascript", kStaticCache},
    {".jpg", "image/jpeg", ""},
    {".gif", "image/gif", ""},
    {".png", "image/png", ""},
    {".svg", "image/svg+xml", ""},
    {".ttf", "font/ttf", kStaticCache},
    {".woff", "application/x-font-woff", kStaticCache},
}};

bool Inside(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

}  // namespace

fs::path WebMainFile(std::string_view document) {
    std::string doc(document);
    if (doc.find('\0') != std::string::npos) return {};
    for (auto& c : doc)
        if (c == '\\') c = '/';
    std::string rel;
    std::size_t start = 0;
    while (start <= doc.size()) {
        std::size_t end = doc.find('/', start);
        if (end == std::string::npos) end = doc.size();
        const std::string seg = doc.substr(start, end - start);
        if (seg == "..") return {};
        if (!seg.empty() && seg != ".") rel += (rel.empty() ? "" : "/") + seg;
        start = end + 1;
    }
    if (rel.empty()) return {};
    std::error_code ec;
    const fs::path root = fs::canonical(plat::HomeDir() / kWebMainFolder, ec);
    if (ec) return {};
    const fs::path file = fs::canonical(root / rel, ec);  // follows every symbolic link
    if (ec || !Inside(file, root) || !fs::is_regular_file(file, ec)) return {};
    return file;
}

TWebAnswer Web_static_file(std::string_view document) {
    TWebAnswer answer;
    fs::path file = WebMainFile(document);
    if (file.empty()) return answer;
    const std::string doc(document);
    const TTypeRow* match = nullptr;
    for (const auto& row : kTypes)
        if (doc.find(row.text, 1) != std::string::npos) match = &row;
    if (!match) return answer;
    answer.content_type = match->type;
    answer.cache = match->cache;
    if (answer.content_type == kStyleSheetType) {
        const std::string theme = core::ProjectSettings().Web_theme;
        if (doc.find("jquery-ui.css") != std::string::npos && !theme.empty() && theme != "white") {
            const std::string themed =
                doc.substr(0, doc.rfind("jquery-ui.css")) + "jquery-ui-" + theme + ".css";
            if (fs::path alt = WebMainFile(themed); !alt.empty()) file = alt;
        }
        std::error_code ec;
        if (fs::file_size(file, ec) == 0 || ec) return answer;
    }
    answer.body = file.string();
    answer.file = true;
    return answer;
}

}  // namespace tarvik::web

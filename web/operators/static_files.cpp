#include "web/operators/static_files.h"

#include <array>
#include <fstream>
#include <sstream>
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
    bool file;  // the body is the file's path (otherwise its text)
};

// Tested in this order; a later row that matches overrides an earlier one.
constexpr std::array<TTypeRow, 8> kTypes{{
    {".css", "text/css", kStaticCache, false},
    {".js", "application/x-javascript", kStaticCache, true},
    {".jpg", "image/jpeg", "", true},
    {".gif", "image/gif", "", true},
    {".png", "image/png", "", true},
    {".svg", "image/svg+xml", "", true},
    {".ttf", "font/ttf", kStaticCache, true},
    {".woff", "application/x-font-woff", kStaticCache, true},
}};

bool Inside(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

bool IsFileContentType(const std::string& contentType) {
    for (const auto& row : kTypes)
        if (row.file && contentType == row.type) return true;
    return false;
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
    if (match->file) {
        answer.body = file.string();
        return answer;
    }
    const std::string theme = core::ProjectSettings().Web_theme;
    if (doc.find("jquery-ui.css") != std::string::npos && !theme.empty() && theme != "white") {
        const std::string themed = doc.substr(0, doc.rfind("jquery-ui.css")) + "jquery-ui-" + theme + ".css";
        if (fs::path alt = WebMainFile(themed); !alt.empty()) file = alt;
    }
    answer.body = ReadText(file);
    return answer;
}

}  // namespace tarvik::web

/*
 * Maps the document named by a request to a regular file below web_main and says how to send it.
 * Web_static_file lets WebMainFile resolve the path, picks a row of the type table, and for style
 * sheets may swap in a themed file, which goes through WebMainFile as well. The body is filled
 * last, so every early return leaves it empty.
 */
#include "web/operators/static_files.h"

#include <array>
#include <system_error>

#include "core/base/folder_path.h"
#include "core/project/project_settings.h"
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

}  // namespace

fs::path WebMainFile(std::string_view document) {
    std::string doc(document);
    // An embedded NUL would cut the name short in file calls that take C strings, so the name
    // checked and the name opened could differ.
    if (doc.find('\0') != std::string::npos) return {};
    for (auto& c : doc)
        if (c == '\\') c = '/';
    std::string rel;
    std::size_t start = 0;
    // The path is rebuilt segment by segment, dropping empty and "." ones: "/css//./a.css" gives
    // "css/a.css", so rel never starts with a slash. At the end of the text, end becomes
    // doc.size() and start passes it, which stops the loop.
    while (start <= doc.size()) {
        std::size_t end = doc.find('/', start);
        if (end == std::string::npos) end = doc.size();
        const std::string seg = doc.substr(start, end - start);
        if (seg == "..") return {};
        if (!seg.empty() && seg != ".") rel += (rel.empty() ? "" : "/") + seg;
        start = end + 1;
    }
    if (rel.empty()) return {};
    fs::path file = core::Path_in_folder(plat::HomeDir() / kWebMainFolder, rel);  // links resolved
    std::error_code ec;
    // With the error code overload a failed lookup counts as "not a regular file" instead of
    // throwing.
    return fs::is_regular_file(file, ec) ? file : fs::path();
}

TWebAnswer Web_static_file(std::string_view document) {
    TWebAnswer answer;
    fs::path file = WebMainFile(document);
    if (file.empty()) return answer;
    const std::string doc(document);
    const TTypeRow* match = nullptr;
    // The text may stand anywhere from the second character on: "a.css.png" matches ".css" first,
    // then ".png" overrides it.
    for (const auto& row : kTypes)
        if (doc.find(row.text, 1) != std::string::npos) match = &row;
    if (!match) return answer;
    answer.content_type = match->type;
    answer.cache = match->cache;
    if (answer.content_type == kStyleSheetType) {
        const std::string theme = core::ProjectSettings().Web_theme;
        if (doc.find("jquery-ui.css") != std::string::npos && !theme.empty() && theme != "white") {
            // With the theme "dark", "css/jquery-ui.css" becomes "css/jquery-ui-dark.css"; if that
            // file is not found, the plain one stays.
            const std::string themed =
                doc.substr(0, doc.rfind("jquery-ui.css")) + "jquery-ui-" + theme + ".css";
            if (fs::path alt = WebMainFile(themed); !alt.empty()) file = alt;
        }
        std::error_code ec;
        // file_size sets ec before it is tested, so a size that cannot be read ends like an empty
        // file.
        if (fs::file_size(file, ec) == 0 || ec) return answer;
    }
    answer.body = file.string();
    answer.file = true;
    return answer;
}

}  // namespace tarvik::web

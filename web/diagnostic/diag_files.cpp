#include "web/diagnostic/diag_files.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/base/folder_path.h"
#include "core/base/service_state.h"
#include "core/project/project_file.h"
#include "platform/home.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::web {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kProjectFiles{"main.gpr", "Modbus.cfg", "test.cfg"};
constexpr const char* kServiceLog = "log_service.txt";
constexpr int kProjectFileMode = 0600;  // the files hold passwords

struct TStaticType {
    const char* part;
    const char* content_type;
    bool text;
};
// When a document contains several of these, the later one decides. Text files are read in
// their own encoding (BOM, else the ANSI code page); style sheets and scripts go out in UTF-8,
// pages in windows-1251 like every page of the server.
constexpr std::array<TStaticType, 6> kStaticTypes{{
    {".css", "text/css; charset=utf-8", true},
    {".html", "text/html", true},
    {".js", "application/x-javascript; charset=utf-8", true},
    {".jpg", "image/jpeg", false},
    {".gif", "image/gif", false},
    {".png", "image/png", false},
}};

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The file of the folder "web" that a normalised document names, with links resolved; empty
// when it is no regular file inside that folder.
fs::path WebFile(std::string_view document) {
    fs::path file = core::Path_in_folder(plat::HomeDir() / "web", fs::path(document).relative_path());
    return IsRegularFile(file) ? file : fs::path();
}

}  // namespace

bool NormaliseDocument(std::string_view document, std::string& normalised) {
    if (document.find('\0') != std::string_view::npos) return false;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= document.size()) {
        std::size_t end = document.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = document.size();
        const std::string_view part = document.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    normalised = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) normalised += '/';
        normalised += parts[i];
    }
    return true;
}

const char* ProjectFileOf(std::string_view document) {
    if (document.empty() || document[0] != '/') return nullptr;
    for (const char* name : kProjectFiles)
        if (rtl::SameText(document.substr(1), name)) return name;
    return nullptr;
}

core::TDiagAnswer ProjectFileGet(const char* name) {
    core::TDiagAnswer answer{"", "", "application/octet-stream"};
    const fs::path path = plat::HomeDir() / name;
    // Only a regular file within the project files' bound: a FIFO put in its place, or a link to
    // an endless device, would hang a worker or fill the memory (checked on the opened file).
    if (!rtl::ReadFileBounded(path, answer.content, core::kMaxProjectFileBytes)) answer.content.clear();
    return answer;
}

core::TDiagAnswer ProjectFileStore(const char* name, const std::string& body, const std::string& remoteAddr) {
    if (body.empty()) return {"Пустой файл не записан", "", "text/plain; charset=utf-8", 400};
    std::string error;
    if (!rtl::WriteFileAtomic(plat::HomeDir() / name, body, kProjectFileMode, &error)) {
        core::LogToFile3(std::string("Ошибка записи файла ") + name + ": " + error, kServiceLog);
        return {"Файл не записан", "", "text/plain; charset=utf-8", 500};
    }
    core::LogToFile3(std::string("Записан файл ") + name + " (" + std::to_string(body.size()) +
                         " байт) с адреса " + remoteAddr,
                     kServiceLog);
    return {"OK", "", "text/plain; charset=utf-8", 200};
}

core::TDiagAnswer StaticFile(std::string_view document) {
    const TStaticType* type = nullptr;
    for (const TStaticType& t : kStaticTypes)
        if (document.find(t.part, 1) != std::string_view::npos) type = &t;
    if (!type) return {};
    const fs::path file = WebFile(document);
    if (file.empty()) return {};
    core::TDiagAnswer answer{"", "", type->content_type};
    if (!type->text) {
        answer.content = file.string();
    } else if (!rtl::ReadTextFile(file, answer.content)) {
        answer.content.clear();
    }
    return answer;
}

std::string WebPageText(std::string_view name) {
    std::string text;
    const fs::path file = WebFile(std::string("/") + std::string(name));
    if (file.empty() || !rtl::ReadTextFile(file, text)) return {};
    return text;
}

}  // namespace tarvik::web

// The general plug-in's page router on arbitrary requests: the first line of the input is the
// document path, the second the query, the rest a configuration text with devices whose names
// and settings land in the pages. Nothing may be served from outside the host folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plg/frame/frame.h"
#include "plg/web/anyplug_pages.h"

namespace {

std::string_view Line(std::string_view& rest) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvik;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string document(Line(rest));
    const std::string query(Line(rest));
    plg::TPlgModule& m = plg::PlgModule();
    m.initialised = true;
    m.LoadConfigFromJson(std::string(rest));
    m.BuildTagTable();
    const std::string folder = "/nonexistent-tarvik-host/";
    const plg::web::TWebReply reply = plg::ServeWebPage("GET", document, query, folder);
    if (reply.kind == plg::web::TWebReply::TKind::File || reply.kind == plg::web::TWebReply::TKind::Settings) {
        if (reply.content.rfind(folder, 0) != 0 || reply.content.find("/../") != std::string::npos) __builtin_trap();
    }
    std::string relative;
    if (plg::web::SafeDocumentPath(document, relative) && relative.find("..") != std::string::npos &&
        (relative == ".." || relative.starts_with("../") || relative.find("/../") != std::string::npos ||
         relative.ends_with("/..")))
        __builtin_trap();
    return 0;
}

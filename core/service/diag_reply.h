// The reply rules of the diagnostic HTTP server: how the diagnostic router's answer becomes
// the HTTP reply.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/service/services.h"

namespace tarvik::core {

// The realm of the credentials that the diagnostic server asks for (Basic, empty user name,
// the project's password for the upload of project files).
constexpr const char* kDiagRealm = "TarvikVezur: empty user name, configuration upload password";

// The largest request body the diagnostic server reads (a project file upload).
constexpr std::size_t kDiagMaxBody = 128u * 1024 * 1024;
// The most of any other request body that is read before the request is refused (413).
constexpr std::size_t kDiagSmallBody = 64u * 1024;

struct TDiagReply {
    int status = 200;           // 200 with content, 404 without, or the router's status
    std::string content_type;   // as sent
    std::string cache_control;  // empty: no header
    bool send_file = false;     // body is the file `file`, not `text`
    std::string text;           // the reply body as bytes to send
    std::filesystem::path file;
    std::string authenticate;  // the WWW-Authenticate header of a 401; empty: none
};

// Empty content gives 404, unless the router set a status; 401 asks for Basic credentials.
// "text/html" goes out as "text/html; charset=windows-1251" with the text converted to that
// code page; for "image/jpeg", "image/gif" and "image/png" the content
// is the name of the file to send; any other type sends the content's bytes unchanged.
TDiagReply Make_diag_reply(const TDiagAnswer& answer);

// A request parameter as the router gets it: valid UTF-8 stays as it is, anything else is taken
// as the ANSI code page (pages served in windows-1251 send their form values in it).
std::string Diag_param_text(std::string_view raw);

}  // namespace tarvik::core

// Static files of the operators' web client, below the folder web_main of the home folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::web {

constexpr const char* kWebMainFolder = "web_main";
constexpr const char* kStaticCache = "max-age=8600";

// What the GET router answers: the text, or the path of the file whose bytes are sent (streamed
// from disk); an empty body means "not found".
struct TWebAnswer {
    std::string body;
    std::string content_type;
    std::string cache;
    bool file = false;  // the body is a file path
    // Instead of body: a text kept between requests, sent as it is without a copy.
    std::shared_ptr<const std::string> kept{};
};

// The file below web_main that the document names, or an empty path when the document leaves
// web_main (a ".." segment, a symbolic link pointing outside) or names no regular file.
std::filesystem::path WebMainFile(std::string_view document);

// The static file answer of the document by the content type table: the file's path; no body
// for a file of no listed type, one that does not exist, or an empty style sheet (its text is
// the answer, so an empty one is "not found"). A themed jquery-ui style sheet replaces the plain
// one when it exists.
TWebAnswer Web_static_file(std::string_view document);

}  // namespace tarvik::web

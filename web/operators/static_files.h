// Static files of the operators' web client, below the folder web_main of the home folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvik::web {

constexpr const char* kWebMainFolder = "web_main";
constexpr const char* kStaticCache = "max-age=8600";

// What the GET router answers: the text, or for the file types the path of the file to send;
// an empty body means "not found".
struct TWebAnswer {
    std::string body;
    std::string content_type;
    std::string cache;
};

// The file below web_main that the document names, or an empty path when the document leaves
// web_main (a ".." segment, a symbolic link pointing outside) or names no regular file.
std::filesystem::path WebMainFile(std::string_view document);

// The static file answer of the document by the content type table; empty for a file of no
// listed type or one that does not exist. Style sheets are answered as their text; a themed
// jquery-ui style sheet replaces the plain one when it exists.
TWebAnswer Web_static_file(std::string_view document);

// True for the content types whose body is a file path.
bool IsFileContentType(const std::string& contentType);

}  // namespace tarvik::web

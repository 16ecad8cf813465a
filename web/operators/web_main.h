// The operators' web server: login, rights, the GET and POST routing and the answers' frame
// (status, content type, cache header, file streaming).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/services.h"
#include "web/operators/static_files.h"

namespace tarvik::web {

// The GET router: the answer of a document for the user `user` (0 without users).
TWebAnswer Web_main_get(std::string_view document, std::string_view query, std::int32_t user,
                        bool settingsRight);

// The JSON documents by name (the document without ".json"); empty lines when none answers.
std::string Web_json_document(const std::string& name, std::string_view query, bool settingsRight);

// Rights that the POST paths ask for.
enum class TPostRight { kControl, kAcknowledge, kLogin, kSettings };
struct TPostRoute {
    const char* path;
    TPostRight right;
};
std::span<const TPostRoute> PostRoutes();

class TWebMain : public core::TWebService {
  public:
    void Web_main_request(const httplib::Request& request, httplib::Response& response) override;
};

}  // namespace tarvik::web

// The web pages of the general plug-in: the current values of its tags, its device
// configuration, its static files and its settings files, served from the host program's folder.
#pragma once

#include <string>
#include <vector>

#include "plg/web/web_frame.h"

namespace tarvik::plg {

// The error log of the web server, in the plug-in's base folder.
inline constexpr const char* kWebErrorLog = "log_ded4.txt";

// The router: the reply to (command, document, query). `hostFolder` holds "web/" and the
// settings files; it ends with "/".
web::TWebReply ServeWebPage(const std::string& command, const std::string& document, const std::string& query,
                            const std::string& hostFolder);

// The values page's form and table (kind "ti" or "ts") and the configuration page's sections.
void BuildValuesPage(const std::string& kind, const std::string& query, std::vector<std::string>& lines);
void BuildConfigPage(std::vector<std::string>& lines);

// Starts the pages' server when the web-server setting is on: 0, or 1 after a failure, which is
// logged as "Web Serv Error " and the reason to kWebErrorLog.
int StartWebServer();
// Stops the server (when one runs) and frees it.
void StopWebServer();
// The port the server listens on, 0 when none runs.
int WebServerPort();

}  // namespace tarvik::plg

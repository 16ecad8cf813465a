// The web pages of the IEC 101 plug-in: the current measured values and signals of its stations,
// their configuration, the files of its "web" folder and its settings files (iec101.cfg, cnf.ini,
// iec101kp.cfg, sent and stored only with the web password), on the frame of plg/web.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "plg/web/web_frame.h"
#include "plugins/iec/iec101plug/engine.h"

namespace tarvik::iec101plug {

// Rows of a data page without parameters; more give a button to list them all.
constexpr int kRowsShown = 419;
inline constexpr const char* kIec101SettingsFiles[] = {"iec101.cfg", "cnf.ini", "iec101kp.cfg"};

// The data page (kind "ti" or "ts") and the configuration table of the stations.
void Iec101PageData(const std::string& kind, const std::string& query, const std::vector<TIec101PageStation>& stations,
                    std::vector<std::string>& lines);
void Iec101PageConfig(const std::vector<TIec101PageStation>& stations, std::vector<std::string>& lines);

// The reply to a GET of `document` with `query`. "/savef.php" and "/nosavef.php" switch
// `exchangeLog` (the web frame asks the password for "/savef.php" first). `folder` holds the
// settings files and the "web" folder, with its trailing "/".
plg::web::TWebReply Iec101WebRoute(const std::string& document, const std::string& query,
                                   const std::vector<TIec101PageStation>& stations, const std::string& folder,
                                   std::atomic<bool>& exchangeLog);

// The site of the plug-in's server.
plg::web::TWebSite Iec101WebSite(std::function<std::vector<TIec101PageStation>()> stations,
                                 std::function<std::string()> folder, std::function<std::string()> password,
                                 std::atomic<bool>& exchangeLog);

}  // namespace tarvik::iec101plug

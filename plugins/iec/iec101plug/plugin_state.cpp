#include "plugins/iec/iec101plug/plugin_state.h"

#include "platform/inifile.h"
#include "platform/logfile.h"
#include "plugins/iec/iec101plug/web_pages.h"

namespace tarvik::iec101plug {

namespace {

// Made at the first start of the server, after the frame and the plug-in's state: so it goes
// before them when the plug-in is unloaded, and no request meets an engine that is gone.
plg::web::TPlgWebServer& WebServer() {
    static plg::web::TPlgWebServer server;
    return server;
}

}  // namespace

TIec101Settings ReadIec101Settings(const std::string& fileName) {
    plat::TIniFile ini(fileName);
    TIec101Settings s;
    s.UseWebServer = ini.ReadBool("UseWebServer", "UseWebServer", false);
    s.WebPort = ini.ReadInteger("Port_WebServ", "Port_WebServ", 80);
    s.ReceiveTimeout = ini.ReadInteger("Timeout_Merc230", "Timeout_Merc230", 10);
    s.SaveExchange = ini.ReadBool("Save_Obmen_v_File", "Save_Obmen_v_File", false);
    s.Password = ini.ReadString("pwd", "pwd", "");
    return s;
}

TIec101Settings TIec101Plugin::ReadSettings() {
    std::lock_guard guard(Lock);
    const TIec101Settings s = ReadIec101Settings(HostFolder + "cnf.ini");
    password_ = s.Password;
    return s;
}

std::string TIec101Plugin::Password() {
    std::lock_guard guard(Lock);
    return password_;
}

std::string TIec101Plugin::Folder() {
    std::lock_guard guard(Lock);
    return HostFolder;
}

void TIec101Plugin::StartServices() {
    std::string error;
    try {
        const TIec101Settings s = ReadSettings();
        Shared.ExchangeLog = s.SaveExchange;
        // The server runs from the first start until the plug-in is unloaded.
        if (s.UseWebServer && !WebServer().Active()) {
            if (s.WebPort < 1 || s.WebPort > 65535) {
                error = "port " + std::to_string(s.WebPort) + " is outside 1..65535";
            } else {
                plg::web::TWebSite site = Iec101WebSite(
                    [this] { return Engine ? Engine->PageSnapshot() : std::vector<TIec101PageStation>{}; },
                    [this] { return Folder(); }, [this] { return Password(); }, Shared.ExchangeLog);
                WebServer().Start(s.WebPort, std::move(site), error);
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) plat::AppendLogLine(Shared.Folder + "log_iec104.txt", "Web Serv Error " + error);
}

int TIec101Plugin::WebPort() const {
    return WebServer().Port();
}

TIec101Plugin& Iec101Plugin() {
    static TIec101Plugin plugin;
    return plugin;
}

}  // namespace tarvik::iec101plug

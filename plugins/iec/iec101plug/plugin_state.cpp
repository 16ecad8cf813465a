#include "plugins/iec/iec101plug/plugin_state.h"

#include "platform/inifile.h"
#include "platform/logfile.h"

namespace tarvik::iec101plug {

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

void TIec101Plugin::StartServices() {
    try {
        const TIec101Settings s = ReadSettings();
        Shared.ExchangeLog = s.SaveExchange;
    } catch (const std::exception& e) {
        plat::AppendLogLine(Shared.Folder + "log_iec104.txt", std::string("Web Serv Error ") + e.what());
    }
}

TIec101Plugin& Iec101Plugin() {
    static TIec101Plugin plugin;
    return plugin;
}

}  // namespace tarvik::iec101plug

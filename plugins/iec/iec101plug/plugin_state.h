// The state of the IEC 101 plug-in beside its frame: the host's folder, the settings of cnf.ini
// (web server, receive time-out, exchange log, web password) and what the poll threads share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "plugins/iec/iec101plug/engine.h"
#include "plugins/iec/iec101plug/poll_thread.h"

namespace tarvik::iec101plug {

// cnf.ini: every key in a section of its own name.
struct TIec101Settings {
    bool UseWebServer = false;
    std::int32_t WebPort = 80;
    std::int32_t ReceiveTimeout = 10;  // "Timeout_Merc230"
    bool SaveExchange = false;         // "Save_Obmen_v_File"
    std::string Password;              // "pwd": the web pages' password
};

// Reads the file; missing keys and a missing file give the defaults.
TIec101Settings ReadIec101Settings(const std::string& fileName);

class TIec101Plugin {
  public:
    std::mutex Lock;
    std::string HostFolder;  // with its trailing "/"; cnf.ini lies here
    TIec101Shared Shared;
    TIec101Engine* Engine = nullptr;  // the frame's engine, set once

    TIec101Settings ReadSettings();
    // After the start of polling: exchange logging as cnf.ini sets it, and the web server when
    // it is switched on. A failure of either is logged as "Web Serv Error " + the reason to
    // log_iec104.txt and polling goes on.
    void StartServices();
    // The web pages' password as last read.
    std::string Password();
    std::string Folder();  // HostFolder under the lock
    // The port the web server listens on, 0 while none runs.
    int WebPort() const;

  private:
    std::string password_;
};

TIec101Plugin& Iec101Plugin();

}  // namespace tarvik::iec101plug

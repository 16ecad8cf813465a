// The exchange of the project files with a running server over HTTP: main.gpr and Modbus.cfg,
// after a probe of test.cfg, with Basic authentication (empty user name, the password kept in
// memory only). A read fetches every file into memory first and replaces the files beside the
// program only once all arrived and passed the checks; the caller then re-reads the project. On
// the Linux target, where the configurator keeps the project in UTF-8 (main.gprutf8), a read
// writes that file too and a write sends it in the form main.gpr holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvik::conf {

class TConfDialogs;

constexpr int kDefaultExchangePort = 810;
// conf_dev.ini beside the program, section "Ed".
struct TExchangeSettings {
    std::string address;
    int port = kDefaultExchangePort;
    std::string login;
};
// Missing keys, and a port that is no number, read as the defaults.
TExchangeSettings ReadExchangeSettings(const std::filesystem::path& home);
void WriteExchangeSettings(const std::filesystem::path& home, const TExchangeSettings& settings);

struct TExchangeLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(5)};
    std::chrono::milliseconds transfer{std::chrono::seconds(60)};  // each read or write on the socket
    std::size_t max_body = std::size_t{256} << 20;
};

// The dialog "Считать конфигурацию" / "Записать конфигурацию": shows the settings and the
// remembered password, returns false on Cancel.
using TExchangeDialog = std::function<bool(const std::string& caption, TExchangeSettings& settings,
                                           std::string& password)>;

class TProjectExchange {
  public:
    explicit TProjectExchange(std::filesystem::path home, TExchangeLimits limits = {});

    // The read command; `reread` re-reads the project and its lists from the new files.
    void ReadConfigurationFromDevice(const TExchangeDialog& dialog, TConfDialogs& dialogs,
                                     const std::function<void()>& reread);
    // The write command: sends main.gpr and Modbus.cfg beside the program (the caller saved first);
    // both are read before anything is sent, so a missing one sends nothing.
    void WriteConfigurationToDevice(const TExchangeDialog& dialog, TConfDialogs& dialogs);

    // One file into memory; false with `error` set on a transport error, an error status, an
    // HTML page in place of a file or a body past the limit. An empty body is a success.
    bool Download(const std::string& file, const TExchangeSettings& to, std::string& body, std::string& error) const;
    // POSTs `bytes` as the file; false with `error` set on a transport error or an error status.
    bool Upload(const std::string& file, const std::string& bytes, const TExchangeSettings& to,
                std::string& error) const;

  private:
    // The probe of test.cfg: a file it returns is kept beside the program; errors are ignored.
    void Probe(const TExchangeSettings& to) const;

    std::filesystem::path home_;
    TExchangeLimits limits_;
    std::string password_;  // the last entered password, for the rest of the run
};

}  // namespace tarvik::conf

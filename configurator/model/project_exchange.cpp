#include "configurator/model/project_exchange.h"

#include <httplib.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "configurator/model/conf_dialogs.h"
#include "core/project/project_file.h"
#include "platform/inifile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "Ed";
constexpr const char* kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr int kProjectFileMode = 0600;  // the project holds the users' passwords
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string StatusText(int status) {
    const char* reason = "";
    switch (status) {
        case 400: reason = " Bad Request"; break;
        case 401: reason = " Unauthorized"; break;
        case 403: reason = " Forbidden"; break;
        case 404: reason = " Not Found"; break;
        case 405: reason = " Method Not Allowed"; break;
        case 413: reason = " Payload Too Large"; break;
        case 500: reason = " Internal Server Error"; break;
        case 503: reason = " Service Unavailable"; break;
        default: break;
    }
    return "HTTP/1.1 " + std::to_string(status) + reason;
}

// A body that opens as an HTML page (a proxy's or a login page served without its type); the
// project files never begin with "<".
bool LooksLikeHtml(const std::string& body) {
    std::size_t at = body.starts_with(kBom) ? kBom.size() : 0;
    at = body.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos || body[at] != '<') return false;
    std::string head = body.substr(at, 14);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

bool ReadBytes(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string TransportText(httplib::Error error, const TExchangeSettings& to) {
    const std::string where = to.address + ":" + std::to_string(to.port);
    switch (error) {
        case httplib::Error::Connection: return "Нет соединения с " + where;
        case httplib::Error::ConnectionTimeout: return "Сервер " + where + " не ответил на соединение вовремя";
        case httplib::Error::Read: return "Сервер " + where + " не ответил вовремя или прервал передачу";
        case httplib::Error::Write: return "Передача серверу " + where + " прервана";
        default: return httplib::to_string(error) + " (" + where + ")";
    }
}

}  // namespace

TExchangeSettings ReadExchangeSettings(const fs::path& home) {
    plat::TIniFile ini(home / "conf_dev.ini");
    TExchangeSettings s;
    s.address = ini.ReadString(kSection, "IP_addr", "");
    s.port = ini.ReadInteger(kSection, "port", kDefaultExchangePort);
    s.login = ini.ReadString(kSection, "login", "");
    return s;
}

void WriteExchangeSettings(const fs::path& home, const TExchangeSettings& settings) {
    plat::TIniFile ini(home / "conf_dev.ini");
    ini.WriteString(kSection, "IP_addr", settings.address);
    ini.WriteString(kSection, "login", settings.login);
    ini.WriteInteger(kSection, "port", settings.port);
}

TProjectExchange::TProjectExchange(fs::path home, TExchangeLimits limits)
    : home_(std::move(home)), limits_(limits) {}

namespace {

// conf_dev.ini after a transfer; a failure is shown as "Ошибка …".
bool SaveExchangeSettings(const fs::path& home, const TExchangeSettings& settings, TConfDialogs& dialogs) {
    try {
        WriteExchangeSettings(home, settings);
        return true;
    } catch (const std::exception& e) {
        dialogs.Error(std::string("Ошибка ") + e.what());
        return false;
    }
}

httplib::Client MakeClient(const TExchangeSettings& to, const TExchangeLimits& limits, const std::string& password) {
    httplib::Client client(to.address, to.port);
    client.set_connection_timeout(limits.connect);
    client.set_read_timeout(limits.transfer);
    client.set_write_timeout(limits.transfer);
    client.set_keep_alive(false);
    // The user name is empty; the login of the dialog is only remembered.
    client.set_basic_auth("", password);
    return client;
}

}  // namespace

bool TProjectExchange::Download(const std::string& file, const TExchangeSettings& to, std::string& body,
                                std::string& error) const {
    body.clear();
    error.clear();
    if (to.port < 1 || to.port > 65535) {
        error = "Неверный порт " + std::to_string(to.port);
        return false;
    }
    httplib::Client client = MakeClient(to, limits_, password_);
    std::string refusal;
    const auto result = client.Get(
        "/" + file, httplib::Headers{{"Accept", kAccept}},
        [&](const httplib::Response& r) {
            if (r.status < 200 || r.status > 299) {
                refusal = StatusText(r.status);
                return false;
            }
            if (r.get_header_value("Content-Type").starts_with("text/html")) {
                refusal = "Сервер прислал страницу HTML вместо файла " + file;
                return false;
            }
            const std::string length = r.get_header_value("Content-Length");
            if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
                (length.size() > 18 || std::stoull(length) > limits_.max_body)) {
                refusal = "Файл " + file + " больше допустимого (" + std::to_string(limits_.max_body >> 20) + " МиБ)";
                return false;
            }
            return true;
        },
        [&](const char* data, std::size_t size) {
            if (body.size() + size > limits_.max_body) {
                refusal = "Файл " + file + " больше допустимого (" + std::to_string(limits_.max_body >> 20) + " МиБ)";
                return false;
            }
            body.append(data, size);
            return true;
        });
    if (refusal.empty() && result && LooksLikeHtml(body))
        refusal = "Сервер прислал страницу HTML вместо файла " + file;
    if (!refusal.empty()) {
        error = refusal;
        body.clear();
        return false;
    }
    if (!result) {
        error = TransportText(result.error(), to);
        body.clear();
        return false;
    }
    return true;
}

bool TProjectExchange::Upload(const std::string& file, const std::string& bytes, const TExchangeSettings& to,
                              std::string& error) const {
    error.clear();
    if (to.port < 1 || to.port > 65535) {
        error = "Неверный порт " + std::to_string(to.port);
        return false;
    }
    httplib::Client client = MakeClient(to, limits_, password_);
    const auto result =
        client.Post("/" + file, httplib::Headers{{"Accept", kAccept}}, bytes, "application/octet-stream");
    if (!result) {
        error = TransportText(result.error(), to);
        return false;
    }
    if (result->status < 200 || result->status > 299) {
        error = StatusText(result->status);
        return false;
    }
    return true;
}

void TProjectExchange::Probe(const TExchangeSettings& to) const {
    std::string body, error;
    if (Download("test.cfg", to, body, error) && !body.empty()) rtl::WriteFileAtomic(home_ / "test.cfg", body);
}

void TProjectExchange::ReadConfigurationFromDevice(const TExchangeDialog& dialog, TConfDialogs& dialogs,
                                                   const std::function<void()>& reread) {
    TExchangeSettings settings = ReadExchangeSettings(home_);
    std::string password = password_;
    if (!dialog("Считать конфигурацию", settings, password)) return;
    password_ = password;

    Probe(settings);
    std::string error;
    // Both files arrive before either replaces the one beside the program.
    std::string project, devices;
    if (!Download("main.gpr", settings, project, error) ||
        (!project.empty() && !Download("Modbus.cfg", settings, devices, error))) {
        dialogs.Error("Ошибка " + error);
        return;
    }
    if (!SaveExchangeSettings(home_, settings, dialogs)) return;
    if (project.empty()) {
        dialogs.Inform("Не найден файл на устройстве ");
        return;
    }

    // The device list, the project, and on the Linux target the project in UTF-8 that the
    // configurator reads there: all are replaced, or the ones replaced go back as they were.
    struct TReplacement {
        fs::path path;
        std::string bytes;
        int mode;
        bool existed;
        std::string old;
    };
    std::vector<TReplacement> files;
    if (!devices.empty()) files.push_back({home_ / "Modbus.cfg", std::move(devices), rtl::kKeepFileMode, false, {}});
    if (core::Project_utf8)
        files.push_back({home_ / "main.gprutf8",
                         project.starts_with(kBom) ? project.substr(kBom.size()) : rtl::AnsiToUtf8(project),
                         kProjectFileMode, false, {}});
    files.push_back({home_ / "main.gpr", std::move(project), kProjectFileMode, false, {}});
    for (std::size_t i = 0; i < files.size(); ++i) {
        TReplacement& f = files[i];
        f.existed = ReadBytes(f.path, f.old);
        if (rtl::WriteFileAtomic(f.path, f.bytes, f.mode, &error)) continue;
        for (std::size_t j = 0; j < i; ++j) {
            std::error_code ec;
            if (files[j].existed)
                rtl::WriteFileAtomic(files[j].path, files[j].old);
            else
                fs::remove(files[j].path, ec);
        }
        dialogs.Error("Ошибка " + error);
        return;
    }
    reread();
    dialogs.Inform("Конфигурация считана успешно ");
}

void TProjectExchange::WriteConfigurationToDevice(const TExchangeDialog& dialog, TConfDialogs& dialogs) {
    TExchangeSettings settings = ReadExchangeSettings(home_);
    std::string password = password_;
    if (!dialog("Записать конфигурацию", settings, password)) return;
    password_ = password;

    Probe(settings);
    std::string project, devices, error;
    // On the Linux target the configurator saves the project in UTF-8; the server gets it in the
    // form main.gpr holds.
    const char* projectFile = core::Project_utf8 ? "main.gprutf8" : "main.gpr";
    for (const auto& [file, bytes] : {std::pair{projectFile, &project}, {"Modbus.cfg", &devices}})
        if (!ReadBytes(home_ / file, *bytes)) {
            dialogs.Error("Ошибка Не удалось прочитать файл " + (home_ / file).string());
            return;
        }
    if (core::Project_utf8) project = rtl::Utf8ToAnsi(project);
    if (!Upload("main.gpr", project, settings, error) || !Upload("Modbus.cfg", devices, settings, error)) {
        dialogs.Error("Ошибка " + error);
        return;
    }
    if (!SaveExchangeSettings(home_, settings, dialogs)) return;
    dialogs.Inform("Конфигурация записана успешно ");
}

}  // namespace tarvik::conf

#include "scripting/library/ftp_functions.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/notify/curl_tools.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"
#include "scripting/library/catalogue.h"
#include "scripting/library/file_functions.h"

namespace tarvik::scripting::library {
namespace {

constexpr long kConnectTimeoutS = 15;
constexpr long kReplyTimeoutS = 30;
constexpr long kStallSeconds = 30;  // a transfer that moves no byte this long fails

// The server's replies as libcurl hands them over; logged in once a 230 came.
struct TReplies {
    std::string last;
    bool loggedIn = false;
};

std::size_t OnReply(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<TReplies*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Only the last line of a reply ("230 ..." after "230-...") counts.
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') {
        r->last = rtl::OneLineText(line);
        if (line.compare(0, 3, "230") == 0) r->loggedIn = true;
    }
    return size * count;
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// The path of the URL: each byte outside the unreserved set encoded, "/" kept, a leading "/"
// (a path from the server's root) as %2F.
std::string UrlPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One transfer: upload `text` (not null) or download into `file`. Sets ResultString as the
// functions describe; true when the server confirmed the transfer.
bool Transfer(const TFtpServer& server, const std::string& remote, const std::string* text, std::FILE* file,
              std::string& ResultString) {
    const std::string host = FtpHost(server, ResultString);
    if (host.empty()) {
        ResultString = "Can not find IP by DNS Name. IP is empty";
        return false;
    }
    if (!core::PlainHost(host) || server.Port <= 0 || server.Port > 65535) {
        ResultString = "Login incorrect неверный адрес FTP-сервера";
        return false;
    }
    core::InitCurlOnce();
    // What libcurl writes into lives longer than the handle: its clean-up may still read a reply.
    TReplies replies;
    char error[CURL_ERROR_SIZE] = {};
    core::TCurlUpload upload{text ? *text : ResultString};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        ResultString = "Login incorrect libcurl не запущен";
        return false;
    }
    CURL* c = curl.get();
    const std::string url =
        "ftp://" + (host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host) + "/" + UrlPath(remote);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_PORT, static_cast<long>(server.Port));
    curl_easy_setopt(c, CURLOPT_USERNAME, server.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.Password.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnReply);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &replies);
    if (text) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, core::CurlReadUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
    }
    const CURLcode rc = curl_easy_perform(c);
    const std::string reply = !replies.last.empty() ? replies.last : error[0] ? std::string(error) : curl_easy_strerror(rc);
    if (!replies.loggedIn) {
        ResultString = "Login incorrect " + reply;
        return false;
    }
    ResultString = (rc == CURLE_OK ? "Transfer completed " : "Transfer failed ") + reply;
    return rc == CURLE_OK;
}

}  // namespace

std::string FtpHost(const TFtpServer& server, std::string& ResultString) {
    if (!server.DNS_Name || server.FtpServer.empty()) return server.FtpServer;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(server.FtpServer.c_str(), nullptr, &hints, &found);
    if (rc == EAI_NONAME || rc == EAI_NODATA) return server.FtpServer;
    if (rc != 0 || !found) {
        ResultString = "Error in find ip by DNS Name";
        return server.FtpServer;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? std::string(text) : server.FtpServer;
}

bool FtpPutString(const std::string& String_PUT, const std::string& file_only_Directory, const std::string& file_only_name,
                  const TFtpServer& server, bool utf8, std::string& ResultString) {
    if (file_only_name.empty()) {
        ResultString = "File name is empty";
        return false;
    }
    const std::string bytes = utf8 ? String_PUT : rtl::Utf8ToAnsi(String_PUT);
    return Transfer(server, file_only_Directory + file_only_name, &bytes, nullptr, ResultString);
}

bool FtpCopyFile(const std::string& remote_file_only_Directory, const std::string& remote_file_only_name,
                 const std::string& local_file_name, const TFtpServer& server, std::string& ResultString) {
    if (remote_file_only_name.empty()) {
        ResultString = "File name is empty";
        return false;
    }
    const std::filesystem::path target = ScriptFilePath(local_file_name);
    std::filesystem::path temp = target;
    static std::atomic<unsigned> downloads{0};  // two scripts fetching into one file use two names
    temp += ".ftp" + std::to_string(::getpid()) + "-" + std::to_string(++downloads) + ".tmp";
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(temp.c_str(), "wb"), std::fclose);
    if (!file) {
        ResultString = "Transfer failed не удалось создать файл " + target.string();
        return false;
    }
    bool ok = Transfer(server, remote_file_only_Directory + remote_file_only_name, nullptr, file.get(), ResultString);
    ok = std::fclose(file.release()) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, target, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        if (ok) ResultString = "Transfer failed не удалось записать файл " + target.string();
        return false;
    }
    return true;
}

void AddFtpRows(std::vector<TLibFunction>& rows) {
    using T = TLibType;
    const auto server = [](TLibCall& c, std::size_t at) {
        return TFtpServer{c.Str(at), c.Bool(at + 1), c.Int(at + 2), c.Str(at + 3), c.Str(at + 4)};
    };
    const std::vector<TLibParam> tail = {{"FtpServer", T::String, false}, {"DNS_Name", T::Boolean, false},
                                         {"Port", T::Integer, false},     {"User", T::String, false},
                                         {"Password", T::String, false},  {"ResultString", T::String, true}};
    const auto params = [&tail](std::vector<TLibParam> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<TLibParam> put = params({{"String_PUT", T::String, false},
                                               {"file_only_Directory", T::String, false},
                                               {"file_only_name", T::String, false}});
    for (const bool utf8 : {false, true})
        rows.push_back({utf8 ? "PutStringToFTPServerUTF8" : "PutStringToFTPServer", put, T::Boolean, kEngineDws,
                        [server, utf8](TLibCall& c) {
                            c.result.boolean = FtpPutString(c.Str(0), c.Str(1), c.Str(2), server(c, 3), utf8, c.args[8].text);
                        }});
    rows.push_back({"CopyFileToFTPServer",
                    params({{"remote_file_only_Directory", T::String, false},
                            {"remote_file_only_name", T::String, false},
                            {"local_file_name", T::String, false}}),
                    T::Boolean, kEngineDws, [server](TLibCall& c) {
                        c.result.boolean = FtpCopyFile(c.Str(0), c.Str(1), c.Str(2), server(c, 3), c.args[8].text);
                    }});
}

}  // namespace tarvik::scripting::library

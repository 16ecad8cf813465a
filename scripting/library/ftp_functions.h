// The FTP functions of the script library (libcurl): a text stored as a remote file, uploaded
// from memory, and a remote file retrieved into a local one. Each outcome is a Boolean and a
// text: "File name is empty", "Can not find IP by DNS Name. IP is empty", or "Login incorrect ",
// "Transfer completed " and "Transfer failed " followed by the server's last reply (libcurl's
// reason when the server gave none). The remote name is the folder text followed directly by the
// file name, sent in one command.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::scripting::library {

struct TFtpServer {
    std::string FtpServer;  // host name or address
    bool DNS_Name = false;  // look the name up first (its first IPv4 address)
    std::int64_t Port = 21;
    std::string User, Password;
};

// The host to connect to: FtpServer, or with DNS_Name its first IPv4 address; a failed look-up
// sets ResultString to "Error in find ip by DNS Name" and keeps FtpServer.
std::string FtpHost(const TFtpServer& server, std::string& ResultString);

// The text in the ANSI code page, or in UTF-8 without byte-order mark when utf8.
bool FtpPutString(const std::string& String_PUT, const std::string& file_only_Directory, const std::string& file_only_name,
                  const TFtpServer& server, bool utf8, std::string& ResultString);
// Writes the remote file into the local file (a relative name below the home folder) through a
// temporary file, so a failed transfer leaves the local file as it was.
bool FtpCopyFile(const std::string& remote_file_only_Directory, const std::string& remote_file_only_name,
                 const std::string& local_file_name, const TFtpServer& server, std::string& ResultString);

}  // namespace tarvik::scripting::library

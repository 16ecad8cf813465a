// The TCP socket functions of the script library: clients and listening servers in two
// process-wide tables, known to scripts by their numbers (from 1, never reused; a deleted entry
// stays empty). Each table has its own lock and each client, server and connection entry its
// own, so scripts on several threads may create, use and delete them at once. A listening server
// accepts on a thread of its own and serves each connection on one more thread; the server owns
// and joins them all. Data cross as byte texts (byte_text.h); a connection's received and queued
// texts hold at most kMaxSocketBuffer characters plus one more piece: older data is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::scripting::library {

inline constexpr std::size_t kMaxSocketBuffer = 100000;
// At most this many connections of one listening server at once, whatever MaxConnections says.
inline constexpr std::size_t kMaxScriptConnections = 256;

// TCP clients.
std::int64_t CreateSocket();
bool ConnectSocket(std::int64_t SocketNomer, const std::string& IP_addr, std::int64_t IP_port, std::int64_t ReadTimeout,
                   std::int64_t ConnectTimeout);
bool SendToSocket(std::int64_t SocketNomer, const std::string& data);
std::string ReadFromSocket(std::int64_t SocketNomer);
bool IsSocketConnect(std::int64_t SocketNomer);
bool DisConnectSocket(std::int64_t SocketNomer);
bool DeleteSocket(std::int64_t SocketNomer);

// TCP listening servers; a connection is addressed by its position (from 0) among the server's
// open connections, its entry by the same number.
std::int64_t CreateServerTCPSocket();
bool ListenSocket(std::int64_t SocketNomer, std::int64_t IP_port, std::int64_t MaxConnections);
std::int64_t GetConnectionsCountListenSocket(std::int64_t SocketNomer);
void GetConnectionInfoListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, std::string& BindingIP,
                                   std::int64_t& BindingPort);
std::string ReadFromListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, std::string& BindingIP,
                                 std::int64_t& BindingPort);
bool SendDataToListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, const std::string& data,
                            const std::string& BindingIP, std::int64_t BindingPort);
bool CloseListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, const std::string& BindingIP,
                       std::int64_t BindingPort, bool CheckBindingIP_Port);
bool DeleteListenSocket(std::int64_t SocketNomer);

// At stop: disconnects and frees every client, stops every server and joins its threads. The
// numbers already given are not given again.
void CloseScriptSockets();

}  // namespace tarvik::scripting::library

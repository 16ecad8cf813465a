#include "scripting/library/socket_functions.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "platform/tcp_client.h"
#include "scripting/library/byte_text.h"
#include "scripting/library/catalogue.h"
#include "scripting/library/script_tcp_server.h"

namespace tarvik::scripting::library {
namespace {

// A wait that a script leaves unbounded (a time-out of 0 or less) or sets longer ends here.
constexpr std::int64_t kMaxWaitMs = 60000;
constexpr int kWriteTimeoutMs = 10000;
constexpr auto kReconnectPause = std::chrono::milliseconds(1000);

int WaitMs(std::int64_t ms) { return static_cast<int>(ms <= 0 || ms > kMaxWaitMs ? kMaxWaitMs : ms); }

struct TScriptClient {
    std::mutex lock;
    plat::TTcpClient tcp;
    std::string host;
    int port = 0;
    int readTimeout = static_cast<int>(kMaxWaitMs);
    int connectTimeout = static_cast<int>(kMaxWaitMs);

    bool Connect() {
        tcp.Disconnect();
        return port > 0 && port <= 65535 && tcp.Connect(host, port, connectTimeout, [] { return core::Stopping.load(); });
    }
};

// A table of objects numbered from 1; numbers are never given twice.
template <class T>
class TNumbered {
  public:
    std::int64_t Add() {
        auto object = std::make_shared<T>();
        std::lock_guard lock(lock_);
        items_[++count_] = std::move(object);
        return count_;
    }
    std::shared_ptr<T> Find(std::int64_t n) const {
        std::lock_guard lock(lock_);
        const auto it = items_.find(n);
        return it == items_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(std::int64_t n) {
        std::lock_guard lock(lock_);
        const auto it = items_.find(n);
        if (it == items_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        items_.erase(it);
        return object;
    }
    std::vector<std::shared_ptr<T>> RemoveAll() {
        std::lock_guard lock(lock_);
        std::vector<std::shared_ptr<T>> all;
        for (auto& [n, object] : items_) all.push_back(std::move(object));
        items_.clear();
        return all;
    }

  private:
    mutable std::mutex lock_;
    std::map<std::int64_t, std::shared_ptr<T>> items_;
    std::int64_t count_ = 0;
};

TNumbered<TScriptClient>& ScriptTcpClients() {
    static TNumbered<TScriptClient> table;
    return table;
}
TNumbered<TScriptTcpServer>& ScriptTcpServers() {
    static TNumbered<TScriptTcpServer> table;
    return table;
}

// The position of a connection or entry, or SIZE_MAX for a negative number.
std::size_t Position(std::int64_t n) { return n < 0 ? SIZE_MAX : static_cast<std::size_t>(n); }

}  // namespace

std::int64_t CreateSocket() { return ScriptTcpClients().Add(); }

bool ConnectSocket(std::int64_t SocketNomer, const std::string& IP_addr, std::int64_t IP_port, std::int64_t ReadTimeout,
                   std::int64_t ConnectTimeout) {
    const auto client = ScriptTcpClients().Find(SocketNomer);
    if (!client) return false;
    std::lock_guard lock(client->lock);
    client->host = IP_addr;
    client->port = static_cast<int>(std::clamp<std::int64_t>(IP_port, 0, 65536));
    client->readTimeout = WaitMs(ReadTimeout);
    client->connectTimeout = WaitMs(ConnectTimeout);
    return client->Connect();
}

bool SendToSocket(std::int64_t SocketNomer, const std::string& data) {
    const auto client = ScriptTcpClients().Find(SocketNomer);
    if (!client) return false;
    std::lock_guard lock(client->lock);
    if (client->tcp.Connected() && client->tcp.Write(BytesOfText(data), kWriteTimeoutMs)) return true;
    // One new connection after a failed write; the text is not sent again.
    client->tcp.Disconnect();
    std::this_thread::sleep_for(kReconnectPause);
    client->Connect();
    return false;
}

std::string ReadFromSocket(std::int64_t SocketNomer) {
    const auto client = ScriptTcpClients().Find(SocketNomer);
    if (!client) return {};
    std::lock_guard lock(client->lock);
    if (!client->tcp.Connected()) return {};
    return TextOfBytes(client->tcp.ReadAvailable(kMaxSocketBuffer, client->readTimeout));
}

bool IsSocketConnect(std::int64_t SocketNomer) {
    const auto client = ScriptTcpClients().Find(SocketNomer);
    if (!client) return false;
    std::lock_guard lock(client->lock);
    return client->tcp.Connected();
}

bool DisConnectSocket(std::int64_t SocketNomer) {
    const auto client = ScriptTcpClients().Find(SocketNomer);
    if (!client) return false;
    std::lock_guard lock(client->lock);
    return client->tcp.Disconnect();
}

bool DeleteSocket(std::int64_t SocketNomer) {
    const auto client = ScriptTcpClients().Remove(SocketNomer);
    if (!client) return false;
    std::lock_guard lock(client->lock);
    client->tcp.Disconnect();
    return true;
}

std::int64_t CreateServerTCPSocket() { return ScriptTcpServers().Add(); }

bool ListenSocket(std::int64_t SocketNomer, std::int64_t IP_port, std::int64_t MaxConnections) {
    const auto server = ScriptTcpServers().Find(SocketNomer);
    if (!server || IP_port <= 0 || IP_port > 65535) return false;
    return server->Listen(static_cast<int>(IP_port), static_cast<int>(std::clamp<std::int64_t>(MaxConnections, -1, 1 << 20)));
}

std::int64_t GetConnectionsCountListenSocket(std::int64_t SocketNomer) {
    const auto server = ScriptTcpServers().Find(SocketNomer);
    return server ? static_cast<std::int64_t>(server->ConnectionCount()) : 0;
}

void GetConnectionInfoListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, std::string& BindingIP,
                                   std::int64_t& BindingPort) {
    const auto server = ScriptTcpServers().Find(SocketNomer);
    if (!server) return;
    std::string ip;
    int port = 0;
    server->ConnectionPeer(Position(ConnectionNumber), ip, port);
    BindingIP = ip;
    BindingPort = port;
}

std::string ReadFromListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, std::string& BindingIP,
                                 std::int64_t& BindingPort) {
    const auto server = ScriptTcpServers().Find(SocketNomer);
    std::string ip, bytes;
    int port = 0;
    if (!server || !server->TakeReceived(Position(ConnectionNumber), ip, port, bytes)) return {};
    BindingIP = ip;
    BindingPort = port;
    return TextOfBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool SendDataToListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, const std::string& data,
                            const std::string& BindingIP, std::int64_t BindingPort) {
    const auto server = ScriptTcpServers().Find(SocketNomer);
    if (!server || BindingPort <= 0 || BindingPort > 65535) return false;
    const std::vector<std::uint8_t> bytes = BytesOfText(data);
    return server->QueueForPeer(Position(ConnectionNumber), std::string(bytes.begin(), bytes.end()), BindingIP,
                                static_cast<int>(BindingPort));
}

bool CloseListenSocket(std::int64_t SocketNomer, std::int64_t ConnectionNumber, const std::string& BindingIP,
                       std::int64_t BindingPort, bool CheckBindingIP_Port) {
    const auto server = ScriptTcpServers().Find(SocketNomer);
    if (!server) return false;
    const int port = BindingPort < 0 || BindingPort > 65535 ? -1 : static_cast<int>(BindingPort);
    return server->CloseConnection(Position(ConnectionNumber), BindingIP, port, CheckBindingIP_Port);
}

bool DeleteListenSocket(std::int64_t SocketNomer) {
    const auto server = ScriptTcpServers().Remove(SocketNomer);
    if (!server) return false;
    server->Stop();
    return true;
}

void CloseScriptSockets() {
    for (const auto& client : ScriptTcpClients().RemoveAll()) {
        std::lock_guard lock(client->lock);
        client->tcp.Disconnect();
    }
    for (const auto& server : ScriptTcpServers().RemoveAll()) server->Stop();
}

void AddSocketRows(std::vector<TLibFunction>& rows) {
    using T = TLibType;
    const auto add = [&rows](std::string name, std::vector<TLibParam> params, T result, TLibHandler h) {
        rows.push_back({std::move(name), std::move(params), result, kEngineDws, std::move(h)});
    };
    const TLibParam nomer{"SocketNomer", T::Integer, false};
    const TLibParam connection{"ConnectionNumber", T::Integer, false};
    const TLibParam data{"data", T::String, false};
    const TLibParam ip{"BindingIP", T::String, false};
    const TLibParam port{"BindingPort", T::Integer, false};
    const TLibParam varIp{"BindingIP", T::String, true};
    const TLibParam varPort{"BindingPort", T::Integer, true};
    const TLibParam check{"CheckBindingIP_Port", T::Boolean, false};

    add("CreateSocket", {}, T::Integer, [](TLibCall& c) { c.result.integer = CreateSocket(); });
    add("ConnectSocket",
        {nomer, {"IP_addr", T::String, false}, {"IP_port", T::Integer, false}, {"ReadTimeout", T::Integer, false},
         {"ConnectTimeout", T::Integer, false}},
        T::Boolean, [](TLibCall& c) { c.result.boolean = ConnectSocket(c.Int(0), c.Str(1), c.Int(2), c.Int(3), c.Int(4)); });
    add("SendToSocket", {nomer, data}, T::Boolean, [](TLibCall& c) { c.result.boolean = SendToSocket(c.Int(0), c.Str(1)); });
    add("ReadFromSocket", {nomer}, T::String, [](TLibCall& c) { c.result.text = ReadFromSocket(c.Int(0)); });
    add("DeleteSocket", {nomer}, T::Boolean, [](TLibCall& c) { c.result.boolean = DeleteSocket(c.Int(0)); });
    add("IsSocketConnect", {nomer}, T::Boolean, [](TLibCall& c) { c.result.boolean = IsSocketConnect(c.Int(0)); });
    add("DisConnectSocket", {nomer}, T::Boolean, [](TLibCall& c) { c.result.boolean = DisConnectSocket(c.Int(0)); });
    add("CreateServerTCPSocket", {}, T::Integer, [](TLibCall& c) { c.result.integer = CreateServerTCPSocket(); });
    add("ListenSocket", {nomer, {"IP_port", T::Integer, false}, {"MaxConnections", T::Integer, false}}, T::Boolean,
        [](TLibCall& c) { c.result.boolean = ListenSocket(c.Int(0), c.Int(1), c.Int(2)); });
    add("ReadFromListenSocket", {nomer, connection, varIp, varPort}, T::String,
        [](TLibCall& c) { c.result.text = ReadFromListenSocket(c.Int(0), c.Int(1), c.args[2].text, c.args[3].integer); });
    add("GetConnectionsCountListenSocket", {nomer}, T::Integer,
        [](TLibCall& c) { c.result.integer = GetConnectionsCountListenSocket(c.Int(0)); });
    add("SendDataToListenSocket", {nomer, connection, data, ip, port, check}, T::Boolean, [](TLibCall& c) {
        c.result.boolean = SendDataToListenSocket(c.Int(0), c.Int(1), c.Str(2), c.Str(3), c.Int(4));
    });
    add("CloseListenSocket", {nomer, connection, ip, port, check}, T::Boolean, [](TLibCall& c) {
        c.result.boolean = CloseListenSocket(c.Int(0), c.Int(1), c.Str(2), c.Int(3), c.Bool(4));
    });
    add("DeleteListenSocket", {nomer}, T::Boolean, [](TLibCall& c) { c.result.boolean = DeleteListenSocket(c.Int(0)); });
    add("GetConnectionInfoListenSocket", {nomer, connection, varIp, varPort}, T::String, [](TLibCall& c) {
        GetConnectionInfoListenSocket(c.Int(0), c.Int(1), c.args[2].text, c.args[3].integer);
    });
}

}  // namespace tarvik::scripting::library

#include "scripting/library/script_tcp_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <chrono>

#include "platform/socket_io.h"
#include "scripting/library/socket_functions.h"

namespace tarvik::scripting::library {

using asio::ip::tcp;

namespace {
constexpr auto kPass = std::chrono::milliseconds(60);
constexpr int kAcceptPollMs = 50;
constexpr std::size_t kReadChunk = 65536;
constexpr int kWriteTimeoutMs = 10000;
}  // namespace

// One connection entry: what arrived from its peer and what scripts queued for it.
struct TScriptTcpServer::TEntry {
    std::mutex section;
    std::string data1;           // received bytes not yet taken
    std::string data_for_write;  // bytes waiting to go to the peer
    std::string PeerIP;
    int PeerPort = 0;
    int bindport = 0;
    bool is_use = false;
};

struct TScriptTcpServer::TConnection {
    explicit TConnection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string peerIp;
    int peerPort = 0;
    int localPort = 0;
    int fd = -1;  // the socket's descriptor, closed by the socket alone
    std::atomic<bool> closing{false};
    std::thread thread;
};

struct TScriptTcpServer::TAcceptor {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

TScriptTcpServer::TScriptTcpServer() = default;

TScriptTcpServer::~TScriptTcpServer() { Stop(); }

bool TScriptTcpServer::Listen(int port, int maxConnections) {
    std::lock_guard run(runLock_);
    StopLocked();
    auto a = std::make_unique<TAcceptor>();
    asio::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
    a->acceptor.open(at.protocol(), ec);
    if (!ec) a->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a->acceptor.bind(at, ec);
    if (!ec) a->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) a->acceptor.non_blocking(true, ec);
    if (ec || port <= 0 || port > 65535) return false;
    maxConnections_ = maxConnections > 0 ? std::min<std::size_t>(static_cast<std::size_t>(maxConnections), kMaxScriptConnections)
                                         : kMaxScriptConnections;
    acceptor_ = std::move(a);
    stop_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TScriptTcpServer::Stop() {
    std::lock_guard run(runLock_);
    StopLocked();
}

void TScriptTcpServer::StopLocked() {
    stop_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::shared_ptr<TConnection>> all;
    {
        std::lock_guard lock(listLock_);
        for (const auto& c : open_) {
            c->closing = true;
            ::shutdown(c->fd, SHUT_RDWR);
        }
        all = open_;
        all.insert(all.end(), ended_.begin(), ended_.end());
        ended_.clear();
    }
    for (const auto& c : all)
        if (c->thread.joinable()) c->thread.join();
    {
        std::lock_guard lock(listLock_);
        ended_.clear();
    }
    acceptor_.reset();
}

void TScriptTcpServer::AcceptLoop() {
    tcp::acceptor& acceptor = acceptor_->acceptor;
    while (!stop_) {
        JoinEnded();
        pollfd p{acceptor.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
        auto c = std::make_shared<TConnection>(acceptor_->io);
        asio::error_code ec;
        acceptor.accept(c->socket, ec);
        if (ec) continue;
        const tcp::endpoint peer = c->socket.remote_endpoint(ec);
        const tcp::endpoint local = ec ? tcp::endpoint() : c->socket.local_endpoint(ec);
        if (ec) continue;
        c->peerIp = peer.address().to_string();
        c->peerPort = peer.port();
        c->localPort = local.port();
        c->fd = c->socket.native_handle();
        std::lock_guard lock(listLock_);
        if (open_.size() >= maxConnections_) continue;  // the socket closes with c
        open_.push_back(c);
        // The connection takes the last free entry, or the table grows to the connections.
        const auto free = std::find_if(entries_.rbegin(), entries_.rend(), [](const std::shared_ptr<TEntry>& e) {
            std::lock_guard l(e->section);
            return !e->is_use;
        });
        if (free != entries_.rend()) {
            std::lock_guard l((*free)->section);
            (*free)->is_use = true;
        }
        while (free == entries_.rend() && entries_.size() < open_.size()) {
            entries_.push_back(std::make_shared<TEntry>());
            entries_.back()->is_use = true;
        }
        c->thread = std::thread([this, c] { Serve(c); });
    }
    JoinEnded();
}

void TScriptTcpServer::Serve(const std::shared_ptr<TConnection>& c) {
    const int fd = c->fd;
    while (!stop_ && !c->closing) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            bool ended = false;
            const plat::TBytes bytes = plat::ReceiveWaiting(fd, kReadChunk, ended);
            if (!bytes.empty()) Received(*c, std::string(bytes.begin(), bytes.end()));
            if (ended) break;
        } else if (!WriteQueued(*c)) {
            break;
        }
        std::this_thread::sleep_for(kPass);
    }
    Ended(c);
}

void TScriptTcpServer::Received(const TConnection& c, const std::string& bytes) {
    std::lock_guard lock(listLock_);
    const auto at = std::find_if(open_.begin(), open_.end(), [&c](const auto& o) { return o.get() == &c; });
    if (at == open_.end()) return;
    const std::size_t e = static_cast<std::size_t>(at - open_.begin());
    while (entries_.size() <= e) {
        entries_.push_back(std::make_shared<TEntry>());
        entries_.back()->is_use = true;
    }
    TEntry& entry = *entries_[e];
    std::lock_guard l(entry.section);
    entry.bindport = c.localPort;
    entry.PeerPort = c.peerPort;
    entry.PeerIP = c.peerIp;
    if (entry.data1.size() > kMaxSocketBuffer) entry.data1.clear();
    entry.data1 += bytes;
}

bool TScriptTcpServer::WriteQueued(const TConnection& c) {
    std::vector<std::shared_ptr<TEntry>> entries;
    {
        std::lock_guard lock(listLock_);
        entries = entries_;
    }
    std::string out;
    for (const auto& e : entries) {
        std::lock_guard l(e->section);
        if (e->PeerIP != c.peerIp || e->PeerPort != c.peerPort || e->data_for_write.empty()) continue;
        out += e->data_for_write;
        e->data_for_write.clear();
    }
    return out.empty() || plat::SendAll(c.fd, plat::TBytes(out.begin(), out.end()), kWriteTimeoutMs);
}

void TScriptTcpServer::Ended(const std::shared_ptr<TConnection>& c) {
    {
        std::lock_guard lock(listLock_);
        std::erase(open_, c);
        for (const auto& e : entries_) {
            std::lock_guard l(e->section);
            if (e->PeerIP != c->peerIp || e->PeerPort != c->peerPort || e->bindport != c->localPort) continue;
            e->is_use = false;
            e->PeerIP.clear();
            e->PeerPort = 0;
        }
        ended_.push_back(c);
    }
    // Out of the list, nobody else reaches the socket any more.
    asio::error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
}

void TScriptTcpServer::JoinEnded() {
    std::vector<std::shared_ptr<TConnection>> ended;
    {
        std::lock_guard lock(listLock_);
        ended.swap(ended_);
    }
    for (const auto& c : ended)
        if (c->thread.joinable()) c->thread.join();
}

std::size_t TScriptTcpServer::ConnectionCount() const {
    std::lock_guard lock(listLock_);
    return open_.size();
}

bool TScriptTcpServer::ConnectionPeer(std::size_t position, std::string& ip, int& port) const {
    std::lock_guard lock(listLock_);
    if (position >= open_.size()) return false;
    ip = open_[position]->peerIp;
    port = open_[position]->peerPort;
    return true;
}

bool TScriptTcpServer::TakeReceived(std::size_t e, std::string& ip, int& port, std::string& bytes) {
    std::shared_ptr<TEntry> entry;
    {
        std::lock_guard lock(listLock_);
        if (e >= entries_.size()) return false;
        entry = entries_[e];
    }
    std::lock_guard l(entry->section);
    ip = entry->PeerIP;
    port = entry->PeerPort;
    bytes.swap(entry->data1);
    entry->data1.clear();
    return true;
}

bool TScriptTcpServer::QueueForPeer(std::size_t e, const std::string& bytes, const std::string& ip, int port) {
    std::shared_ptr<TEntry> entry;
    {
        std::lock_guard lock(listLock_);
        if (e >= entries_.size()) return false;
        entry = entries_[e];
    }
    std::lock_guard l(entry->section);
    if (entry->PeerPort != port || entry->PeerIP != ip) return false;
    if (entry->data_for_write.size() > kMaxSocketBuffer) entry->data_for_write.clear();
    entry->data_for_write += bytes;
    return true;
}

bool TScriptTcpServer::CloseConnection(std::size_t position, const std::string& ip, int port, bool check) {
    std::lock_guard lock(listLock_);
    if (position >= open_.size()) return false;
    TConnection& c = *open_[position];
    if (check && (c.peerIp != ip || c.peerPort != port)) return false;
    c.closing = true;
    // The connection's thread sees the end at once, drops what waits and closes the socket.
    ::shutdown(c.fd, SHUT_RDWR);
    return true;
}

}  // namespace tarvik::scripting::library

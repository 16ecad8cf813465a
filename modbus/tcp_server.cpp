#include "modbus/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "modbus/socket_io.h"

namespace tarvik::modbus {
namespace {

constexpr int kWriteTimeoutMs = 5000;
constexpr std::size_t kMaxPassBytes = 500;  // more waiting in one pass is an error of the connection

void Signal(int eventFd) {
    const std::uint64_t one = 1;
    if (eventFd >= 0) (void)!::write(eventFd, &one, sizeof one);
}

void Drain(int eventFd) {
    std::uint64_t value = 0;
    (void)!::read(eventFd, &value, sizeof value);
}

int LocalPortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

std::string PeerOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char ip[INET_ADDRSTRLEN] = {};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        !::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip))
        return "";
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

// ---- One connection

TTcpConnection::TTcpConnection(int fd, int localPort)
    : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), localPort_(localPort), peer_(PeerOf(fd)) {}

TTcpConnection::~TTcpConnection() {
    Close();
    if (wake_ >= 0) ::close(wake_);
}

std::size_t TTcpConnection::Available() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

TBytes TTcpConnection::TakePass() {
    const std::size_t waiting = Available();
    bool failed = waiting > kMaxPassBytes;
    TBytes bytes;
    if (!failed && fd_ >= 0) bytes = ReceiveWaiting(fd_, waiting, failed);
    if (failed) Close();
    return bytes;
}

bool TTcpConnection::Write(const TBytes& bytes) {
    if (fd_ < 0) return false;
    if (SendAll(fd_, bytes, kWriteTimeoutMs)) return true;
    Close();
    return false;
}

bool TTcpConnection::Wait(int ms) {
    if (!Connected()) return false;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, ms) > 0) {
        if (p[1].revents & POLLIN) Drain(wake_);
        // Readable with nothing to read: the client has gone.
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && Available() == 0) {
            char c;
            const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Close();
        }
    }
    return Connected();
}

bool TTcpConnection::Pause(int ms) {
    if (!Connected()) return false;
    pollfd p{wake_, POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) Drain(wake_);
    return Connected();
}

void TTcpConnection::Close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

void TTcpConnection::Wake() { Signal(wake_); }

void TTcpConnection::Stop() {
    stop_ = true;
    Wake();
}

// ---- The server

bool TTcpServer::Start(const std::string& address, int port, int maxConnections, THandler onConnect,
                       THandler onExecute, std::string& error) {
    Stop();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        error = "неверный адрес " + address + ":" + std::to_string(port);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    listener_ = fd;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    port_ = LocalPortOf(fd);
    maxConnections_ = maxConnections;
    onConnect_ = std::move(onConnect);
    onExecute_ = std::move(onExecute);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TTcpServer::AcceptLoop() {
    while (true) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents & POLLIN) return;  // the server stops
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ReapFinished();
        std::lock_guard lock(mutex_);
        if (static_cast<int>(clients_.size()) >= maxConnections_) {
            ::close(fd);  // one more client than the server takes
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        TClient client;
        client.connection = std::make_shared<TTcpConnection>(fd, LocalPortOf(fd));
        client.finished = std::make_shared<std::atomic<bool>>(false);
        client.thread = std::thread([c = client.connection, finished = client.finished, this] {
            try {
                if (onConnect_) onConnect_(*c);
                while (c->Connected()) onExecute_(*c);
            } catch (...) {
                // A failing pass ends its connection only.
            }
            c->Close();
            *finished = true;
        });
        clients_.push_back(std::move(client));
    }
}

void TTcpServer::ReapFinished() {
    std::vector<TClient> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (*it->finished) {
                done.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (TClient& c : done) c.thread.join();
}

void TTcpServer::Stop() {
    if (listener_ < 0) return;
    Signal(wake_);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listener_);
    ::close(wake_);
    listener_ = wake_ = -1;
    std::vector<TClient> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
    }
    for (TClient& c : clients) c.connection->Stop();
    for (TClient& c : clients) c.thread.join();
}

void TTcpServer::Wake() {
    std::lock_guard lock(mutex_);
    for (TClient& c : clients_) c.connection->Wake();
}

std::size_t TTcpServer::Connections() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const TClient& c : clients_) n += !*c.finished;
    return n;
}

std::vector<std::string> TTcpServer::Peers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> peers;
    for (const TClient& c : clients_)
        if (!*c.finished) peers.push_back(c.connection->Peer());
    return peers;
}

}  // namespace tarvik::modbus

#include "plugins/iec/passive_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvik::iec_master {

bool TPassiveConnection::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

TPassiveListener::TPassiveListener(int port, TPassiveEvents events, std::string bindAddress)
    : port_(port), events_(std::move(events)), bindAddress_(std::move(bindAddress)) {}

TPassiveListener::~TPassiveListener() {
    Stop();
}

bool TPassiveListener::Open(std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::inet_pton(AF_INET, bindAddress_.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TPassiveListener::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

void TPassiveListener::Run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPassiveIdleMs) != 1) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // One connection at a time: this thread serves it, and a peer that connects meanwhile
        // waits in the backlog until it ends.
        Serve(fd, text);
        ::close(fd);
    }
}

void TPassiveListener::Serve(int fd, const std::string& peer) {
    TPassiveConnection connection(fd, peer, port_);
    connection.Station = events_.onConnect ? events_.onConnect(connection) : 0;
    if (connection.Station <= 0) return;  // refused: closed at once
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_ && !connection.Closing()) {
        if (events_.onService) events_.onService(connection);
        if (connection.Closing()) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPassiveIdleMs);
        if (ready != 1) continue;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        if (n < 0) continue;
        if (events_.onReceive) events_.onReceive(connection, std::span(buffer.data(), static_cast<std::size_t>(n)));
        if (events_.onService) events_.onService(connection);
    }
    if (events_.onDisconnect) events_.onDisconnect(connection);
}

}  // namespace tarvik::iec_master

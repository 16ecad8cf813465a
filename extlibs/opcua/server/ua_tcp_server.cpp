#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/server/ua_server.h"

namespace tarvik::opcua {

namespace {

// The longest wait of one loop pass: the running flag is seen at least this often.
constexpr int kPollMs = 50;
constexpr std::size_t kReadSize = 65536;
// A connection is not read while this many bytes wait to be sent to it.
constexpr std::size_t kReadPauseOutput = 1u << 20;

}  // namespace

struct TUaTcpServer::TConn {
    int fd = -1;
    std::unique_ptr<TUaConnection> ua;
    TBytes out;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point opened;
    bool dead = false;
};

TUaTcpServer::TUaTcpServer(TUaServer& server) : server_(server) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0)
        server_.SetWake([fd = wakeFd_] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
        });
}

TUaTcpServer::~TUaTcpServer() {
    server_.SetWake(nullptr);
    while (!connections_.empty()) Close(connections_.size() - 1);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool TUaTcpServer::Listen(int port, std::string& error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
        error = port <= 0 || port > 65535 ? "port out of range" : std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    return true;
}

void TUaTcpServer::Accept() {
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<TConn>();
        c->fd = fd;
        c->ua = std::make_unique<TUaConnection>(server_, nextChannelId_++);
        if (nextChannelId_ == 0) nextChannelId_ = 1;
        c->opened = std::chrono::steady_clock::now();
        connections_.push_back(std::move(c));
    }
}

void TUaTcpServer::Close(std::size_t index) {
    TConn& c = *connections_[index];
    c.ua->Shutdown();
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TUaTcpServer::Run(const std::atomic<bool>& running) {
    std::vector<pollfd> fds;
    auto lastExpiry = std::chrono::steady_clock::now();
    while (running.load()) {
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const auto& c : connections_) {
            short events = 0;
            if (c->out.size() - c->sent < kReadPauseOutput && !c->ua->Closing()) events |= POLLIN;
            if (c->sent < c->out.size()) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        // Woken early for a publishing timer that is due.
        const auto due = server_.UntilNextDue(std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs));
        const int waitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(due).count());
        const int n = ::poll(fds.data(), fds.size(), waitMs);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
        }
        const auto now = std::chrono::steady_clock::now();
        server_.Tick(now);
        RouteResponses();
        constexpr std::size_t kFixed = 2;  // the listener and the wake descriptor
        const std::size_t polled = fds.size() - kFixed;
        for (std::size_t i = 0; i < polled && i < connections_.size(); ++i) {
            TConn& c = *connections_[i];
            const short re = fds[i + kFixed].revents;
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                std::uint8_t buf[kReadSize];
                const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                if (got > 0) {
                    c.ua->Receive(buf, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.dead = true;
                }
            }
            // A peer that sends no Hello, or a Hello and then no OpenSecureChannel, in time
            // would hold a connection slot for ever.
            if (!c.ua->ChannelOpen() && !c.ua->Closing() &&
                now - c.opened > std::chrono::milliseconds(server_.Config().helloTimeoutMs))
                c.ua->Fail(status::BadTimeout,
                           c.ua->HelloDone() ? "no OpenSecureChannel in time" : "no Hello in time");
            c.ua->CheckExpiry(now);
            if (c.ua->HasOutput()) {
                if (c.sent == c.out.size()) {
                    c.out.clear();
                    c.sent = 0;
                }
                const TBytes more = c.ua->TakeOutput();
                c.out.insert(c.out.end(), more.begin(), more.end());
            }
            while (!c.dead && c.sent < c.out.size()) {
                const ssize_t put = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (put > 0) {
                    c.sent += static_cast<std::size_t>(put);
                } else {
                    if (put < 0 && errno != EAGAIN && errno != EINTR) c.dead = true;
                    break;
                }
            }
            if (c.out.size() - c.sent > kMaxPendingOutput) c.dead = true;
            if (c.ua->Closing() && c.sent == c.out.size()) c.dead = true;
        }
        for (std::size_t i = connections_.size(); i-- > 0;)
            if (connections_[i]->dead) Close(i);
        if (fds[0].revents & POLLIN) Accept();
        if (now - lastExpiry > std::chrono::seconds(1)) {
            server_.ExpireSessions();
            lastExpiry = now;
        }
    }
    while (!connections_.empty()) Close(connections_.size() - 1);
    server_.CloseAllSessions();
    server_.TakeResponses();  // nobody is left to take them
}

void TUaTcpServer::RouteResponses() {
    for (auto& r : server_.TakeResponses()) {
        for (auto& c : connections_) {
            if (c->ua->ChannelOpen() && c->ua->ChannelId() == r.channelId) {
                c->ua->SendResponse(r.requestId, r.body);
                break;
            }
        }
    }
}

}  // namespace tarvik::opcua

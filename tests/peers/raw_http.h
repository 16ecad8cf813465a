// A raw TCP client of an HTTP server on loopback, for requests no ordinary client sends: slow
// headers, pipelined requests, endless headers and bodies. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace tarvik::peers {

class TRawConnection {
  public:
    // Connects to 127.0.0.1:port from the loopback address `from` (127.0.0.0/8 all reach it, so
    // clients can come from many addresses).
    explicit TRawConnection(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        // The local port is chosen at the connect, as for any client: a bind to port 0 would
        // take one from the whole range, also one that another test reserved for its server.
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<unsigned short>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TRawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    bool Open() const { return fd_ >= 0; }
    // Sends no more: the server reads the end of the stream.
    void ShutSending() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    }

    // Sends every byte, waiting at most `limit` for room; false when the server closed, reset or
    // took nothing for that long.
    bool Send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        while (!bytes.empty()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 || !(p.revents & POLLOUT)) return false;
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until `enough` holds for what came, the server closes, or `limit` passes.
    std::string Receive(const std::function<bool(const std::string&)>& enough,
                        std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // A limit of 0 still takes what has already arrived.
        for (bool first = true; !enough(received_) && !closed_; first = false) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 && !first) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) continue;
            char buffer[16384];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }
    // True when the server closed the connection within `limit` (what it sent is kept).
    bool ClosedWithin(std::chrono::milliseconds limit) {
        Receive([](const std::string&) { return false; }, limit);
        return closed_;
    }
    bool Closed() const { return closed_; }
    const std::string& Received() const { return received_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

// The length of the whole answer that begins at `from` of `text` (its header and its
// Content-Length body); 0 while it is incomplete.
inline std::size_t AnswerLength(const std::string& text, std::size_t from = 0) {
    const auto end = text.find("\r\n\r\n", from);
    if (end == std::string::npos) return 0;
    std::size_t body = 0;
    for (std::size_t at = text.find("\r\n", from); at < end; at = text.find("\r\n", at + 2)) {
        const std::string_view line(text.data() + at + 2, text.find("\r\n", at + 2) - at - 2);
        constexpr std::string_view kLength = "content-length:";
        std::string lower(line.substr(0, kLength.size()));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == kLength)
            body = std::strtoull(std::string(line.substr(kLength.size())).c_str(), nullptr, 10);
    }
    const std::size_t whole = end + 4 + body - from;
    return text.size() - from >= whole ? whole : 0;
}

// The status of the answer beginning at `from`; 0 when there is none.
inline int AnswerStatus(const std::string& text, std::size_t from = 0) {
    if (text.compare(from, 9, "HTTP/1.1 ") != 0 && text.compare(from, 9, "HTTP/1.0 ") != 0) return 0;
    return std::atoi(text.c_str() + from + 9);
}

}  // namespace tarvik::peers

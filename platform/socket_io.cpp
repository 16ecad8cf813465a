#include "platform/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace tarvik::plat {

bool SendAll(int fd, const TBytes& bytes, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0 ||
            (::poll(&p, 1, static_cast<int>(left)) <= 0 && errno != EINTR))
            return false;
    }
    return true;
}

TBytes ReceiveWaiting(int fd, std::size_t maxBytes, bool& ended) {
    ended = false;
    TBytes out(maxBytes);
    if (maxBytes == 0) return out;
    const ssize_t n = ::recv(fd, out.data(), maxBytes, MSG_DONTWAIT);
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    out.clear();
    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    return out;
}

}  // namespace tarvik::plat

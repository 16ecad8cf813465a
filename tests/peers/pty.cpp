#include "tests/peers/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tarvik::peers {
namespace {

void MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TPtyPair::TPtyPair() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    MakeRaw(slave_);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
}

TPtyPair::~TPtyPair() {
    ::close(master_);
    ::close(slave_);
}

bool TPtyPair::WriteMaster(const void* data, std::size_t size) {
    return WriteAll(master_, static_cast<const char*>(data), size);
}

std::string TPtyPair::ReadMaster(std::size_t size, int timeoutMs) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, size - out.size()));
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    return out;
}

void RelayBytes(int fd1, int fd2, int stopFd) {
    char buf[4096];
    while (true) {
        pollfd p[3] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, 3, 1000) < 0 && errno != EINTR) return;
        if (p[2].revents) return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = i == 0 ? fd1 : fd2;
            const int to = i == 0 ? fd2 : fd1;
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n > 0) {
                if (!WriteAll(to, buf, static_cast<std::size_t>(n))) return;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EIO)) {
                return;
            } else if (errno == EIO) {
                // A pseudo-terminal whose other users all closed: wait for the next one.
                ::poll(nullptr, 0, 20);
            }
        }
    }
}

TPtyLink::TPtyLink() {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    relay_ = std::thread([this] { RelayBytes(a_.Master(), b_.Master(), stop_[0]); });
}

TPtyLink::~TPtyLink() {
    (void)::write(stop_[1], "x", 1);
    relay_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
}

}  // namespace tarvik::peers

// TCP ports on 127.0.0.1 for a test's own servers and peers, reserved for the rest of the test
// process. Each is held by a socket bound with SO_REUSEADDR that never listens and stays open
// until the process ends: a server that binds with SO_REUSEADDR (as the system's servers and
// the peers do) takes the port, and takes it again after a restart, while nothing else can: the
// kernel gives a bound port neither to another bind of port 0 nor to an outgoing connection, and
// refuses it to a bind without SO_REUSEADDR.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvik::peers {

inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!ok) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    return ntohs(addr.sin_port);  // fd stays open: it holds the reservation
}

}  // namespace tarvik::peers

// Small helpers of the Modbus tests: frames with their CRC, a device with one group, bounded waits
// and a client socket on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "modbus/frames.h"
#include "modbus/model.h"
#include "tests/peers/wait.h"

namespace tarvik::modbus {

inline TBytes WithCrc(TBytes frame) {
    Add_CRC16(frame);
    return frame;
}

// Device "dev" at `address` with one group: holding registers 1..count.
inline TModBus_dev HoldingGroupDevice(int address, int count) {
    TModBus_dev d;
    d.Name = "dev";
    d.AdressOfUstr = address;
    d.Kol_Groups_REG_MB = 1;
    d.Group_of_REG.resize(3);
    d.Takt_Oprosa.resize(3);
    d.Group_of_REG[1].Type_OF_REG = kHoldingRegisters;
    d.Group_of_REG[1].NachReg_Xxxx = 1;
    d.Group_of_REG[1].DlinaZaprosa_Xxxx = count;
    return d;
}

// Waits (bounded, generous) until `done` holds.
inline bool WaitFor(const std::function<bool()>& done) {
    return peers::WaitUntil(done);
}

// A client socket on 127.0.0.1:port; -1 when nothing listens within the wait bound.
inline int Connect(int port) {
    int fd = -1;
    peers::WaitUntil(
        [&] {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(fd);
            fd = -1;
            return false;
        },
        peers::kWaitBound, std::chrono::milliseconds(20));
    return fd;
}

// Reads n bytes, each piece within timeoutMs; fewer when the peer closes or stays silent.
inline TBytes ReadSome(int fd, std::size_t n, int timeoutMs = static_cast<int>(peers::kWaitBound.count())) {
    TBytes b(n);
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        const ssize_t r = ::read(fd, b.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    b.resize(got);
    return b;
}

}  // namespace tarvik::modbus

// A minimal line for visits in tests: a descriptor (pseudo-terminal or socket). A read waits up
// to 300 ms for the first byte, then takes what follows until the line has been quiet for 30 ms,
// like a serial read with a total and an interval time-out.
#pragma once

#include <poll.h>
#include <unistd.h>

#include "plugins/iec/iec101/station_visit.h"

namespace tarvik::iec101plug {

class TFdTransport : public TIec101Transport {
  public:
    explicit TFdTransport(int fd) : fd_(fd) {}
    void SendBytes(std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    std::vector<std::uint8_t> ReceiveBytes() override {
        std::vector<std::uint8_t> got;
        int wait = 300;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait) <= 0) return got;
            std::uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return got;
            got.insert(got.end(), buf, buf + n);
            wait = 30;
        }
    }

  private:
    int fd_;
};

}  // namespace tarvik::iec101plug

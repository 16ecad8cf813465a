// What the relay's tests share: a home folder whose platform.ini maps COM1 to one end of a
// pseudo-terminal pair, and the test's reading of error_s.log there. The relay listens on TCP port
// 32000, so the home also holds a lock of that port across all processes of this machine: test runs
// of other builds beside this one wait for it instead of meeting another relay on the port.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/textfile.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::portrelay::test {

namespace fs = std::filesystem;

// Holds /tmp/tarvik_tcp_port_32000.lock while it lives (waits up to minutes for another holder).
struct TPort32000Lock {
    TPort32000Lock() : fd(::open("/tmp/tarvik_tcp_port_32000.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd >= 0)
            (void)peers::WaitUntil([this] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(4),
                                   std::chrono::milliseconds(100));
    }
    ~TPort32000Lock() {
        if (fd >= 0) ::close(fd);
    }
    TPort32000Lock(const TPort32000Lock&) = delete;
    TPort32000Lock& operator=(const TPort32000Lock&) = delete;
    int fd;
};

struct TRelayHome {
    explicit TRelayHome(const std::string& name)
        : dir(fs::temp_directory_path() / ("tarvik_portrelay_" + std::to_string(::getpid()) + "_" + name)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "platform.ini") << "[ports]\r\nCOM1=" << pty.SlavePath() << "\r\n";
    }
    ~TRelayHome() { fs::remove_all(dir); }

    std::string ErrorLog() const {
        std::string text;
        rtl::ReadTextFile(dir / "error_s.log", text);
        return text;
    }

    TPort32000Lock port_lock;  // first: taken before the relay starts, given back after it ended
    peers::TPtyPair pty;
    fs::path dir;
};

}  // namespace tarvik::portrelay::test

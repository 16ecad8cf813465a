// What the relay's tests share: a home folder whose platform.ini maps COM1 to one end of a
// pseudo-terminal pair, and the test's reading of error_s.log there.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/textfile.h"
#include "tests/peers/pty.h"

namespace tarvik::portrelay::test {

namespace fs = std::filesystem;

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

    peers::TPtyPair pty;
    fs::path dir;
};

}  // namespace tarvik::portrelay::test

// An X server for tests of windows under X11: Xvfb on a display it picks itself (-displayfd), no
// TCP listener, stopped when the object goes. Start it from the test's own thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "tests/peers/peer_process.h"

namespace tarvik::peers {

class TXvfb {
  public:
    explicit TXvfb(const std::string& screen = "1024x768x24")
        : process_(std::make_unique<TPeerProcess>(
              "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"})) {
        const std::string number = process_->ReadLine(30000);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }
    // ":<n>", for DISPLAY.
    const std::string& Display() const { return display_; }

  private:
    std::unique_ptr<TPeerProcess> process_;
    std::string display_;
};

}  // namespace tarvik::peers

// A TCP-to-pseudo-terminal bridge for tests, like a serial-to-Ethernet converter in server
// mode: it listens on 127.0.0.1 (a free port) and relays the bytes of each client to a
// pseudo-terminal whose slave path a serial peer (an RTU slave) opens.
#pragma once

#include <string>
#include <thread>

#include "tests/peers/pty.h"

namespace tarvik::peers {

class TTcpPtyBridge {
  public:
    TTcpPtyBridge();  // throws std::runtime_error when it cannot listen
    ~TTcpPtyBridge();
    int Port() const { return port_; }
    const std::string& SerialPath() const { return pty_.SlavePath(); }

  private:
    void Run();

    TPtyPair pty_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace tarvik::peers

// Runs a peer program for a test: started with its arguments, its first output line read with a
// time limit, stopped (SIGTERM, then SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvik::peers {

class TPeerProcess {
  public:
    // Starts `program` with `args`; throws std::runtime_error when it cannot.
    TPeerProcess(const std::string& program, const std::vector<std::string>& args);
    ~TPeerProcess();
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    // The next line the program prints on its standard output, "" when none came in time.
    std::string ReadLine(int timeoutMs);
    // Asks the program to end and waits for it (at most a few seconds); the exit status.
    int Stop(int signal = 15);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The libmodbus test server of tests/peers.
inline std::string ModbusTestServerPath() { return TARVIK_MODBUS_TEST_SERVER; }

}  // namespace tarvik::peers

// Runs a peer program for a test: started with its arguments, its first output line read with a
// time limit, stopped (SIGTERM, then SIGKILL) when the object goes. The program is killed when
// the thread that started it ends, so start peers from the test's own thread.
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
    // Asks the program to end and waits for it up to timeoutMs, then kills it; the wait status
    // (as waitpid gives it), 0 when it was not running.
    int Stop(int signal = 15, int timeoutMs = 5000);
    // True while the program has not ended.
    bool Running();
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;  // wait status once it has ended
    int out_ = -1;
    std::string buffer_;
};

// The libmodbus test server of tests/peers.
inline std::string ModbusTestServerPath() { return TARVIK_MODBUS_TEST_SERVER; }

}  // namespace tarvik::peers

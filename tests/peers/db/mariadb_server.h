// A MariaDB server for one test: a new data folder in a temporary folder, listening on 127.0.0.1
// on a free port (socket file in the same folder), with database "tarvik_test"; user "root"
// without a password. Stopped and removed by the destructor.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvik::peers {

class TMariaDbServer {
  public:
    TMariaDbServer();  // initialises and starts; Ok() tells whether it runs
    ~TMariaDbServer();
    TMariaDbServer(const TMariaDbServer&) = delete;
    TMariaDbServer& operator=(const TMariaDbServer&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1"; }
    std::string Database() const { return "tarvik_test"; }
    std::string User() const { return "root"; }

  private:
    bool Client(const std::string& tool, const std::vector<std::string>& args, int timeoutSeconds);

    std::string dir_, user_, error_;
    int port_ = -1;
    pid_t pid_ = -1;
};

}  // namespace tarvik::peers

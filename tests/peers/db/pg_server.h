// A PostgreSQL server for one test: a new cluster in a temporary folder, listening on 127.0.0.1
// on a free port (socket files in the same folder), with database "tarvik_test" owned by user
// "tarvik" (trust authentication). Stopped and removed by the destructor.
#pragma once

#include <string>

namespace tarvik::peers {

class TPgServer {
  public:
    TPgServer();  // initialises and starts; Ok() tells whether it runs
    ~TPgServer();
    TPgServer(const TPgServer&) = delete;
    TPgServer& operator=(const TPgServer&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1"; }
    std::string Database() const { return "tarvik_test"; }
    std::string User() const { return "tarvik"; }

    bool Stop();   // fast shutdown; the cluster stays
    bool Start();  // again, on the same port

  private:
    std::string bin_, dir_, user_, error_;
    int port_ = -1;
    bool running_ = false;
};

}  // namespace tarvik::peers

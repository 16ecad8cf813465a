// A PostgreSQL server for one test: a new cluster in a temporary folder, listening on 127.0.0.1
// on a free port (socket files in the same folder), with database "tarvik_test" owned by user
// "tarvik" (trust authentication, or with a password for TCP connections when one is given).
// Stopped and removed by the destructor.
#pragma once

#include <string>

namespace tarvik::peers {

class TPgServer {
  public:
    TPgServer() : TPgServer(std::string()) {}
    // initialises and starts; Ok() tells whether it runs. A non-empty password is asked of every
    // TCP client (scram-sha-256); the socket in the folder stays without one.
    explicit TPgServer(const std::string& password);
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

// A listening TCP server with one thread per connection, for the transparent channels and the
// converters in TCP client mode: the connection thread runs the server's execute handler again
// and again while the client stays connected; each pass takes only bytes that have arrived.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus/model.h"

namespace tarvik::modbus {

class TTcpConnection {
  public:
    TTcpConnection(int fd, int localPort);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // The transparent channel found at connect time; 0 none.
    int Tag = 0;
    int LocalPort() const { return localPort_; }
    // "<ip>:<port>" of the client, as it connected.
    const std::string& Peer() const { return peer_; }
    bool Connected() const { return fd_ >= 0 && !stop_; }
    // Takes everything that has arrived, without waiting, as one pass of the execute handler
    // does. More than 500 bytes waiting is an error of the connection: it is closed and nothing
    // is taken; an end of stream or an error closes it too.
    TBytes TakePass();
    // Sends every byte (within 5 s); a failure closes the connection.
    bool Write(const TBytes& bytes);
    // Waits up to ms until bytes arrive or the server wakes its connections; false when the
    // connection ends meanwhile.
    bool Wait(int ms);
    // Waits up to ms, ended early only by a wake of the server; false when the connection ends.
    bool Pause(int ms);
    void Close();
    void Wake();
    void Stop();

  private:
    // Bytes that have arrived and wait to be read.
    std::size_t Available() const;

    int fd_ = -1;
    int wake_ = -1;  // an eventfd that ends Wait early
    int localPort_ = 0;
    std::string peer_;
    std::atomic<bool> stop_{false};
};

class TTcpServer {
  public:
    using THandler = std::function<void(TTcpConnection&)>;

    TTcpServer() = default;
    ~TTcpServer() { Stop(); }
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Listens on address:port (IPv4; port 0 picks a free one) and accepts at most maxConnections
    // clients at a time; a further client is closed at once. onConnect runs first on each
    // connection's thread, then onExecute while the client stays connected. False, with `error`,
    // when the port cannot be taken.
    bool Start(const std::string& address, int port, int maxConnections, THandler onConnect, THandler onExecute,
               std::string& error);
    // Closes the listener and every connection and waits for their threads.
    void Stop();
    // Ends the current Wait of every connection.
    void Wake();
    int Port() const { return port_; }
    std::size_t Connections() const;
    // "<ip>:<port>" of every connected client.
    std::vector<std::string> Peers() const;

  private:
    struct TClient {
        std::shared_ptr<TTcpConnection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void AcceptLoop();
    void ReapFinished();

    int listener_ = -1;
    int wake_ = -1;
    int port_ = 0;
    int maxConnections_ = 1;
    THandler onConnect_, onExecute_;
    std::thread acceptThread_;
    mutable std::mutex mutex_;  // guards clients_
    std::vector<TClient> clients_;
};

}  // namespace tarvik::modbus

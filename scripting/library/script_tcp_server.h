// A TCP listening server whose connections scripts serve themselves (ListenSocket and its
// family). It accepts on a thread of its own and runs one thread per connection; each pass of a
// connection's thread either takes what arrived into the connection's entry or, when nothing
// waits, writes what scripts queued for that peer, then sleeps 60 ms. Entries outlive their
// connections and are reused. Locks: the connection list and entry table under one lock, then
// (never the other way round) each entry's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::scripting::library {

class TScriptTcpServer {
  public:
    TScriptTcpServer();
    ~TScriptTcpServer();  // stops and joins
    TScriptTcpServer(const TScriptTcpServer&) = delete;
    TScriptTcpServer& operator=(const TScriptTcpServer&) = delete;

    // Stops a server already listening, then listens on 0.0.0.0:port; false when the port cannot
    // be bound. maxConnections <= 0: no limit but kMaxScriptConnections.
    bool Listen(int port, int maxConnections);
    // Stops listening, closes every connection and joins every thread.
    void Stop();

    std::size_t ConnectionCount() const;
    // The peer of the connection at that position; false (and nothing set) when there is none.
    bool ConnectionPeer(std::size_t position, std::string& ip, int& port) const;
    // Takes the received text of entry e with the entry's peer; false when there is no entry e.
    bool TakeReceived(std::size_t e, std::string& ip, int& port, std::string& bytes);
    // Queues bytes on entry e when its peer is ip:port; false otherwise.
    bool QueueForPeer(std::size_t e, const std::string& bytes, const std::string& ip, int port);
    // Closes the connection at that position when its peer is ip:port or `check` is false.
    bool CloseConnection(std::size_t position, const std::string& ip, int port, bool check);

  private:
    struct TEntry;
    struct TConnection;
    struct TAcceptor;

    void AcceptLoop();
    void Serve(const std::shared_ptr<TConnection>& c);
    void Received(const TConnection& c, const std::string& bytes);
    bool WriteQueued(const TConnection& c);
    void Ended(const std::shared_ptr<TConnection>& c);
    void JoinEnded();

    void StopLocked();

    std::mutex runLock_;  // Listen and Stop, which two scripts may call at once
    mutable std::mutex listLock_;
    std::vector<std::shared_ptr<TConnection>> open_;   // oldest first
    std::vector<std::shared_ptr<TConnection>> ended_;  // threads to join
    std::vector<std::shared_ptr<TEntry>> entries_;
    std::unique_ptr<TAcceptor> acceptor_;
    std::thread acceptThread_;
    std::atomic<bool> stop_{false};
    std::size_t maxConnections_ = 0;
};

}  // namespace tarvik::scripting::library

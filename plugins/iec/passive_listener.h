// The listener of a passive station: the station connects to the plug-in. It listens on one
// port and serves one connection at a time on a thread of its own (a peer that connects meanwhile
// waits until it ends); on that thread it runs the owner's handlers: connect (which may refuse the
// peer), a service pass before each read (for bytes to write and disconnect requests), received
// bytes, and disconnect. Between reads the thread waits at most 100 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::iec_master {

constexpr int kPassiveIdleMs = 100;

// The accepted connection, as the handlers see it.
class TPassiveConnection {
  public:
    explicit TPassiveConnection(int fd, std::string peer, int localPort)
        : fd_(fd), peer_(std::move(peer)), localPort_(localPort) {}
    // Writes every byte; false when the connection failed.
    bool Write(std::span<const std::uint8_t> bytes);
    // Ends the connection after the current pass.
    void Close() { closing_ = true; }
    bool Closing() const { return closing_; }
    const std::string& Peer() const { return peer_; }
    int LocalPort() const { return localPort_; }
    std::int32_t Station = 0;  // what the connect handler gave

  private:
    int fd_;
    std::string peer_;
    int localPort_;
    bool closing_ = false;
};

struct TPassiveEvents {
    // The station index served over this connection; 0 refuses the peer (closed at once).
    std::function<std::int32_t(TPassiveConnection&)> onConnect;
    std::function<void(TPassiveConnection&)> onService;
    std::function<void(TPassiveConnection&, std::span<const std::uint8_t>)> onReceive;
    std::function<void(TPassiveConnection&)> onDisconnect;
};

class TPassiveListener {
  public:
    TPassiveListener(int port, TPassiveEvents events, std::string bindAddress = "0.0.0.0");
    ~TPassiveListener();
    TPassiveListener(const TPassiveListener&) = delete;
    TPassiveListener& operator=(const TPassiveListener&) = delete;

    // Starts listening; false (with the reason in `error`) when the port cannot be taken.
    bool Open(std::string& error);
    // Closes the listener and the connection; waits for its thread.
    void Stop();
    bool IsOpen() const { return listenFd_ >= 0; }
    int Port() const { return port_; }

  private:
    void Run();
    void Serve(int fd, const std::string& peer);

    int port_;
    TPassiveEvents events_;
    std::string bindAddress_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarvik::iec_master

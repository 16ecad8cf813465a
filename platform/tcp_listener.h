// A non-blocking TCP listener on the main loop: the socket components of the service (Modbus TCP
// slaves, IEC 104 station). Accepting, reading and writing run asynchronously on the loop's
// io_context; the connect, read and disconnect events are called on the loop thread. Nothing
// here blocks the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::plat {

class TMainLoop;

class TTcpListener {
  public:
    // One accepted connection; kept alive by the listener until it has ended.
    class TConnection {
      public:
        virtual ~TConnection() = default;
        virtual const std::string& RemoteAddress() const = 0;
        virtual int RemotePort() const = 0;
        // Queues the bytes for sending; nothing once the connection is closing.
        virtual void Send(const std::vector<std::uint8_t>& bytes) = 0;
        // Closes the connection; its disconnect event follows from the loop.
        virtual void Close() = 0;
        virtual bool Active() const = 0;
    };
    using TConnectionRef = std::shared_ptr<TConnection>;

    struct THandlers {
        std::function<void(TConnection&)> onConnect;
        std::function<void(TConnection&, const std::uint8_t* data, std::size_t size)> onRead;
        std::function<void(TConnection&)> onDisconnect;  // once per connection that was announced
    };

    // readSize: the most bytes one read event carries.
    TTcpListener(TMainLoop& loop, THandlers handlers, std::size_t readSize);
    ~TTcpListener();  // closes without events
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Listens on every address at `port` (backlog SOMAXCONN). False with `error` when the port
    // cannot be bound. An open listener is closed first. Call on the loop thread.
    bool Open(int port, std::string& error);
    // Stops listening and closes every connection (their disconnect events follow).
    void Close();
    bool Active() const;
    int Port() const;
    // The connections that are open now, oldest first.
    std::vector<TConnectionRef> Connections() const;

  private:
    struct TImpl;
    std::shared_ptr<TImpl> impl_;
};

}  // namespace tarvik::plat

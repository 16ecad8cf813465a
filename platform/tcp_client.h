// A blocking TCP client with time-outs on connect, write and read, for poll threads (the Modbus
// master's and the device plug-ins').
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/codepage.h"

namespace tarvik::plat {

using rtl::TBytes;

class TTcpClient {
  public:
    TTcpClient();
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Resolves the host and connects within timeoutMs; false on failure, time-out or when `stop`
    // turns true (asked every few tens of milliseconds while connecting). A numeric address needs
    // no look-up; a name is looked up on the calling thread.
    bool Connect(const std::string& host, int port, int timeoutMs, const std::function<bool()>& stop = {});
    // Shuts the connection down and closes the socket; false when the shutdown fails (a link that
    // is no longer connected is no failure) or the close fails. The socket is closed either way.
    bool Disconnect();
    // Connected, and no end of stream or error seen since.
    bool Connected() const;
    // Writes every byte within timeoutMs; false on failure, which marks the client not connected.
    // As on every error, the socket stays open until Disconnect or the next Connect.
    bool Write(const TBytes& data, int timeoutMs);
    // Waits up to timeoutMs for at least one byte, then takes every byte already waiting, at
    // most maxBytes in all. Empty on time-out; an end of stream or error also marks the client
    // not connected.
    TBytes ReadAvailable(std::size_t maxBytes, int timeoutMs);
    // Takes the bytes already waiting, at most maxBytes, without waiting for more; an end of
    // stream or error marks the client not connected.
    TBytes ReadWaiting(std::size_t maxBytes);
    // Reads and drops every byte already waiting; the number dropped.
    std::size_t Discard();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace tarvik::plat

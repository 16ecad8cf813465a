// A blocking TCP client with time-outs on connect, write and read, for the poll threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "modbus/model.h"

namespace tarvik::modbus {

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
    void Disconnect();
    // Connected, and no end of stream or error seen since.
    bool Connected() const;
    // Writes every byte within timeoutMs; false (and disconnected) on failure.
    bool Write(const TBytes& data, int timeoutMs);
    // Waits up to timeoutMs for at least one byte, then takes every byte already waiting, at
    // most maxBytes in all. Empty on time-out; an end of stream or error also disconnects.
    TBytes ReadAvailable(std::size_t maxBytes, int timeoutMs);
    // Takes the bytes already waiting, at most maxBytes, without waiting for more; an end of
    // stream or error disconnects.
    TBytes ReadWaiting(std::size_t maxBytes);
    // Reads and drops every byte already waiting; the number dropped.
    std::size_t Discard();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace tarvik::modbus

// modbus_test_server run for a test: on loopback TCP ports reserved for the test process and,
// when asked, as an RTU slave on a serial device, serving a register image; stopped and started
// again on the same ports; and read from outside with libmodbus's own TCP client, as another
// master would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/modbus_image.h"
#include "tests/peers/peer_process.h"

namespace tarvik::peers {

struct TModbusPeerOptions {
    int tcpPorts = 1;         // listeners on loopback ports reserved for the test process
    std::string rtuDevice{};  // serve slave 17 on this serial device too (empty: no)
    int baud = 9600;
    std::vector<TModbusWord> image{};  // over the default data
};

class TModbusPeer {
  public:
    // Starts the server; throws std::runtime_error when it does not come up.
    explicit TModbusPeer(TModbusPeerOptions options);
    ~TModbusPeer();
    TModbusPeer(const TModbusPeer&) = delete;
    TModbusPeer& operator=(const TModbusPeer&) = delete;

    int Port(std::size_t i = 0) const { return ports_.at(i); }
    const std::vector<int>& Ports() const { return ports_; }
    bool Running() const { return process_ != nullptr; }

    // Ends the server (its clients see the connection close).
    void Stop();
    // Starts it again with the same image on the same ports, which stayed reserved; false when it
    // did not come up.
    bool Start();

    // Reads from outside over TCP (0-based addresses); empty when the read failed.
    std::vector<std::uint16_t> ReadHolding(int address, int count, std::size_t port = 0) const;
    std::vector<std::uint8_t> ReadCoils(int address, int count, std::size_t port = 0) const;

  private:
    bool Launch(const std::vector<int>& ports);

    TModbusPeerOptions options_;
    std::filesystem::path imageFile_;
    std::vector<int> ports_;
    std::unique_ptr<TPeerProcess> process_;
};

}  // namespace tarvik::peers

// One Modbus RTU slave on a serial port (1 or 2): the port, watched on the main loop, and the
// receive buffer that collects one request at a time.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "modbus_slave/slave_answer.h"
#include "platform/fd_watch.h"
#include "platform/mainloop.h"
#include "platform/serial.h"

namespace tarvik::modbus_slave {

constexpr std::size_t kMaxRtuBuffer = 40;  // a longer buffer without a valid CRC is dropped

class TRtuSlave {
  public:
    TRtuSlave(int number, plat::TMainLoop* loop, TSlaveMap& map, TCommandSink command,
              const std::atomic<bool>& detailedLog);

    void Configure(const std::string& port, const std::string& speed, const std::string& stopBits,
                   const std::string& parity);
    // Opens the configured port and watches it (false when it cannot be opened); Close ends both.
    bool Open();
    void Close();
    bool IsOpen() const { return port_.IsOpen(); }

    // `count` bytes wait on the port.
    void RxChar(int count);
    // The received bytes, as read from the port (tests feed them directly).
    void Receive(const TBytes& bytes);
    // Where replies go; the port by default.
    std::function<void(const TBytes&)> write;

  private:
    void Watch();

    int n_;
    plat::TMainLoop* loop_;
    TSlaveMap& map_;
    TCommandSink command_;
    const std::atomic<bool>& detailedLog_;
    std::string portName_;
    plat::TSerialSettings settings_;
    plat::TSerialPort port_;
    std::unique_ptr<plat::TFdWatch> watch_;
    std::unique_ptr<plat::TTimer> rearm_;  // watches again after a hang-up of the line
    TBytes RTU_buffer;
};

}  // namespace tarvik::modbus_slave

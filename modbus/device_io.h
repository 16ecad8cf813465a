// The exchanges that the device-specific services of a poll thread use (the relay clock, the
// relay password, the disturbance record download), as the poll thread offers them on its line.
#pragma once

#include <string>
#include <vector>

namespace tarvik::modbus {

class TDeviceIo {
  public:
    virtual ~TDeviceIo() = default;

    // A function 3 read of `count` registers from `first` (1-based) of slave `address`
    // (Read_registers_direct): true with every register asked for, false on an alarm or an answer
    // that carries fewer (values are then left as they were).
    virtual bool Read_registers_direct(int address, int first, int count, std::vector<int>& values) = 0;
    // A function 6 write (Write_reg_6), once more on a silent serial line; nothing is reported.
    // A secret value (a password) is not written to the exchange log.
    virtual void Write_reg_6(int address, int reg, int value, bool secret = false) = 0;
    // The text-form writes of the record download: function 16 of 1 to 6 registers
    // (Write_regs_str) and function 6 (Write_reg_str), sent once more when the answer is empty or
    // of another function; nothing is reported.
    virtual void Write_regs_str(int address, int reg, const std::vector<int>& values) = 0;
    virtual void Write_reg_str(int address, int reg, int value) = 0;
    // A line of the thread's exchange log (when logging is on): the time, then the message; or
    // the message alone.
    virtual void Write_thread_log(const std::string& message, bool withTime = true) = 0;
    // Sleeps ms milliseconds unless the thread is asked to end.
    virtual void SleepMs(int ms) = 0;
};

}  // namespace tarvik::modbus

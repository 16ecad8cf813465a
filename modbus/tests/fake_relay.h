// A relay behind the device services of a poll thread: registers it answers from, the writes it
// was sent and the thread log lines it caused.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modbus/device_io.h"

namespace tarvik::modbus {

struct TWrite {
    int reg;
    std::vector<int> values;
    bool secret;
    bool textForm;
    bool operator==(const TWrite&) const = default;
};

class TFakeRelay : public TDeviceIo {
  public:
    std::map<int, int> Registers;  // register number (1-based) -> value
    bool FailReads = false;
    // Called before every read with its first register, to change what the relay shows.
    std::function<void(int first)> BeforeRead;
    std::vector<TWrite> Writes;
    std::vector<std::string> LogLines;
    int Reads = 0;

    bool Read_registers_direct(int, int first, int count, std::vector<int>& values) override {
        ++Reads;
        if (BeforeRead) BeforeRead(first);
        if (FailReads) return false;
        values.clear();
        for (int k = first; k < first + count; ++k) values.push_back(Registers.count(k) ? Registers[k] : 0);
        return true;
    }
    void Write_reg_6(int, int reg, int value, bool secret) override { Writes.push_back({reg, {value}, secret, false}); }
    void Write_regs_str(int, int reg, const std::vector<int>& values) override { Writes.push_back({reg, values, false, true}); }
    void Write_reg_str(int, int reg, int value) override { Writes.push_back({reg, {value}, false, true}); }
    void Write_thread_log(const std::string& message, bool withTime) override {
        LogLines.push_back(withTime ? "T" + message : message);
    }
    void SleepMs(int) override {}
};

}  // namespace tarvik::modbus

// A register image for modbus_test_server: values that replace its default data, given to it as
// a file of lines "<table> <address> <value>", the table one letter (c coil, d discrete input,
// h holding register, i input register), the address 0-based as on the wire.
#pragma once

#include <string>
#include <vector>

namespace tarvik::peers {

enum class TModbusTable : char { Coil = 'c', DiscreteInput = 'd', Holding = 'h', InputRegister = 'i' };

struct TModbusWord {
    TModbusTable table;
    int address;  // 0-based
    int value;    // a bit (0 or 1) or a 16-bit word
};

inline std::string ModbusImageText(const std::vector<TModbusWord>& words) {
    std::string text;
    for (const TModbusWord& w : words)
        text += std::string(1, static_cast<char>(w.table)) + " " + std::to_string(w.address) + " " +
                std::to_string(w.value) + "\n";
    return text;
}

}  // namespace tarvik::peers

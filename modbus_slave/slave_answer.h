// The answer of the Modbus slaves to one RTU request (address, function, start, count or value,
// data, CRC): reads from the map, writes into it and sends the written values to the bound
// tags as commands.
#pragma once

#include <functional>
#include <string>

#include "modbus_slave/slave_frames.h"
#include "modbus_slave/slave_map.h"

namespace tarvik::modbus_slave {

// Standard exception codes.
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
// What one frame carries: bits of FC 1 and 2, registers of FC 3 and 4, registers of FC 16.
constexpr std::int32_t kMaxReadBits = 2000;
constexpr std::int32_t kMaxReadRegisters = 125;
constexpr std::int32_t kMaxWriteRegisters = 123;

// A command to a tag by name (the command path in the server).
using TCommandSink = std::function<void(const std::string& name, const std::string& value)>;

// The reply with its CRC; empty for a function that is not served. A request whose range leaves
// the table gets the exception "illegal data address", a count out of the frame's bounds or a
// too-short FC 16 "illegal data value"; neither touches the map.
TBytes MB_Slave_Answer(TSlaveMap& map, const TBytes& request, const TMbRequest& r,
                       const TCommandSink& command);

}  // namespace tarvik::modbus_slave

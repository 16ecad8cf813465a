// The serial port functions of the script library. A script gets a port as a number of the
// table of ports that scripts opened (numbered from 1, never reused), not as a descriptor of the
// process, so no number can reach another file of the server. "COM<n>" is the device that
// platform.ini [ports] maps it to. Data cross as byte texts (byte_text.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial.h"

namespace tarvik::scripting::library {

// The port's time-outs for the speed and the script's Timeout (2 or less counts as 50): from 600
// on a read waits Timeout in all; below, the interval, read and write time-outs grow with the
// time of a character at that speed (9600 baud, 100 ms: 125, 500 and 119 ms).
plat::TSerialTimeouts ScriptComTimeouts(std::int64_t speed, std::int64_t Timeout);

// Opens and sets up the port; its number, -1 when a step fails (the port is closed again).
std::int64_t OpenCOMPort(const std::string& NameCOMPort, std::int64_t speed, const std::string& parity,
                         std::int64_t databits, std::int64_t StopBits, std::int64_t Timeout);
// Writes at most 4096 bytes in one write; the number written, -1 when nothing was written of a
// text that was not empty or the number is no open port.
std::int64_t SendToCOMPort(std::int64_t COMHANDLE, const std::string& data);
// One read of at most 4048 bytes within the port's time-outs; empty text when none came.
std::string ReadFromCOMPort(std::int64_t COMHANDLE);
bool CloseCOMPort(std::int64_t COMHANDLE);
// Closes every port that scripts left open (at stop).
void CloseScriptComPorts();

// The Modbus CRC of the bytes as two characters, low byte first.
std::string CalcModBusCRC(const std::string& data);
// At least 3 characters, the last two the CRC of the ones before.
bool ChechModBusCRC(const std::string& data);

}  // namespace tarvik::scripting::library

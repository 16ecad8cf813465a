// Helpers of the poll threads' exchanges: the CRC-16/MODBUS of frames, hex dumps for the exchange
// log, echo removal, the serial settings text and the serial time-outs that follow from a device
// time-out. Frames are byte strings (TBytes), never texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/codepage.h"
#include "platform/serial.h"

namespace tarvik::plg {

using rtl::TBytes;
using TByteView = std::span<const std::uint8_t>;

// The frame buffer of the byte-array drivers, and the most a read keeps of one answer.
constexpr std::size_t kSendBuffSize = 600;
using TSEND_BUFF = std::array<std::uint8_t, kSendBuffSize>;

// CRC-16/MODBUS (polynomial 0xA001 reflected, start 0xFFFF) of the bytes.
std::uint16_t Crc16Modbus(const std::uint8_t* data, std::size_t len);
// The CRC of a frame as two bytes, low byte first.
TBytes CRC16_str(TByteView s);
// The frame with its CRC appended.
TBytes WithCrc(TBytes frame);
// False below 3 bytes; else whether the last two bytes are the CRC of the rest.
bool CheckCRC16_str(TByteView s);
void CRC16_arr(const std::uint8_t* data, std::size_t len, std::uint8_t& lo, std::uint8_t& hi);
// Appends the CRC of the first len bytes (low byte first) and adds 2 to len; false, with nothing
// changed, when the buffer has no room for it.
bool CheckSumm_arr(TSEND_BUFF& s, std::size_t& len);
bool CheckCRC16_arr(const std::uint8_t* data, std::size_t len);

// Every byte as two upper-case hex digits and a blank ("" for none).
std::string HexDumpBytes(const std::uint8_t* data, std::size_t len);
std::string HexDumpText(TByteView s);
// The same with "** " in place of the `hidden` bytes from `from` (secrets in a frame).
std::string HexDumpHidden(TByteView s, std::size_t from, std::size_t hidden);
// The same with "** " in place of every run of `secret` in s, and of its beginning where s ends
// with it (an echo of a frame that carried it, whole or cut short).
std::string HexDumpMasked(TByteView s, TByteView secret);

// Removes the echo of the frame just sent from the front of an answer; an answer that does not
// begin with it stays as it is.
void Delete_echo(TByteView sent, TBytes& answer);

// Whether the answer to `sent` is there whole: the bytes after its echo (when the answer begins
// with it) have a right CRC.
bool AnswerComplete(TByteView sent, TByteView answer);

// "baud=9600parity=Ndata=8stop=1".
std::string ComPortConfigString(int baud, const std::string& parity, int data, int stop);

// The port time-outs for device time-out T ms at `baud` (300 when below 1).
plat::TSerialTimeouts PortTimeouts(int T, int baud);

// Appends the text and a line break to the file, creating it; failures are ignored.
void AppendLineToFile(std::string_view text, const std::string& path);

}  // namespace tarvik::plg

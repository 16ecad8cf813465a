// Frame helpers of the Modbus slaves: the request head, the CRC, MBAP to RTU, hex text for logs.
// Frames are byte texts; the CRC is the master's (modbus/frames).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/codepage.h"

namespace tarvik::modbus_slave {

using rtl::TBytes;

constexpr std::size_t kMbapHeadSize = 6;      // transaction, protocol, length
constexpr std::size_t kMaxMbapAduSize = 260;  // the Modbus TCP limit of one ADU

struct TMbRequest {
    std::int32_t address = 0;
    std::int32_t function = 0;
    std::int32_t start = 0;
    std::int32_t countOrValue = 0;
};

// Address, function, start and count or value of a request of more than 7 bytes; false else.
bool MB_ParseRequest(const TBytes& request, TMbRequest& out);
// The Modbus CRC-16 of the bytes, low byte first.
TBytes MB_CRC16(const TBytes& bytes);
// At least 3 bytes, the last two the CRC of the bytes before.
bool MB_CRC_ok(const TBytes& bytes);
// The ADU without its first 6 bytes and with the CRC of the rest appended (the unit identifier
// becomes the RTU address); empty for 6 bytes or fewer.
TBytes MBAP_to_RTU(const TBytes& adu);
// " 01 03 00" - a blank and two upper-case hex digits per byte.
std::string MB_HexText(const TBytes& bytes);

}  // namespace tarvik::modbus_slave

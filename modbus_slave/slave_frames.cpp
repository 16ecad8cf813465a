/*
 * Cuts request heads out of byte frames and converts between the TCP and RTU forms, leaving CRC
 * work to modbus/frames.
 */
#include "modbus_slave/slave_frames.h"

#include "modbus/frames.h"

namespace tarvik::modbus_slave {

bool MB_ParseRequest(const TBytes& request, TMbRequest& out) {
    if (request.size() <= 7) return false;
    out.address = request[0];
    out.function = request[1];
    // Two-byte fields come high byte first: 01 03 00 0A 00 02 gives start 10 and count 2.
    out.start = request[2] << 8 | request[3];
    out.countOrValue = request[4] << 8 | request[5];
    return true;
}

TBytes MB_CRC16(const TBytes& bytes) {
    return modbus::Crc16_text(bytes);
}

bool MB_CRC_ok(const TBytes& bytes) {
    return modbus::Check_crc(bytes);
}

TBytes MBAP_to_RTU(const TBytes& adu) {
    if (adu.size() <= kMbapHeadSize) return {};
    // A 12-byte ADU leaves 6 bytes, 8 with the CRC.
    TBytes rtu(adu.begin() + kMbapHeadSize, adu.end());
    modbus::Add_CRC16(rtu);
    return rtu;
}

std::string MB_HexText(const TBytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace tarvik::modbus_slave

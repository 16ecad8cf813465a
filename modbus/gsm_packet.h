// Packets of the Mercury 228 GSM gateway. Behind a gateway each Modbus frame travels inside a
// packet of its own:
//
//   offset  size  content
//   0       3     CRC-24 (OpenPGP) of bytes 3..7, least significant byte first
//   3       2     packet number, low byte first (1..65000, then 1 again)
//   5       2     payload length L, low byte first
//   7       1     gateway port (NomerPortaMerc228; 0 addresses the gateway itself)
//   8       L     payload (a Modbus frame or a gateway command)
//   8 + L   1     payload checksum: (sum of the payload bytes - 1) mod 256
//
// Any other GSM modem carries the frames unchanged. The functions work on the modem's run-time
// fields in the modem list (packet number, last good answer, status text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/model.h"

namespace tarvik::modbus {

constexpr std::size_t kGsmPacketHeaderSize = 8;  // CRC-24, number, length, port
constexpr std::size_t kGsmPacketOverhead = 9;    // header and payload checksum
constexpr std::uint16_t kGsmLastPacketNumber = 65000;
constexpr std::int32_t kGsmTypeMerc228 = 0;  // TypeGSMmodem: "GSM-шлюз Меркурий 228"
constexpr std::int32_t kGsmTypeOther = 1;    // "Другой GSM-модем"

// The CRC-24 of OpenPGP (RFC 4880): initial value 0xB704CE, polynomial 0x1864CFB, 24 bits.
std::uint32_t Crc24(const std::uint8_t* data, std::size_t size);

// The payload checksum of a packet: (sum of the bytes - 1) mod 256.
std::uint8_t Merc228_payload_checksum(const std::uint8_t* data, std::size_t size);

// The gateway's time code of a value in ms: above 15000 gives 60; else v div 1000 | 0x30 when
// that is above 0; else v div 100 | 0x20; else v div 10 | 0x10; else v.
std::uint8_t Merc228_time_code(std::int32_t v);

// The modem `modem` of the list is a gateway whose frames travel in packets: 1..Kol_GSMmodem
// and of the Mercury 228 type.
bool Is_merc228(const TModbusTables& t, std::int32_t modem);

// The bytes to send for `payload`: a packet for the gateway's port (Send_GSM_packet) or for the
// gateway itself (Send_GSM_command_packet), under the modem's next packet number; the payload
// unchanged for modem 0 or a modem of another type.
TBytes Send_GSM_packet(TModbusTables& t, std::int32_t modem, const TBytes& payload);
TBytes Send_GSM_command_packet(TModbusTables& t, std::int32_t modem, const TBytes& payload);

// The set-up packet of the gateway's port: port number, speed code | 0x10, time code of the
// packet skip time-out, time code of the packet end pause; framed as a gateway command (the four
// bytes unframed for a modem of another type).
TBytes Build_Merc228_port_setup(TModbusTables& t, std::int32_t modem);

enum class TGsmPacketResult {
    Payload,    // `payload` holds what the packet carried (or the bytes as they came, no gateway)
    ReadAgain,  // the gateway answered the previous request late: read once more
    Refused,    // no answer, or a packet that fails a check: nothing is handed over
};

// Takes the payload out of what a gateway sent (Read_GSM_packet). A packet is handed over only
// when its CRC-24, its length, its payload checksum and its packet number are right; two packets
// that came together are taken when the second is whole and right. Every refusal sets the
// modem's Errors and appends a line to Err_crc<modem>.txt in the home folder. Bytes received at
// all mark Last_Time_otvet_OK.
TGsmPacketResult Read_GSM_packet(TModbusTables& t, std::int32_t modem, const TBytes& received, TBytes& payload);

}  // namespace tarvik::modbus

// FT1.2 frames of IEC 60870-5-101, the same for both ends of an unbalanced link: the start and
// end bytes, the checksum, the field sizes a device's settings give, the building of fixed and
// variable frames, the taking of one frame out of collected bytes and the ASDU of a variable
// frame. The slave's link (secondary role) and the master's link (primary role) both use them.
//
// Frames: fixed 10 C A CS 16; variable 68 L L 68 C A ASDU CS 16; A has 1 or 2 bytes, CS is the
// byte sum of C up to the last ASDU byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iec101_slave/link/iec101_objects.h"

namespace tarvik::iec101 {

constexpr std::size_t kProtBufSize = 16000;  // bytes one collecting buffer holds
constexpr std::uint8_t kFixedStart = 0x10;
constexpr std::uint8_t kVariableStart = 0x68;
constexpr std::uint8_t kFrameEnd = 0x16;
constexpr std::uint8_t kSingleCharAck =
    0xE5;  // single control character: ACK, or "no data" to a class request

// Byte sum modulo 256.
std::uint8_t Ft12Checksum(const std::uint8_t* data, std::size_t size);

// Field sizes in bytes from the device's settings.
std::size_t LinkAddressSize(const TIecDevice& dev);    // 1 or 2
std::size_t CotSize(const TIecDevice& dev);            // 1, or 2 with the originator address
std::size_t CommonAddressSize(const TIecDevice& dev);  // 1 or 2
std::size_t ObjectAddressSize(const TIecDevice& dev);  // 1 to 3

// Little-endian fields of n bytes.
void PutLe(std::vector<std::uint8_t>& frame, std::uint32_t value, std::size_t n);
std::uint32_t GetLe(const std::uint8_t* p, std::size_t n);

// The fixed frame 10 C A CS 16 with the device's link address.
std::vector<std::uint8_t> Ft12FixedFrame(std::uint8_t control, const TIecDevice& dev);
// The head 68 0 0 68 C A of a variable frame; the ASDU is appended, then Ft12FinishVariable.
std::vector<std::uint8_t> Ft12VariableHead(std::uint8_t control, const TIecDevice& dev);
// Sets L twice and appends CS and the end byte.
void Ft12FinishVariable(std::vector<std::uint8_t>& frame);

enum class TFt12Take { Incomplete, Frame, Refused };
// Takes the frame at the start of `collected` (its first byte is 10h or 68h) into `frame`:
// Incomplete while bytes are missing (nothing changes); Refused with `error` for bytes that begin
// no frame (one byte dropped), a wrong end byte or checksum (the frame is taken and dropped).
TFt12Take Ft12TakeFrame(std::vector<std::uint8_t>& collected, std::vector<std::uint8_t>& frame,
                        const TIecDevice& dev, std::string& error);

// The ASDU of a variable frame: null for a fixed frame or one without an ASDU, and for an ASDU too
// short for its head (`error` says so).
std::unique_ptr<TIEC_ASDU> Ft12FrameAsdu(const std::vector<std::uint8_t>& frame, const TIecDevice& dev,
                                         std::string& error);

}  // namespace tarvik::iec101

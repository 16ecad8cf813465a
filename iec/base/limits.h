// Every fixed limit of the IEC 60870-5 object library in one place.
#pragma once

#include <cstdint>

namespace tarvik::iec {

// --- Tables of the station and of the IEC master plug-ins
constexpr std::int32_t kMaxArmSignals = 25101;    // signal configuration records: one per tag of the store
constexpr std::int32_t kMaxArmSignalsMaster = 60000;  // the same in the IEC master plug-ins
constexpr std::int32_t kKpListSize = 60;          // controlled stations known to the server
constexpr std::int32_t kKpListSizeMaster = 990;   // the same in the IEC 104 master plug-in
constexpr std::int32_t kSstTableSize = 50;        // station slots
constexpr std::int32_t kErrListSize = 9;          // numbered messages
constexpr std::int32_t kIecMessBuffSize = 10000;  // entries of the library's message buffer
constexpr std::int32_t kTypeIdentCapacity = 76;   // entries of a type identifier table
constexpr std::int32_t kCotTextCount = 50;        // texts of the causes of transmission 0..49

// --- Frames
constexpr std::uint8_t kApduStart = 0x68;       // first byte of every APDU
constexpr std::int32_t kApduImageSize = 256;    // bytes of an APDU image
constexpr std::int32_t kMaxApduLength = 255;    // the longest legal APDU: length byte 253 plus 2
constexpr std::int32_t kApciLength = 6;         // start byte, length byte and the control field
constexpr std::int32_t kMaxElementCount = 127;  // objects of one ASDU (7 bits of the qualifier)

// --- Sequence numbers of IEC 60870-5-104: 15 bits
constexpr std::int32_t kSeqModulo = 32768;
constexpr std::int32_t kSeqBackLimit = 100;  // a distance back by at most this much stays negative

}  // namespace tarvik::iec

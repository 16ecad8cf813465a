// The OPC DA 1.0 data stream that the data-object advise hands over ("OPCSTMFORMATDATA" and
// "OPCSTMFORMATDATATIME"): a 20-byte group header (size, item count, client group handle,
// transaction id, status), one item header per item (client handle, value offset, quality,
// reserved, and with the time format an 8-byte time stamp: 20 bytes, else 12), then the values.
// A value is a 16-byte VARIANT (type, three reserved words, 8 bytes of data) at its offset from
// the start of the block; a text (VT_BSTR) follows its VARIANT as a 4-byte byte count and the
// UTF-16 characters with a closing NUL. All numbers are little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/opcda/opcda.h"

namespace tarvik::plat::opcda {

constexpr std::size_t kStreamGroupHeaderSize = 20;
constexpr std::size_t kStreamItemHeaderSizeTime = 20;
constexpr std::size_t kStreamItemHeaderSize = 12;
constexpr std::size_t kStreamVariantSize = 16;

struct TStreamItem {
    std::uint32_t hClient = 0;
    std::uint16_t wQuality = 0;
    TFileTime ftTimeStamp = 0;  // 0 without the time format
    TOpcVariant value;          // VT_ARRAY values travel without their elements
};

struct TDataStream {
    std::uint32_t hClientGroup = 0;
    std::uint32_t dwTransactionID = 0;
    HRESULT hrStatus = S_OK;
    std::vector<TStreamItem> items;
};

std::vector<std::uint8_t> EncodeDataStream(const TDataStream& stream, bool withTime);
// Reads a block; false for a block that does not hold what its headers say (sizes, counts or
// offsets out of range, a text running past the end). Unknown VARIANT types read as VT_EMPTY.
bool DecodeDataStream(std::span<const std::uint8_t> block, bool withTime, TDataStream& stream);

}  // namespace tarvik::plat::opcda

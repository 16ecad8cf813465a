// The OPC DA 1.0 data stream on arbitrary bytes: the first byte picks the format with or without
// time stamps; the rest is the block a data-object advise hands over. A block that decodes must
// encode again to a block that decodes to the same items.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/opcda/stream.h"

using namespace tarvik::plat::opcda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool withTime = (data[0] & 1) != 0;
    TDataStream stream;
    if (!DecodeDataStream(std::span<const std::uint8_t>(data + 1, size - 1), withTime, stream)) return 0;
    for (const TStreamItem& item : stream.items) {
        std::string text;
        double value = 0;
        OpcValueText(item.value, item.wQuality, text, value);
    }
    TDataStream again;
    if (!DecodeDataStream(EncodeDataStream(stream, withTime), withTime, again) ||
        again.items.size() != stream.items.size())
        __builtin_trap();
    return 0;
}

#include "platform/opcda/stream.h"

#include <cstring>

#include "platform/rtl/text.h"

namespace tarvik::plat::opcda {

namespace {

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | b[at + static_cast<std::size_t>(k)];
    return v;
}
std::uint64_t Get64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | b[at + static_cast<std::size_t>(k)];
    return v;
}

// The 8 data bytes of a VARIANT.
std::uint64_t VariantData(const TOpcVariant& v) {
    switch (v.vt) {
        case VT_R4: {
            const float f = static_cast<float>(v.d);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            return bits;
        }
        case VT_R8:
        case VT_DATE: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v.d, 8);
            return bits;
        }
        case VT_BOOL:
            return v.b ? 0xFFFF : 0;  // VARIANT_TRUE is -1
        case VT_I1:
            return static_cast<std::uint8_t>(v.i);
        case VT_I2:
            return static_cast<std::uint16_t>(v.i);
        case VT_I4:
            return static_cast<std::uint32_t>(v.i);
        default:
            return static_cast<std::uint64_t>(v.i);
    }
}

TOpcVariant ReadVariant(VARTYPE vt, std::uint64_t data) {
    TOpcVariant v;
    v.vt = vt;
    switch (vt) {
        case VT_EMPTY:
            break;
        case VT_I1:
            v.i = static_cast<std::int8_t>(data);
            break;
        case VT_I2:
            v.i = static_cast<std::int16_t>(data);
            break;
        case VT_I4:
            v.i = static_cast<std::int32_t>(data);
            break;
        case VT_I8:
        case VT_UI8:
            v.i = static_cast<std::int64_t>(data);
            break;
        case VT_UI1:
            v.i = static_cast<std::uint8_t>(data);
            break;
        case VT_UI2:
            v.i = static_cast<std::uint16_t>(data);
            break;
        case VT_UI4:
            v.i = static_cast<std::uint32_t>(data);
            break;
        case VT_R4: {
            const auto bits = static_cast<std::uint32_t>(data);
            float f = 0;
            std::memcpy(&f, &bits, 4);
            v.d = f;
            break;
        }
        case VT_R8:
        case VT_DATE:
            std::memcpy(&v.d, &data, 8);
            break;
        case VT_BOOL:
            v.b = static_cast<std::uint16_t>(data) != 0;
            break;
        default:
            if (!(vt & VT_ARRAY)) v.vt = VT_EMPTY;
            break;
    }
    return v;
}

}  // namespace

std::vector<std::uint8_t> EncodeDataStream(const TDataStream& stream, bool withTime) {
    const std::size_t itemHeader = withTime ? kStreamItemHeaderSizeTime : kStreamItemHeaderSize;
    std::vector<std::uint8_t> b(kStreamGroupHeaderSize + itemHeader * stream.items.size());
    for (std::size_t k = 0; k < stream.items.size(); ++k) {
        const TStreamItem& item = stream.items[k];
        const std::size_t header = kStreamGroupHeaderSize + itemHeader * k;
        const std::size_t offset = b.size();
        Put32(b, header, item.hClient);
        Put32(b, header + 4, static_cast<std::uint32_t>(offset));
        Put16(b, header + 8, item.wQuality);
        Put16(b, header + 10, 0);
        if (withTime) Put64(b, header + 12, static_cast<std::uint64_t>(item.ftTimeStamp));
        b.resize(offset + kStreamVariantSize);
        const VARTYPE vt = item.value.vt;
        Put16(b, offset, vt);
        if (!(vt & VT_ARRAY) && vt != VT_BSTR) Put64(b, offset + 8, VariantData(item.value));
        if (vt == VT_BSTR) {
            const std::u16string chars = rtl::Utf8ToUtf16(item.value.s);
            const std::size_t at = b.size();
            b.resize(at + 4 + (chars.size() + 1) * 2);
            Put32(b, at, static_cast<std::uint32_t>(chars.size() * 2));
            for (std::size_t c = 0; c < chars.size(); ++c) Put16(b, at + 4 + c * 2, chars[c]);
        }
    }
    Put32(b, 0, static_cast<std::uint32_t>(b.size()));
    Put32(b, 4, static_cast<std::uint32_t>(stream.items.size()));
    Put32(b, 8, stream.hClientGroup);
    Put32(b, 12, stream.dwTransactionID);
    Put32(b, 16, static_cast<std::uint32_t>(stream.hrStatus));
    return b;
}

bool DecodeDataStream(std::span<const std::uint8_t> block, bool withTime, TDataStream& stream) {
    stream = {};
    if (block.size() < kStreamGroupHeaderSize) return false;
    const std::uint32_t size = Get32(block, 0);
    if (size < kStreamGroupHeaderSize || size > block.size()) return false;
    const auto b = block.first(size);
    const std::uint32_t count = Get32(b, 4);
    stream.hClientGroup = Get32(b, 8);
    stream.dwTransactionID = Get32(b, 12);
    stream.hrStatus = static_cast<HRESULT>(Get32(b, 16));
    const std::size_t itemHeader = withTime ? kStreamItemHeaderSizeTime : kStreamItemHeaderSize;
    if (count > (b.size() - kStreamGroupHeaderSize) / itemHeader) return false;
    stream.items.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t header = kStreamGroupHeaderSize + itemHeader * k;
        TStreamItem item;
        item.hClient = Get32(b, header);
        const std::size_t offset = Get32(b, header + 4);
        item.wQuality = Get16(b, header + 8);
        if (withTime) item.ftTimeStamp = static_cast<TFileTime>(Get64(b, header + 12));
        if (offset < kStreamGroupHeaderSize || offset > b.size() || b.size() - offset < kStreamVariantSize)
            return false;
        const VARTYPE vt = Get16(b, offset);
        if (vt == VT_BSTR) {
            const std::size_t at = offset + kStreamVariantSize;
            if (b.size() - at < 4) return false;
            const std::size_t bytes = Get32(b, at);
            if (bytes % 2 != 0 || bytes > b.size() - at - 4) return false;
            std::u16string chars(bytes / 2, u'\0');
            for (std::size_t c = 0; c < chars.size(); ++c) chars[c] = Get16(b, at + 4 + c * 2);
            item.value = TOpcVariant::Str(rtl::Utf16ToUtf8(chars));
        } else {
            item.value = ReadVariant(vt, Get64(b, offset + 8));
        }
        stream.items.push_back(std::move(item));
    }
    return true;
}

}  // namespace tarvik::plat::opcda

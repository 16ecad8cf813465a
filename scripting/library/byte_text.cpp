#include "scripting/library/byte_text.h"

#include "platform/rtl/text.h"

namespace tarvik::scripting::library {

std::vector<std::uint8_t> BytesOfText(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (const char16_t unit : rtl::Utf8ToUtf16(text)) out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    return out;
}

std::string TextOfBytes(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) rtl::AppendUtf8(out, data[i]);
    return out;
}

}  // namespace tarvik::scripting::library

// The general plug-in's configuration text on arbitrary bytes, through its exports as a host
// calls them: load, build the tag table, list devices and tags into small buffers, save, and a
// saved text must load back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/frame/frame.h"

extern "C" {
std::int32_t _Initdll(const char16_t*);
std::int32_t _LoadConfigFromStr(const char16_t*);
std::int32_t _SaveConfigToString(char16_t**);
std::int32_t _GetDevicesCount();
std::int32_t _GetDeviceName(std::int32_t, char16_t**, char16_t**);
std::int32_t _PrapareTagsBeforeStartPolling();
std::int32_t _GetNameTagByNumber(std::int32_t, std::int32_t*, char16_t**, char16_t**, std::int32_t*);
std::int32_t _GetTagsCountInDev(std::int32_t);
}

namespace {

using tarvik::plg_api::kPlgDeviceTextOutUnits;
using tarvik::plg_api::kPlgTextOutUnits;

// Buffers of exactly the sizes the interface fixes: a text longer than its buffer must be cut,
// which the sanitizer checks at the buffer's end.
struct TBuffer {
    explicit TBuffer(std::size_t units) : data(units), pointer(data.data()) {}
    char16_t** Arg() {
        pointer = data.data();
        return &pointer;
    }
    std::string Text() const {
        return tarvik::rtl::Utf16ToUtf8(std::u16string_view(data.data(), tarvik::plg_api::TextOutLength(data.data(), data.size())));
    }
    std::vector<char16_t> data;
    char16_t* pointer;
};

TBuffer& Big(int i) {
    static TBuffer buffers[2] = {TBuffer(kPlgTextOutUnits), TBuffer(kPlgTextOutUnits)};
    return buffers[i];
}

std::string Save() {
    _SaveConfigToString(Big(0).Arg());
    return Big(0).Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = tarvik::rtl::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    _Initdll(u"/tmp/");
    _LoadConfigFromStr(text.c_str());
    const std::int32_t tags = _PrapareTagsBeforeStartPolling();
    TBuffer name(kPlgDeviceTextOutUnits), port(kPlgDeviceTextOutUnits);
    const std::int32_t devices = _GetDevicesCount();
    for (std::int32_t i = -1; i <= devices && i < 1000; ++i) {
        _GetDeviceName(i, name.Arg(), port.Arg());
        _GetTagsCountInDev(i);
    }
    for (std::int32_t i = -1; i <= tags && i < 1000; ++i) {
        std::int32_t type = 0, dev = 0;
        _GetNameTagByNumber(i, &type, Big(0).Arg(), Big(1).Arg(), &dev);
    }
    // A saved text loads back to itself.
    const std::string saved = Save();
    _LoadConfigFromStr(tarvik::rtl::Utf8ToUtf16(saved).c_str());
    if (Save() != saved) __builtin_trap();
    return 0;
}

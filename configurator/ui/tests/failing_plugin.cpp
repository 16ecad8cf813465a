// A plug-in for the device list's tests: one device "Dev" at "addr" whose editing exports
// (_AddDev, _ChangeDev, _DeleteDev, _CopyDev) all answer the error 3.
#include <cstdint>

#include "links/plugin_api.h"

using namespace tarvik::plg_api;

namespace {

void Out(char16_t** out, const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != u'\0') ++n;
    CopyTextOut(out, text, n, kPlgDeviceTextOutUnits);
}

}  // namespace

TARVIK_PLG_EXPORT std::int32_t _SetApplicationExeName(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _Initdll(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetVersionAndComment(char16_t** text, std::int32_t* version) {
    Out(text, u"failing");
    if (version) *version = 1;
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _LoadConfigFromStr(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _SaveConfigToString(char16_t** text) {
    Out(text, u"");
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _GetDevicesCount() { return 1; }
TARVIK_PLG_EXPORT std::int32_t _GetDeviceName(std::int32_t, char16_t** name, char16_t** address) {
    Out(name, u"Dev");
    Out(address, u"addr");
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _AddDev() { return 3; }
TARVIK_PLG_EXPORT std::int32_t _ChangeDev(std::int32_t) { return 3; }
TARVIK_PLG_EXPORT std::int32_t _DeleteDev(std::int32_t) { return 3; }
TARVIK_PLG_EXPORT std::int32_t _CopyDev(std::int32_t) { return 3; }
TARVIK_PLG_EXPORT std::int32_t _GetTagsCountInDev(std::int32_t) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetTagProp(std::int32_t, std::int32_t, std::int32_t*, char16_t** name, std::int32_t*) {
    Out(name, u"");
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _GetTagsCountThrough() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _PrapareTagsBeforeStartPolling() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetNameTagByNumber(std::int32_t, std::int32_t*, char16_t** tag, char16_t** dev,
                                                   std::int32_t*) {
    Out(tag, u"");
    Out(dev, u"");
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _RegisterCallbackNewValuePlg(TCallbackNewValuePlg) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StartPolling(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StopPolling() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _WorkTimer() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetValByNumber(std::int32_t, std::int32_t*, double*, std::int32_t*, double*,
                                               std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                                               std::uint16_t*, std::uint16_t*, std::uint16_t*) {
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _WriteToTag(std::int32_t, std::int32_t, double, std::int32_t) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StartSaveLog(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StopSaveLog() { return 0; }

// A plug-in for tests that lacks _WorkTimer: a host must refuse to initialise it.
#include <cstdint>

#include "links/plugin_api.h"

using namespace tarvik::plg_api;

TARVIK_PLG_EXPORT std::int32_t _SetApplicationExeName(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _Initdll(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetVersionAndComment(char16_t** text, std::int32_t* version) {
    CopyTextOut(text, u"lacking", 7, kPlgTextOutUnits);
    if (version) *version = 1;
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _LoadConfigFromStr(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _PrapareTagsBeforeStartPolling() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetNameTagByNumber(std::int32_t, std::int32_t*, char16_t**, char16_t**,
                                                   std::int32_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _RegisterCallbackNewValuePlg(TCallbackNewValuePlg) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StartPolling(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _GetValByNumber(std::int32_t, std::int32_t*, double*, std::int32_t*, double*,
                                               std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                                               std::uint16_t*, std::uint16_t*, std::uint16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _WriteToTag(std::int32_t, std::int32_t, double, std::int32_t) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StartSaveLog(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StopSaveLog() { return 0; }

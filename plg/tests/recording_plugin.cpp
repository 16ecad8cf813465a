// A plug-in for tests that writes down how a host calls it: one line per call, in call order,
// into calls.txt of the folder given to _Initdll (calls before it are kept until then). It has
// one device "Dev" with the double tags "T0" and "T1", whose values read with _GetValByNumber
// are good and carry no time stamp (0); _StartPolling answers the error number 7.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/plugin_api.h"

using namespace tarvik::plg_api;

namespace {

std::mutex calls_mutex;
std::string calls_file;                // empty until _Initdll
std::vector<std::string> early_calls;  // calls before _Initdll

// The paths of the tests are ASCII: one byte per unit is enough.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != u'\0'; ++text) out += static_cast<char>(*text);
    return out;
}

void Record(const std::string& line) {
    std::lock_guard lock(calls_mutex);
    if (calls_file.empty()) {
        early_calls.push_back(line);
        return;
    }
    std::ofstream(calls_file, std::ios::app) << line << '\n';
}

void Out(char16_t** out, const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != u'\0') ++n;
    CopyTextOut(out, text, n, kPlgTextOutUnits);
}

}  // namespace

TARVIK_PLG_EXPORT std::int32_t _SetApplicationExeName(const char16_t* path) {
    Record("_SetApplicationExeName " + Narrow(path));
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _Initdll(const char16_t* folder) {
    {
        std::lock_guard lock(calls_mutex);
        calls_file = Narrow(folder) + "calls.txt";
        std::ofstream file(calls_file, std::ios::app);
        for (const std::string& line : early_calls) file << line << '\n';
        early_calls.clear();
    }
    Record("_Initdll " + Narrow(folder));
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _GetVersionAndComment(char16_t** text, std::int32_t* version) {
    Record("_GetVersionAndComment");
    Out(text, u"recording");
    if (version) *version = 1;
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _LoadConfigFromStr(const char16_t* text) {
    Record("_LoadConfigFromStr " + Narrow(text));
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _PrapareTagsBeforeStartPolling() {
    Record("_PrapareTagsBeforeStartPolling");
    return 2;
}
TARVIK_PLG_EXPORT std::int32_t _GetNameTagByNumber(std::int32_t nom_t1, std::int32_t* data_type, char16_t** name_tag,
                                                   char16_t** name_dev, std::int32_t* nomer_dev) {
    Record("_GetNameTagByNumber " + std::to_string(nom_t1));
    Out(name_tag, nom_t1 == 0 ? u"T0" : u"T1");
    Out(name_dev, u"Dev");
    if (data_type) *data_type = kPlgTypeDouble;
    if (nomer_dev) *nomer_dev = 0;
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _RegisterCallbackNewValuePlg(TCallbackNewValuePlg callback) {
    Record(callback != nullptr ? "_RegisterCallbackNewValuePlg" : "_RegisterCallbackNewValuePlg nil");
    return callback != nullptr ? 0 : 1;
}
TARVIK_PLG_EXPORT std::int32_t _StartPolling(const char16_t* folder) {
    Record("_StartPolling " + Narrow(folder));
    return 7;
}
TARVIK_PLG_EXPORT std::int32_t _WorkTimer() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _GetValByNumber(std::int32_t nom_t, std::int32_t* ival, double* fval,
                                               std::int32_t* quality, double* timestamp, std::uint16_t*,
                                               std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                                               std::uint16_t*, std::uint16_t*) {
    *ival = nom_t + 1;
    *fval = 1.5 + nom_t;
    *quality = kPlgQualityGood;
    *timestamp = 0;  // no time stamp: the host supplies one
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _WriteToTag(std::int32_t nom_t, std::int32_t ival, double, std::int32_t) {
    Record("_WriteToTag " + std::to_string(nom_t) + " " + std::to_string(ival));
    return 0;
}
TARVIK_PLG_EXPORT std::int32_t _StartSaveLog(const char16_t*) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StopSaveLog() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _StopPolling() {
    Record("_StopPolling");
    return 0;
}

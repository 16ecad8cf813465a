// The device plug-in interface, shared by the hosts (server, configurator, plghost) and the
// plug-ins. A plug-in is a shared library with flat C exports bound by name. Every export returns
// a 32-bit integer (0: done); integers are 32-bit, date-times are doubles of days since
// 30.12.1899 (local time), texts are NUL-terminated UTF-16.
//
// Text in: a pointer to a NUL-terminated text owned by the caller, read during the call only.
// Text out: the caller allocates a buffer, keeps a pointer to it in a variable and passes the
// variable's address; the plug-in copies its text with the terminating NUL into that buffer.
// The buffer sizes are fixed here: kPlgTextOutUnits for every text out, except the two texts of
// _GetDeviceName, which the configurator's device lookup gives kPlgDeviceTextOutUnits. A plug-in
// never writes more than these (it cuts a longer text); a host never gives less.
//
// Numbers across the interface are 0-based (devices, tags). Quality: 192 good, 0 bad. A time
// stamp below kPlgMissingTimestamp counts as missing.
//
// Only this header is shared: it needs nothing but the C++ standard headers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define TARVIK_PLG_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TARVIK_PLG_EXPORT extern "C"
#endif

namespace tarvik::plg_api {

constexpr std::int32_t kPlgQualityGood = 192;
constexpr std::int32_t kPlgQualityBad = 0;

// Data type codes of a plug-in tag (OPC UA built-in type indexes).
constexpr std::int32_t kPlgTypeBoolean = 0;
constexpr std::int32_t kPlgTypeInt32 = 5;
constexpr std::int32_t kPlgTypeDouble = 10;
constexpr std::int32_t kPlgTypeString = 11;

// Sizes of the output text buffers in UTF-16 units, the terminating NUL included.
constexpr std::size_t kPlgTextOutUnits = 8u * 1024u * 1024u / sizeof(char16_t);  // 8 MiB
constexpr std::size_t kPlgDeviceTextOutUnits = 8192u / sizeof(char16_t);         // 8 KiB

// Time stamps before this (a date before 1910) are missing.
constexpr double kPlgMissingTimestamp = 4000.0;

// The new-value callback the host registers: tag number from 0, the value as integer and as
// double, quality, time stamp; then hour, minute, second, millisecond, year, month and day of
// the time stamp, each a 16-bit number widened to 32 bits. Called from the plug-in's threads,
// possibly from several at once.
using TCallbackNewValuePlg = void (*)(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality,
                                      double timestamp, std::uint32_t Hour, std::uint32_t Min,
                                      std::uint32_t Sec, std::uint32_t MSec, std::uint32_t Year,
                                      std::uint32_t Month, std::uint32_t Day);

// The exports, as the hosts declare them (TFunc_<export name without its underscore>).
extern "C" {
using TFunc_Initdll = std::int32_t (*)(const char16_t* folder);
using TFunc_LoadConfigFromStr = std::int32_t (*)(const char16_t* str_dll_conf);
using TFunc_SaveConfigToString = std::int32_t (*)(char16_t** str_dll_conf);
using TFunc_ChangeDev = std::int32_t (*)(std::int32_t nom_dev);
using TFunc_DeleteDev = std::int32_t (*)(std::int32_t nom_dev);
using TFunc_GetDevicesCount = std::int32_t (*)();
using TFunc_GetDeviceName = std::int32_t (*)(std::int32_t nom_dev, char16_t** dev_name1, char16_t** dev_port1);
using TFunc_AddDev = std::int32_t (*)();
using TFunc_GetTagsCountInDev = std::int32_t (*)(std::int32_t nom_dev);
using TFunc_GetTagProp = std::int32_t (*)(std::int32_t nom_dev, std::int32_t nom_tag, std::int32_t* data_type,
                                          char16_t** name_tag, std::int32_t* read_write1);
using TFunc_StartPolling = std::int32_t (*)(const char16_t* Log_path1);
using TFunc_StopPolling = std::int32_t (*)();
using TFunc_WorkTimer = std::int32_t (*)();
using TFunc_GetValByNumber = std::int32_t (*)(std::int32_t nom_t, std::int32_t* ival, double* fval,
                                              std::int32_t* quality, double* timestamp, std::uint16_t* Hour,
                                              std::uint16_t* Min, std::uint16_t* Sec, std::uint16_t* MSec,
                                              std::uint16_t* Year, std::uint16_t* Month, std::uint16_t* Day);
using TFunc_WriteToTag = std::int32_t (*)(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality);
using TFunc_GetTagsCountThrough = std::int32_t (*)();
using TFunc_GetNameTagByNumber = std::int32_t (*)(std::int32_t nom_t1, std::int32_t* data_type, char16_t** name_tag,
                                                  char16_t** name_dev, std::int32_t* nomer_dev);
using TFunc_PrapareTagsBeforeStartPolling = std::int32_t (*)();
using TFunc_CopyDev = std::int32_t (*)(std::int32_t nom_dev);
using TFunc_GetVersionAndComment = std::int32_t (*)(char16_t** dev_name1, std::int32_t* vers_inf);
using TFunc_StartSaveLog = std::int32_t (*)(const char16_t* folder);
using TFunc_StopSaveLog = std::int32_t (*)();
using TFunc_RegisterCallbackNewValuePlg = std::int32_t (*)(TCallbackNewValuePlg point_callback_func);
using TFunc_SetApplicationExeName = std::int32_t (*)(const char16_t* path);
}

// The export names, in the order the hosts bind them.
inline constexpr const char* kExportNames[] = {
    "_Initdll",          "_LoadConfigFromStr",  "_SaveConfigToString",     "_ChangeDev",
    "_DeleteDev",        "_GetDevicesCount",    "_GetDeviceName",          "_AddDev",
    "_GetTagsCountInDev", "_GetTagProp",        "_StartPolling",           "_StopPolling",
    "_WorkTimer",        "_GetValByNumber",     "_WriteToTag",             "_GetTagsCountThrough",
    "_GetNameTagByNumber", "_PrapareTagsBeforeStartPolling", "_CopyDev",   "_GetVersionAndComment",
    "_StartSaveLog",     "_StopSaveLog",        "_RegisterCallbackNewValuePlg",
};
// Bound by the hosts for the "anyplug" slot only (the IEC plug-ins do not export it).
inline constexpr const char* kExportSetApplicationExeName = "_SetApplicationExeName";

// Copies `text` (length units, no NUL needed) with a terminating NUL into the buffer that *out
// points to, which holds `capacity` units; a longer text is cut so that it fits (never half of a
// surrogate pair). Does nothing when out, *out or capacity is 0. The number of units written
// before the NUL.
inline std::size_t CopyTextOut(char16_t** out, const char16_t* text, std::size_t length, std::size_t capacity) {
    if (out == nullptr || *out == nullptr || capacity == 0) return 0;
    std::size_t n = length < capacity - 1 ? length : capacity - 1;
    if (n > 0 && n < length && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // no lone high half
    char16_t* buffer = *out;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = text[i];
    buffer[n] = u'\0';
    return n;
}

// The length of a text that a plug-in wrote into a buffer of `capacity` units: up to its NUL,
// never past the buffer.
inline std::size_t TextOutLength(const char16_t* buffer, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && buffer[n] != u'\0') ++n;
    return n;
}

}  // namespace tarvik::plg_api

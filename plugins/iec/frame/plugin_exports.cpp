// The exports of the IEC master plug-ins: each adds 1 to the device and tag numbers of the
// interface and calls the frame of the plug-in.
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/frame/frame.h"
#include "plugins/iec/frame/plugin_exports.h"

namespace {

using namespace tarvik;
using iec_master::TIecFrame;

TIecFrame& Frame() {
    return iec_master::IecPluginFrame();
}

iec_master::TIecPluginHooks& Hooks() {
    return iec_master::IecPluginHooks();
}

// A null pointer from the host becomes an empty string, so code behind this call works with a real
// string in every case.
std::string In(const char16_t* text) {
    return text == nullptr ? std::string() : rtl::Utf16ToUtf8(text);
}

// The length handed on is counted after the conversion, in UTF-16 units and not in UTF-8 bytes: a
// two-letter Cyrillic word counts as 2, not 4.
void Out(char16_t** out, const std::string& text, std::size_t capacity = plg_api::kPlgTextOutUnits) {
    const std::u16string wide = rtl::Utf8ToUtf16(text);
    plg_api::CopyTextOut(out, wide.data(), wide.size(), capacity);
}

// A null pointer is skipped, so the host may leave out an output it does not need. T is deduced
// from both arguments, so the value must have exactly the pointed-to type; this is why the date
// parts are cast to uint16_t before the call.
template <typename T>
void Put(T* to, T value) {
    if (to != nullptr) *to = value;
}

}  // namespace

// The hook runs after the frame's Init(), so a plug-in finds the frame already initialised when it
// learns the folder.
TARVIK_PLG_EXPORT std::int32_t _Initdll(const char16_t* folder) {
    Frame().Init();
    Hooks().Initialised(In(folder));
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetVersionAndComment(char16_t** dev_name1, std::int32_t* vers_inf) {
    Out(dev_name1, Frame().Variant().comment);
    Put(vers_inf, 100);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _LoadConfigFromStr(const char16_t* str_dll_conf) {
    Frame().LoadConfig(In(str_dll_conf));
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _SaveConfigToString(char16_t** str_dll_conf) {
    Out(str_dll_conf, Frame().SaveConfig());
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetDevicesCount() {
    return Frame().DevicesCount();
}

// Both texts go out whether or not the frame knows the station, because its result is not looked
// at.
TARVIK_PLG_EXPORT std::int32_t _GetDeviceName(std::int32_t nom_dev, char16_t** dev_name1, char16_t** dev_port1) {
    std::string name, address;
    Frame().DeviceName(nom_dev + 1, name, address);
    Out(dev_name1, name, plg_api::kPlgDeviceTextOutUnits);
    Out(dev_port1, address, plg_api::kPlgDeviceTextOutUnits);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetTagsCountInDev(std::int32_t nom_dev) {
    return Frame().TagsCountInDev(nom_dev + 1);
}

// For device 0 and tag 0 the frame is asked for station 1, tag 1. If it does not know the tag, the
// type and access cells of the host keep their old contents, while the name is written in either
// case.
TARVIK_PLG_EXPORT std::int32_t _GetTagProp(std::int32_t nom_dev, std::int32_t nom_tag, std::int32_t* data_type,
                                           char16_t** name_tag, std::int32_t* read_write1) {
    std::string name;
    std::int32_t type = 0, access = 0;
    if (Frame().TagProp(nom_dev + 1, nom_tag + 1, name, type, access)) {
        Put(data_type, type);
        Put(read_write1, access);
    }
    Out(name_tag, name);
    return 0;
}

// Stations are edited through the configuration text.
TARVIK_PLG_EXPORT std::int32_t _AddDev() { return 0; }
TARVIK_PLG_EXPORT std::int32_t _ChangeDev(std::int32_t) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _CopyDev(std::int32_t) { return 0; }
TARVIK_PLG_EXPORT std::int32_t _DeleteDev(std::int32_t) { return 0; }

// Gives back the number of tags over all stations. It has to run before the host walks the tags by
// their through number, since until then _GetTagsCountThrough counts the stations alone.
TARVIK_PLG_EXPORT std::int32_t _PrapareTagsBeforeStartPolling() {
    return Frame().BuildTagTable();
}

TARVIK_PLG_EXPORT std::int32_t _GetTagsCountThrough() {
    return Frame().TagsCountThrough();
}

// The number from the host is shifted by 1, but the station number going back is not: it is the
// frame's own, which counts from 1.
TARVIK_PLG_EXPORT std::int32_t _GetNameTagByNumber(std::int32_t nom_t1, std::int32_t* data_type, char16_t** name_tag,
                                                   char16_t** name_dev, std::int32_t* nomer_dev) {
    std::string name, device;
    std::int32_t type = 0, station = 0;
    if (Frame().NameTagByNumber(nom_t1 + 1, type, name, device, station)) {
        Put(data_type, type);
        Put(nomer_dev, station);
    }
    Out(name_tag, name);
    Out(name_dev, device);
    return 0;
}

// No number is shifted here because the frame calls the host with tag numbers from 0 by itself. A
// callback set before polling starts also sees the first values.
TARVIK_PLG_EXPORT std::int32_t _RegisterCallbackNewValuePlg(plg_api::TCallbackNewValuePlg point_callback_func) {
    Frame().callback = point_callback_func;
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StartPolling(const char16_t* Log_path1) {
    // The file name is joined to the path without a separator, so the host's path has to end with
    // one.
    Frame().SetBasePath(In(Log_path1) + "ree.exe");
    Frame().SetExchangeLog(false);
    Hooks().ExchangeLog(false);
    try {
        // If BeforeStart() throws, the frame does not start polling; AfterStart() runs only once
        // the frame's start has returned.
        Hooks().BeforeStart();
        Frame().StartPolling();
        Hooks().AfterStart();
    } catch (const std::exception&) {
        return -1;  // not started: the host sees the failure, the plug-in stays loaded
    }
    return 0;
}

// Unlike the start, this catches exceptions of every type. AfterStop() is reached only when the
// frame's stop has returned without throwing.
TARVIK_PLG_EXPORT std::int32_t _StopPolling() {
    try {
        Frame().SetBasePath("ree.exe");
        Frame().SetExchangeLog(false);
        Hooks().ExchangeLog(false);
        Frame().StopPolling();
        Hooks().AfterStop();
        return 0;
    } catch (...) {
        return -1;
    }
}

// The pause is spent on the host's thread, so a host that calls this in a loop is paced by it:
// with the default of 45 ms, at most about 22 ticks a second. The result is 2 as long as the frame
// is not initialised.
TARVIK_PLG_EXPORT std::int32_t _WorkTimer() {
    Frame().WorkTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(Hooks().TickPause()));
    return Frame().initialised ? 0 : 2;
}

TARVIK_PLG_EXPORT std::int32_t _GetValByNumber(std::int32_t nom_t, std::int32_t* ival, double* fval,
                                               std::int32_t* quality, double* timestamp, std::uint16_t* Hour,
                                               std::uint16_t* Min, std::uint16_t* Sec, std::uint16_t* MSec,
                                               std::uint16_t* Year, std::uint16_t* Month, std::uint16_t* Day) {
    double value = 0, time = 0;
    std::int32_t q = 0;
    if (Frame().ValByNumber(nom_t + 1, value, q, time)) {
        Put(ival, plg::RoundToInt32(value));
        Put(fval, value);
        Put(quality, q);
        Put(timestamp, time);
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    // The date parts are decoded from the host's own timestamp cell, so the cell has to be filled
    // before this call.
    rtl::DecodeDateTime(timestamp != nullptr ? *timestamp : 0, year, month, day, hour, minute, second, msec);
    Put(Hour, static_cast<std::uint16_t>(hour));
    Put(Min, static_cast<std::uint16_t>(minute));
    Put(Sec, static_cast<std::uint16_t>(second));
    Put(MSec, static_cast<std::uint16_t>(msec));
    Put(Year, static_cast<std::uint16_t>(year));
    Put(Month, static_cast<std::uint16_t>(month));
    Put(Day, static_cast<std::uint16_t>(day));
    return 0;
}

// Only the integer value takes part in a write; the floating value and the quality are accepted
// for the sake of the interface.
TARVIK_PLG_EXPORT std::int32_t _WriteToTag(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality) {
    (void)fval, (void)quality;
    Frame().WriteToTag(nom_t + 1, ival);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StartSaveLog(const char16_t* folder) {
    // The path is set before the log is switched on, so the first entry already goes to the new
    // folder.
    Frame().SetBasePath(In(folder) + "ret.exe");
    Frame().SetExchangeLog(true);
    Hooks().ExchangeLog(true);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StopSaveLog() {
    Frame().SetExchangeLog(false);
    Hooks().ExchangeLog(false);
    return 0;
}

// The exports of the general plug-in. Built twice: plg_anyplug (TARVIK_PLG_DIALOGS=1, the build
// whose editing exports act on devices) and anyplug2 (0: the editing exports return 0 and do
// nothing).
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/frame/frame.h"
#include "plg/web/anyplug_pages.h"

#ifndef TARVIK_PLG_DIALOGS
#define TARVIK_PLG_DIALOGS 1
#endif

namespace {

using namespace tarvik;
using plg::PlgModule;
using plg_api::kPlgDeviceTextOutUnits;
using plg_api::kPlgTextOutUnits;

constexpr const char* kNotInitialised = "Dll не инициализирована!";

std::string In(const char16_t* text) {
    return text == nullptr ? std::string() : rtl::Utf16ToUtf8(text);
}

void Out(char16_t** out, const std::string& text, std::size_t capacity = kPlgTextOutUnits) {
    const std::u16string wide = rtl::Utf8ToUtf16(text);
    plg_api::CopyTextOut(out, wide.data(), wide.size(), capacity);
}

// Decodes a time stamp into the seven words of the interface (each pointer may be null).
void DecodeWords(double timestamp, std::uint16_t* Hour, std::uint16_t* Min, std::uint16_t* Sec, std::uint16_t* MSec,
                 std::uint16_t* Year, std::uint16_t* Month, std::uint16_t* Day) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(timestamp, year, month, day, hour, minute, second, msec);
    const auto put = [](std::uint16_t* to, int value) {
        if (to != nullptr) *to = static_cast<std::uint16_t>(value);
    };
    put(Hour, hour);
    put(Min, minute);
    put(Sec, second);
    put(MSec, msec);
    put(Year, year);
    put(Month, month);
    put(Day, day);
}

}  // namespace

TARVIK_PLG_EXPORT std::int32_t _SetApplicationExeName(const char16_t* path) {
    PlgModule().SetBasePath(In(path));
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _Initdll(const char16_t* folder) {
    plg::TPlgModule& m = PlgModule();
    const std::string text = In(folder);
    m.SetHostFolder(text);
    m.SetBasePath(text + "rrrr.exe");
    m.ResetDocument();
    m.ReadHostSettings();
    m.initialised = true;
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetVersionAndComment(char16_t** dev_name1, std::int32_t* vers_inf) {
    Out(dev_name1, plg::kPlgComment);
    if (vers_inf != nullptr) *vers_inf = plg::kPlgVersion;
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _LoadConfigFromStr(const char16_t* str_dll_conf) {
    if (PlgModule().initialised) PlgModule().LoadConfigFromJson(In(str_dll_conf));
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _SaveConfigToString(char16_t** str_dll_conf) {
    Out(str_dll_conf, PlgModule().initialised ? PlgModule().SaveConfigToJson() : std::string());
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetDevicesCount() {
    return PlgModule().initialised ? PlgModule().DevicesCount() : 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetDeviceName(std::int32_t nom_dev, char16_t** dev_name1, char16_t** dev_port1) {
    std::string name;
    std::string port;
    if (PlgModule().initialised) {
        if (const auto device = PlgModule().Device(nom_dev)) {
            name = plg::DeviceParam(*device, "Name_dev");
            if (plg::DeviceParam(*device, "Over_tcp") == "True")
                port = plg::DeviceParam(*device, "IP_address") + ":" + plg::DeviceParam(*device, "tcp_port");
            else if (const std::string com = plg::DeviceParam(*device, "Com_port"); !com.empty())
                port = "\\\\.\\" + com;
        }
    }
    Out(dev_name1, name, kPlgDeviceTextOutUnits);
    Out(dev_port1, port, kPlgDeviceTextOutUnits);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetTagsCountInDev(std::int32_t nom_dev) {
    plg::TPlgModule& m = PlgModule();
    if (!m.initialised || nom_dev < 0 || nom_dev >= m.DevicesCount()) return 0;
    m.BuildTagTable();
    plg::TAll_groups_OPC_UA group;
    return m.GroupAt(nom_dev, group) ? group.Tags_count : 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetTagProp(std::int32_t nom_dev, std::int32_t nom_tag, std::int32_t* data_type,
                                           char16_t** name_tag, std::int32_t* read_write1) {
    plg::TPlgModule& m = PlgModule();
    plg::TAll_tags_of_opc tag;
    const std::int32_t k = m.initialised && nom_dev >= 0 && nom_tag >= 0
                               ? m.FindTagOfDevice(static_cast<std::uint64_t>(nom_dev), static_cast<std::uint64_t>(nom_tag))
                               : 0;
    if (k > 0 && m.TagAt(k, tag)) {
        Out(name_tag, tag.Name_param);
        if (data_type != nullptr) *data_type = static_cast<std::int32_t>(tag.vtDataType_OPC_UA);
        if (read_write1 != nullptr) *read_write1 = tag.read_write2;
    } else {
        Out(name_tag, "");
    }
    return 0;
}

// The editing exports: the dialogs run in the configurator's window thread, one call at a time.
TARVIK_PLG_EXPORT std::int32_t _AddDev() {
    if (!TARVIK_PLG_DIALOGS) return 0;
    const plg::TPlgDeviceDialogs& d = plg::DeviceDialogs();
    if (!PlgModule().initialised) {
        if (d.inform) d.inform(kNotInitialised);
    } else if (d.add) {
        d.add();
    }
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _ChangeDev(std::int32_t nom_dev) {
    if (!TARVIK_PLG_DIALOGS) return 0;
    const plg::TPlgDeviceDialogs& d = plg::DeviceDialogs();
    if (!PlgModule().initialised) {
        if (d.inform) d.inform(kNotInitialised);
    } else if (d.change && nom_dev >= 0 && nom_dev < PlgModule().DevicesCount()) {
        d.change(nom_dev);
    }
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _CopyDev(std::int32_t nom_dev) {
    if (TARVIK_PLG_DIALOGS && PlgModule().initialised) PlgModule().CopyDevice(nom_dev);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _DeleteDev(std::int32_t nom_dev) {
    if (!TARVIK_PLG_DIALOGS) return 0;
    if (!PlgModule().initialised) {
        if (const plg::TPlgDeviceDialogs& d = plg::DeviceDialogs(); d.inform) d.inform(kNotInitialised);
    } else if (nom_dev >= 0) {
        PlgModule().DeleteDevice(nom_dev);
    }
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _PrapareTagsBeforeStartPolling() {
    return PlgModule().initialised ? PlgModule().BuildTagTable() : 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetTagsCountThrough() {
    return PlgModule().TagCount();
}

TARVIK_PLG_EXPORT std::int32_t _GetNameTagByNumber(std::int32_t nom_t1, std::int32_t* data_type, char16_t** name_tag,
                                                   char16_t** name_dev, std::int32_t* nomer_dev) {
    plg::TPlgModule& m = PlgModule();
    plg::TAll_tags_of_opc tag;
    if (nom_t1 >= 0 && m.TagAt(nom_t1 + 1, tag)) {
        plg::TAll_groups_OPC_UA group;
        m.GroupAt(static_cast<std::int32_t>(tag.nomer_dev), group);
        if (data_type != nullptr) *data_type = static_cast<std::int32_t>(tag.vtDataType_OPC_UA);
        if (nomer_dev != nullptr) *nomer_dev = static_cast<std::int32_t>(tag.nomer_dev);
        Out(name_tag, tag.Name_param);
        Out(name_dev, group.Name);
    } else {
        Out(name_tag, "");
        Out(name_dev, "");
    }
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _RegisterCallbackNewValuePlg(plg_api::TCallbackNewValuePlg point_callback_func) {
    if (point_callback_func == nullptr) return 1;
    PlgModule().callback = point_callback_func;
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StartPolling(const char16_t* Log_path1) {
    plg::TPlgModule& m = PlgModule();
    m.SetBasePath(In(Log_path1) + "ree.exe");
    m.exchange_log = false;
    if (m.initialised && !m.polling) {
        m.StartAllDrivers(true);
        plg::StartWebServer();
        m.polling = true;
    }
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StopPolling() {
    try {
        plg::TPlgModule& m = PlgModule();
        m.SetBasePath("ree.exe");
        m.exchange_log = false;
        if (m.initialised && m.polling) {
            plg::StopWebServer();
            m.StopAllDrivers();
            m.polling = false;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

TARVIK_PLG_EXPORT std::int32_t _WorkTimer() {
    // The host's tick: the drivers run in their own threads; this only sets the host's pace.
    if (PlgModule().initialised) std::this_thread::sleep_for(std::chrono::milliseconds(99));
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _GetValByNumber(std::int32_t nom_t, std::int32_t* ival, double* fval,
                                               std::int32_t* quality, double* timestamp, std::uint16_t* Hour,
                                               std::uint16_t* Min, std::uint16_t* Sec, std::uint16_t* MSec,
                                               std::uint16_t* Year, std::uint16_t* Month, std::uint16_t* Day) {
    plg::TPlgModule& m = PlgModule();
    plg::TAll_tags_of_opc tag;
    if (m.polling && nom_t >= 0 && m.TagAt(nom_t + 1, tag)) {
        if (quality != nullptr)
            *quality = tag.quality == plg::kQualityWordGood ? plg_api::kPlgQualityGood : plg_api::kPlgQualityBad;
        if (ival != nullptr) *ival = plg::RoundToInt32(tag.val);
        if (fval != nullptr) *fval = tag.val;
        if (timestamp != nullptr) *timestamp = tag.Timestamp;
    }
    DecodeWords(timestamp != nullptr ? *timestamp : 0, Hour, Min, Sec, MSec, Year, Month, Day);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _WriteToTag(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality) {
    (void)quality;
    if (PlgModule().polling && nom_t >= 0) PlgModule().DispatchTagWrite(nom_t + 1, ival, ival == 1, fval);
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StartSaveLog(const char16_t* folder) {
    PlgModule().SetBasePath(In(folder) + "ret.exe");
    PlgModule().exchange_log = true;
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _StopSaveLog() {
    PlgModule().exchange_log = false;
    return 0;
}

// Exports for tests, bound by neither host.
TARVIK_PLG_EXPORT std::int32_t EditOPCConnection() {
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _showform1(std::int32_t unused, char16_t** text) {
    (void)unused;
    Out(text, "");
    return 0;
}

TARVIK_PLG_EXPORT std::int32_t _String3(const char16_t* text, char16_t** out) {
    const std::u16string input = text == nullptr ? std::u16string() : std::u16string(text);
    Out(out, "String3: " + rtl::Utf16ToUtf8(input));
    return static_cast<std::int32_t>(input.size());
}

TARVIK_PLG_EXPORT std::int32_t RegisterCallback(std::int32_t (*procedure)(std::int32_t), std::int32_t x) {
    // No message box: a plug-in of a service shows nothing; the call is what the tests look at.
    if (procedure == nullptr) return 0;
    const std::int32_t result = procedure(x);
    return TARVIK_PLG_DIALOGS ? 0 : result;
}

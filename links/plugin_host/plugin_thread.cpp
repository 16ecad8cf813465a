// The slot threads, the callbacks of the five slots and the command writes.
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <thread>
#include <utility>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "core/values/source_path.h"
#include "links/plugin_host/plugin_host.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links {
namespace {

constexpr int kPassPauseMs = 2;
constexpr int kStartPauseMs = 500;
constexpr int kErrorPauseMs = 5000;
constexpr int kCallbackErrorPauseMs = 2000;
constexpr int kChangeCheckLastSecond = 2;  // the change check runs in seconds 0..2 of a minute
constexpr std::int32_t kWatchDogWrap = 2147483646;
constexpr double kChangeEpsilon = 0.001;

std::string LogName(std::int32_t n) {
    return "plg_" + rtl::IntToStr(n) + ".txt";
}

std::string Dated(const std::string& text) {
    return rtl::DateTimeToStr(rtl::Now()) + " " + text;
}

// "<tag name> fval=<fval> ival=<ival> <time stamp>" of the exchange log.
std::string ValueLine(const std::string& name, double fval, std::int32_t ival, double timestamp) {
    return Dated(name + " fval=" + rtl::FloatToStr(fval) + " ival=" + rtl::IntToStr(ival) + " " +
                 rtl::DateTimeToStr(timestamp));
}

std::string TagName(std::int32_t k) {
    const core::Tx2* tag = core::Store().TagAt(k);
    return tag ? tag->perem.Get() : std::string();
}

// One value read with _GetValByNumber.
struct TReadValue {
    std::int32_t ival = 0;
    double fval = 0;
    std::int32_t quality = 0;
    double timestamp = 0;
};

TReadValue ReadValue(const TDll_plugins& s, std::int32_t i) {
    TReadValue v;
    std::uint16_t words[7] = {};
    s.entries.Func_GetValByNumber(i, &v.ival, &v.fval, &v.quality, &v.timestamp, &words[0], &words[1],
                                  &words[2], &words[3], &words[4], &words[5], &words[6]);
    return v;
}

// A read value into bound tag k: the text by the tag's data type and 192 when the plug-in's
// quality is not 0, else "??" and 0.
void StoreReadValue(std::int32_t k, const TReadValue& v, double timestamp) {
    core::Tx2* tag = core::Store().TagAt(k);
    if (tag == nullptr) return;
    const bool good = v.quality != 0;
    const std::string text = good ? PluginValueText(tag->plg_type_tag, v.ival, v.fval) : "??";
    core::SetNewValueToPeremNomer(tag->perem.Get(), k, text, v.fval, 0,
                                  good ? core::kQualityGood : core::kQualityBad, timestamp, timestamp);
}

template <std::int32_t N>
void plg_CallbackNewValue(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality,
                          double timestamp, std::uint32_t Hour, std::uint32_t Min, std::uint32_t Sec,
                          std::uint32_t MSec, std::uint32_t Year, std::uint32_t Month, std::uint32_t Day) {
    plg_CallbackNewValuefromDll_all(N, nom_t, ival, fval, quality, timestamp, Hour, Min, Sec, MSec, Year,
                                    Month, Day);
}

}  // namespace

std::string PluginValueText(std::int32_t dataType, std::int32_t ival, double fval) {
    switch (dataType) {
        case plg_api::kPlgTypeBoolean:
        case plg_api::kPlgTypeInt32:
            return rtl::IntToStr(ival);
        case plg_api::kPlgTypeDouble:
            return rtl::FloatToStr(fval);
        default:
            return "??";
    }
}

plg_api::TCallbackNewValuePlg PluginCallback(std::int32_t n) {
    switch (n) {
        case 1:
            return &plg_CallbackNewValue<1>;
        case 2:
            return &plg_CallbackNewValue<2>;
        case 3:
            return &plg_CallbackNewValue<3>;
        case 4:
            return &plg_CallbackNewValue<4>;
        case 5:
            return &plg_CallbackNewValue<5>;
        default:
            return nullptr;
    }
}

std::int32_t plg_CallbackNewValuefromDll_all(std::int32_t slot, std::int32_t nom_t, std::int32_t ival,
                                             double fval, std::int32_t quality, double timestamp,
                                             std::uint32_t Hour, std::uint32_t Min, std::uint32_t Sec,
                                             std::uint32_t MSec, std::uint32_t Year, std::uint32_t Month,
                                             std::uint32_t Day) {
    if (core::Stopping) return 0;
    if (slot < 1 || slot > kPluginSlots) return 0;
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(slot)];
    std::int32_t k = 0;
    std::string name;
    try {
        // A number outside the plug-in's table (or before its tags are bound) has no element.
        const std::int32_t count = s.tags_ready.load(std::memory_order_acquire) ? s.TagsCount.load() : -1;
        if (nom_t < 0 || nom_t >= count) {
            if (!s.refusal_logged.exchange(true) || s.save_plg_start)
                LogToFilePlg(Dated("Отклонено значение плагина: номер тега nom_t=" + rtl::IntToStr(nom_t) +
                                   " вне таблицы (тегов " + rtl::IntToStr(count < 0 ? 0 : count) + ")"),
                             LogName(slot));
            return 0;
        }
        k = s.Dll_tags_in_plg[static_cast<std::size_t>(nom_t)].Nom_tx;
        if (k > 0) {
            core::Tx2* tag = core::Store().TagAt(k);
            if (tag != nullptr) {
                name = tag->perem.Get();
                const std::string text = quality != 0 ? PluginValueText(tag->plg_type_tag, ival, fval) : "??";
                core::SetNewValueToPeremNomer(name, k, text, fval, 0, quality, timestamp, timestamp);
            }
        }
        if (s.save_plg_start) LogToFilePlg(ValueLine(name, fval, ival, timestamp), LogName(slot));
    } catch (...) {
        const core::Tx2* tag = core::Store().TagAt(k);
        LogToFilePlg(Dated("Error in plg_CallbackNewValuefromDll_all nom_t=" + rtl::IntToStr(nom_t) +
                           " fval=" + rtl::FloatToStr(fval) + " quality=" + rtl::IntToStr(quality) +
                           " Nom_tx_t=" + rtl::IntToStr(k) + " " +
                           rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", timestamp) + " " +
                           rtl::IntToStr(Hour) + ":" + rtl::IntToStr(Min) + ":" + rtl::IntToStr(Sec) + "." +
                           rtl::IntToStr(MSec) + " " + rtl::IntToStr(Year) + "." + rtl::IntToStr(Month) +
                           "." + rtl::IntToStr(Day) + " --- timestamp_float=" + rtl::FloatToStr(timestamp) +
                           " step_1=" + rtl::IntToStr(tag ? tag->Step_izm.load() : 0) + " name=" + name +
                           " " + core::CurrentExceptionMessage()),
                     LogName(slot));
        std::this_thread::sleep_for(std::chrono::milliseconds(kCallbackErrorPauseMs));
    }
    return 0;
}

void PluginWriteToTag(std::int32_t n, std::int32_t nom_t, std::int32_t ival, double fval,
                      std::int32_t quality) {
    if (n < 1 || n > kPluginSlots || nom_t < 0) return;
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(n)];
    if (!s.is_init || !s.tags_ready.load(std::memory_order_acquire) || nom_t >= s.TagsCount) return;
    s.entries.Func_WriteToTag(nom_t, ival, fval, quality);
}

TPlugin_Thread::~TPlugin_Thread() {
    Terminate();
    WaitFor();
}

void TPlugin_Thread::Execute() {
    if (nom_plg_th <= 0 || nom_plg_th > kPluginSlots) return;
    if (!Sleep(kStartPauseMs)) return;
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(nom_plg_th)];
    s.WatchDog = 0;
    try {
        PrepareTags();
    } catch (...) {
        LogToFilePlg(Dated("Error in PrepareTags " + core::CurrentExceptionMessage()), LogName(nom_plg_th));
        return;
    }
    FirstRead();

    rtl::TDateTime lastChange = rtl::Now();
    bool changed = true;
    int checkedMinute = 0;
    while (!Terminated()) {
        try {
            Pass(lastChange, changed, checkedMinute);
            Sleep(kPassPauseMs);
        } catch (...) {
            LogToFilePlg(Dated("Error in Plugin_Thread.Execute " + core::CurrentExceptionMessage()),
                         LogName(nom_plg_th));
            Sleep(kErrorPauseMs);
        }
    }
}

void TPlugin_Thread::PrepareTags() {
    const std::int32_t n = nom_plg_th;
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(n)];
    core::TStore& store = core::Store();

    s.tags_ready = false;
    std::int32_t count = s.entries.Func_PrapareTagsBeforeStartPolling();
    if (count < 0) count = 0;
    s.Dll_tags_in_plg.assign(static_cast<std::size_t>(count) + 1, TDll_tags_in_plg{});
    s.TagsCount = count;

    // The first server tag of the slot's kind for each (device, tag name).
    std::map<std::pair<std::string, std::string>, std::int32_t> byName;
    for (std::int32_t k = 1; k <= store.Total; ++k) {
        const core::Tx2& tag = store.Tags[k];
        if (tag.slot == kPluginSlotKindBase + n)
            byName.emplace(std::make_pair(tag.AppName, tag.TopicName), k);
    }
    TTextOut tagName;
    TTextOut devName;
    for (std::int32_t i = 0; i < count; ++i) {
        tagName.Clear();
        devName.Clear();
        std::int32_t dataType = -1;
        std::int32_t devNumber = 0;
        s.entries.Func_GetNameTagByNumber(i, &dataType, tagName.Arg(), devName.Arg(), &devNumber);
        const auto found = byName.find({devName.Text(), tagName.Text()});
        if (found == byName.end()) continue;
        const std::int32_t k = found->second;
        s.Dll_tags_in_plg[static_cast<std::size_t>(i)].Nom_tx = k;
        core::Tx2& tag = store.Tags[k];
        tag.plg_is_use = true;
        tag.plg_nomer_plugin = n;
        tag.plg_nomer_tag_in_plugin = i;
        tag.plg_type_tag = dataType;
    }
    s.tags_ready.store(true, std::memory_order_release);

    s.entries.Func_RegisterCallbackNewValuePlg(PluginCallback(n));
    const std::int32_t r = s.entries.Func_StartPolling(TTextIn(PluginHostFolder()).Arg());
    if (r > 0) LogToFilePlg("Ошибка " + rtl::IntToStr(r), "plg" + rtl::IntToStr(n) + ".txt");
}

void TPlugin_Thread::FirstRead() {
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(nom_plg_th)];
    try {
        s.entries.Func_WorkTimer();
        const std::int32_t count = s.TagsCount;
        for (std::int32_t i = 0; i < count; ++i) {
            const TReadValue v = ReadValue(s, i);
            const std::int32_t k = s.Dll_tags_in_plg[static_cast<std::size_t>(i)].Nom_tx;
            if (k <= 0) continue;
            double timestamp = v.timestamp;
            if (timestamp < plg_api::kPlgMissingTimestamp) {
                const double source = core::Store().Tags[k].GetValue().Source_timestamp1;
                timestamp = source >= plg_api::kPlgMissingTimestamp ? source : rtl::Now();
            }
            StoreReadValue(k, v, timestamp);
        }
    } catch (...) {
    }
}

void TPlugin_Thread::ReadAllValues() {
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(nom_plg_th)];
    const std::int32_t count = s.TagsCount;
    for (std::int32_t i = 0; i < count; ++i) {
        const TReadValue v = ReadValue(s, i);
        const std::int32_t k = s.Dll_tags_in_plg[static_cast<std::size_t>(i)].Nom_tx;
        if (k <= 0) continue;
        StoreReadValue(k, v, v.timestamp);
        LogToFilePlg(ValueLine(TagName(k), v.fval, v.ival, v.timestamp), LogName(nom_plg_th));
    }
}

bool TPlugin_Thread::CheckChanges() {
    TDll_plugins& s = PluginSlots().Dll_plugins[static_cast<std::size_t>(nom_plg_th)];
    const std::int32_t count = s.TagsCount;
    for (std::int32_t i = 0; i < count; ++i) {
        TDll_tags_in_plg& e = s.Dll_tags_in_plg[static_cast<std::size_t>(i)];
        if (e.Nom_tx <= 0) continue;
        const double v = core::Store().Tags[e.Nom_tx].GetValue().AsFloat;
        const bool differs = std::fabs(v - e.Last_value) > kChangeEpsilon;
        e.Last_value = v;
        if (differs) return true;
    }
    return false;
}

void TPlugin_Thread::Pass(rtl::TDateTime& lastChange, bool& changed, int& checkedMinute) {
    const std::int32_t n = nom_plg_th;
    TPluginSlots& slots = PluginSlots();
    TDll_plugins& s = slots.Dll_plugins[static_cast<std::size_t>(n)];

    rtl::TDateTime now = rtl::Now();
    if (s.save_plg_start && now - s.Last_time_log > rtl::kOneMinute) {
        s.Last_time_log = now;
        LogToFilePlg(Dated("периодический лог"), LogName(n));
    }
    if (s.Manual_read) {
        ReadAllValues();
        s.Manual_read = false;
    }
    s.entries.Func_WorkTimer();
    if (slots.hang_test) return;

    now = rtl::Now();
    int hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeTime(now, hour, minute, second, msec);
    if (second <= kChangeCheckLastSecond && minute != checkedMinute) {
        changed = CheckChanges();
        checkedMinute = minute;
    }
    if (changed) {
        s.WatchDog.fetch_add(1);
        lastChange = now;
    }
    if (now - lastChange > 2 * rtl::kOneMinute) {
        if (s.save_plg_start)
            LogToFilePlg(Dated("Давно не было изменений плагин " + rtl::IntToStr(n)), LogName(n));
        lastChange = now;
    }
    if (s.WatchDog >= kWatchDogWrap) s.WatchDog = 0;
}

}  // namespace tarvik::links

#include "links/plugin_host/plugin_host.h"

#include <exception>
#include <string_view>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links {
namespace {

constexpr const char* kSlotKeys[kPluginSlots + 1] = {"", "iec104", "mercury", "ded4", "anyplug", "iec101"};

bool ValidSlot(std::int32_t n) {
    return n >= 1 && n <= kPluginSlots;
}

std::string HostExecutable() {
    return core::Exe_name.empty() ? PluginHostFolder() + "tarviksrv" : core::Exe_name;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

std::string PluginHostFolder() {
    std::string folder = core::Exe_dir.empty() ? plat::HomeDir().string() : core::Exe_dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/";
}

void TDll_plugins::Reset() {
    is_init = false;
    in_use = false;
    save_plg_start = false;
    Manual_read = false;
    Last_time_log = 0;
    Name.clear();
    comment.clear();
    conf_str.clear();
    TagsCount = 0;
    WatchDog = 0;
    tags_ready = false;
    refusal_logged = false;
    Dll_tags_in_plg.clear();
    entries = {};
    DLL_Handle.reset();
}

TPluginSlots& PluginSlots() {
    static TPluginSlots slots;
    return slots;
}

std::string PluginKey(std::int32_t n) {
    return ValidSlot(n) ? kSlotKeys[n] : "";
}

void LogToFilePlg(const std::string& text, const std::string& fileName) {
    try {
        plat::AppendLogLine(fileName, text);
    } catch (...) {
    }
}

void LogToFilePlgTime(const std::string& text, const std::string& fileName) {
    try {
        plat::LogToFile(text, fileName);
    } catch (...) {
    }
}

std::int32_t StartPlugins() {
    core::TStore& store = core::Store();
    TPluginSlots& slots = PluginSlots();
    for (std::int32_t i = 1; i <= store.Total; ++i) {
        core::Tx2& tag = store.Tags[i];
        tag.plg_is_use = false;
        tag.plg_nomer_plugin = 0;
        tag.plg_nomer_tag_in_plugin = -1;
        tag.plg_type_tag = -1;
    }
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        slots.Dll_plugins[n].in_use = false;
        slots.Dll_plugins[n].save_plg_start = false;
    }
    for (std::int32_t i = 1; i <= store.Total; ++i) {
        const std::int32_t kind = store.Tags[i].slot;
        if (kind > kPluginSlotKindBase && kind <= kPluginSlotKindBase + kPluginSlots)
            slots.Dll_plugins[kind - kPluginSlotKindBase].in_use = true;
    }
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        TDll_plugins& s = slots.Dll_plugins[n];
        if (!s.in_use) continue;
        // A slot is loaded once per run; a second start finds it loaded.
        if (s.DLL_Handle == nullptr) LoadPlugin(n);
        s.Manual_read = false;
    }
    for (std::int32_t n = 1; n <= kPluginSlots; ++n)
        if (slots.Dll_plugins[n].is_init) StartPluginThread(n);
    return 0;
}

std::int32_t LoadPlugin(std::int32_t n) {
    if (!ValidSlot(n)) return -1;
    TDll_plugins& s = PluginSlots().Dll_plugins[n];
    s.Name = kSlotKeys[n];
    const auto path = plat::HomeDir() / "plg" / ("plg_" + s.Name + ".so");
    auto library = std::make_unique<plat::TDynLib>();
    if (!library->Load(path)) {
        s.is_init = false;
        s.in_use = false;
        LogToFilePlgTime("Плагин " + s.Name + " не загружен: " + library->LastError(), "log_service.txt");
        return -1;
    }
    s.DLL_Handle = std::move(library);
    const bool withExeName = n == kAnyplugSlot;
    try {
        BindPluginExports(*s.DLL_Handle, s.entries, withExeName);
        const std::vector<std::string> missing = MissingServerExports(s.entries, withExeName);
        if (!missing.empty()) {
            s.is_init = false;
            LogToFilePlgTime("Плагин " + s.Name + " не инициализирован: в " + path.string() +
                                 " нет функций " + JoinNames(missing),
                             "log_service.txt");
            return -1;
        }
        if (withExeName) s.entries.Func_SetApplicationExeName(TTextIn(HostExecutable()).Arg());
        s.is_init = true;
    } catch (...) {
        s.is_init = false;
        LogToFilePlgTime("Плагин " + s.Name + " не инициализирован: " + core::CurrentExceptionMessage(),
                         "log_service.txt");
        return -1;
    }

    s.conf_str = core::ProjectSettings().Plugin_conf_str[static_cast<std::size_t>(n)];
    TTextOut comment;
    const std::int32_t result = s.entries.Func_Initdll(TTextIn(PluginHostFolder()).Arg());
    std::int32_t version = 0;
    s.entries.Func_GetVersionAndComment(comment.Arg(), &version);
    s.comment = comment.Text();
    if (!s.conf_str.empty()) s.entries.Func_LoadConfigFromStr(TTextIn(s.conf_str).Arg());
    return result;
}

void StartPluginThread(std::int32_t n) {
    if (!ValidSlot(n)) return;
    TPluginSlots& slots = PluginSlots();
    int step = 1;
    try {
        auto thread = std::make_unique<TPlugin_Thread>(n);
        step = 2;
        slots.Threads[n].reset();  // a thread of an earlier start has been joined
        step = 3;
        plat::TThread& started = *thread;
        slots.Threads[n] = std::move(thread);
        step = 4;
        started.Start();
        step = 6;
    } catch (...) {
        LogToFilePlgTime("step_p=" + rtl::IntToStr(step) + " " + core::CurrentExceptionMessage(),
                         "plg_" + rtl::IntToStr(n) + ".txt");
    }
}

void StopPluginThreads() {
    TPluginSlots& slots = PluginSlots();
    bool wasInit[kPluginSlots + 1] = {};
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        if (!slots.Dll_plugins[n].is_init) continue;
        wasInit[n] = true;
        slots.Dll_plugins[n].is_init = false;
        if (slots.Threads[n]) slots.Threads[n]->Terminate();
    }
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        if (!slots.Threads[n]) continue;
        slots.Threads[n]->Terminate();
        slots.Threads[n]->WaitFor();
        slots.Threads[n].reset();
    }
    // The plug-ins stop polling too: their own threads end before the server goes on.
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        TDll_plugins& s = slots.Dll_plugins[n];
        if (!wasInit[n] || !s.DLL_Handle || s.entries.Func_StopPolling == nullptr) continue;
        try {
            s.entries.Func_StopPolling();
        } catch (...) {
        }
    }
}

void ReleasePlugins() {
    StopPluginThreads();
    TPluginSlots& slots = PluginSlots();
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        TDll_plugins& s = slots.Dll_plugins[n];
        if (s.DLL_Handle && s.entries.Func_StopPolling) s.entries.Func_StopPolling();
        s.Reset();
    }
    slots.hang_test = false;
}

void SetPluginNames() {
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) PluginSlots().Dll_plugins[n].Name = kSlotKeys[n];
}

bool IsPluginName(const std::string& name) {
    for (std::int32_t n = 1; n <= kPluginSlots; ++n)
        if (name == kSlotKeys[n]) return true;
    return false;
}

std::int32_t GetPluginNumberByName(const std::string& name) {
    for (std::int32_t n = 1; n <= kPluginSlots; ++n)
        if (PluginSlots().Dll_plugins[n].Name == name) return n;
    return 0;
}

std::string GetPluginConfig(std::int32_t n) {
    if (!ValidSlot(n)) return "";
    TDll_plugins& s = PluginSlots().Dll_plugins[n];
    if (!s.is_init) return "";
    // A plug-in that cannot give its text back keeps the one it was given.
    if (s.entries.Func_SaveConfigToString == nullptr) return s.conf_str;
    TTextOut text;
    s.entries.Func_SaveConfigToString(text.Arg());
    return text.Text();
}

namespace {

// Name and address of every device of slot n, through _GetDeviceName with 8 KiB texts; nothing
// when the slot has no library (or, with `initialised`, is not initialised).
template <class Fn>
void ForEachPluginDevice(std::int32_t n, bool initialised, Fn&& fn) {
    if (!ValidSlot(n)) return;
    TDll_plugins& s = PluginSlots().Dll_plugins[n];
    if (!s.DLL_Handle || (initialised && !s.is_init) || s.entries.Func_GetDevicesCount == nullptr ||
        s.entries.Func_GetDeviceName == nullptr)
        return;
    const std::int32_t count = s.entries.Func_GetDevicesCount();
    TTextOut name(plg_api::kPlgDeviceTextOutUnits);
    TTextOut address(plg_api::kPlgDeviceTextOutUnits);
    for (std::int32_t i = 0; i < count; ++i) {
        name.Clear();
        address.Clear();
        s.entries.Func_GetDeviceName(i, name.Arg(), address.Arg());
        if (!fn(i, name.Text(), address.Text())) return;
    }
}

}  // namespace

std::int32_t FindPluginDevice(std::int32_t n, const std::string& deviceName) {
    std::int32_t found = -1;
    ForEachPluginDevice(n, false, [&](std::int32_t i, const std::string& name, const std::string&) {
        if (name == deviceName) found = i;
        return found < 0;
    });
    return found;
}

std::vector<std::string> PluginDeviceNames(std::int32_t n) {
    std::vector<std::string> names;
    ForEachPluginDevice(n, false, [&](std::int32_t, const std::string& name, const std::string&) {
        names.push_back(name);
        return true;
    });
    return names;
}

std::vector<std::string> PluginTagNames(std::int32_t n, const std::string& deviceName) {
    std::vector<std::string> names;
    const std::int32_t device = FindPluginDevice(n, deviceName);
    if (device < 0) return names;
    TDll_plugins& s = PluginSlots().Dll_plugins[n];
    if (s.entries.Func_GetTagsCountInDev == nullptr || s.entries.Func_GetTagProp == nullptr) return names;
    const std::int32_t count = s.entries.Func_GetTagsCountInDev(device);
    TTextOut name;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t dataType = 0;
        std::int32_t readWrite = 0;
        name.Clear();
        s.entries.Func_GetTagProp(device, i, &dataType, name.Arg(), &readWrite);
        names.push_back(name.Text());
    }
    return names;
}

std::vector<std::string> PluginDeviceLines(std::int32_t n) {
    std::vector<std::string> lines;
    ForEachPluginDevice(n, true, [&](std::int32_t, const std::string& name, const std::string& address) {
        lines.push_back(name + "   " + address);
        return true;
    });
    return lines;
}

bool PluginEditDevice(std::int32_t n, TPluginDeviceEdit edit, std::int32_t device) {
    if (!ValidSlot(n)) return false;
    const TPluginEntries& e = PluginSlots().Dll_plugins[n].entries;
    if (!PluginSlots().Dll_plugins[n].is_init) return false;
    switch (edit) {
        case TPluginDeviceEdit::Add: return e.Func_AddDev != nullptr && e.Func_AddDev() == 0;
        case TPluginDeviceEdit::Change: return e.Func_ChangeDev != nullptr && e.Func_ChangeDev(device) == 0;
        case TPluginDeviceEdit::Delete: return e.Func_DeleteDev != nullptr && e.Func_DeleteDev(device) == 0;
        case TPluginDeviceEdit::Copy: return e.Func_CopyDev != nullptr && e.Func_CopyDev(device) == 0;
    }
    return false;
}

void SetPluginLog(std::int32_t n, bool on, const std::string& folder) {
    if (!ValidSlot(n)) return;
    TDll_plugins& s = PluginSlots().Dll_plugins[n];
    if (!s.is_init) return;
    s.save_plg_start = on;
    if (on)
        s.entries.Func_StartSaveLog(TTextIn(folder).Arg());
    else
        s.entries.Func_StopSaveLog();
}

TPluginHost::~TPluginHost() {
    ReleasePlugins();
}

void TPluginHost::StartPlugins() {
    links::StartPlugins();
}

void TPluginHost::StopPluginThreads() {
    links::StopPluginThreads();
}

std::vector<core::TPluginSlotDiag> TPluginHost::Diagnostics() const {
    std::vector<core::TPluginSlotDiag> out;
    TPluginSlots& slots = PluginSlots();
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) {
        const TDll_plugins& s = slots.Dll_plugins[n];
        if (!s.is_init) continue;
        out.push_back({n, s.Name, s.save_plg_start.load(), s.WatchDog.load()});
    }
    return out;
}

void TPluginHost::SetPluginLog(std::int32_t slot, bool on, const std::string& folder) {
    links::SetPluginLog(slot, on, folder);
}

void TPluginHost::ReadPluginsManually() {
    for (std::int32_t n = 1; n <= kPluginSlots; ++n)
        if (PluginSlots().Dll_plugins[n].is_init) PluginSlots().Dll_plugins[n].Manual_read = true;
}

void TPluginHost::SimulatePluginHang() {
    PluginSlots().hang_test = true;
}

void TPluginHost::PluginWriteToTag(int slot, std::int32_t tagInPlugin, std::int32_t valueInt, double valueF,
                                   std::int32_t reserved) {
    links::PluginWriteToTag(slot, tagInPlugin, valueInt, valueF, reserved);
}

}  // namespace tarvik::links

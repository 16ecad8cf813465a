// The plug-in host: five fixed slots, each loading plg/plg_<key>.so from the home folder when a
// tag uses it, binding its exports, handing it its folder and configuration text, and running
// one thread per loaded slot that binds the plug-in's tags to server tags and drives the plug-in.
// Values come back through the slot's callback into the source path; commands go out through
// the plug-in's _WriteToTag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/service/services.h"
#include "core/values/value_consumers.h"
#include "links/plugin_host/plugin_binding.h"
#include "platform/dynlib.h"
#include "platform/rtl/datetime.h"
#include "platform/thread.h"

namespace tarvik::links {

constexpr std::int32_t kPluginSlots = 5;   // slots 1..5, tag source kinds 201..205
constexpr std::int32_t kAnyplugSlot = 4;   // the only slot that gets _SetApplicationExeName
constexpr std::int32_t kPluginSlotKindBase = 200;

// One plug-in tag of a slot.
struct TDll_tags_in_plg {
    std::int32_t Nom_tx = 0;  // the bound server tag, 0 when none
    double Last_value = 0;    // its number at the last change check (slot thread only)
};

// One plug-in slot.
struct TDll_plugins {
    // Loaded, every export the server calls bound, load steps passed; read by command threads.
    std::atomic<bool> is_init{false};
    bool in_use = false;  // a tag has the slot's source kind
    std::atomic<bool> save_plg_start{false};  // exchange log on (plg_<n>.txt)
    std::atomic<bool> Manual_read{false};     // read every value once more
    rtl::TDateTime Last_time_log = 0;         // slot thread only
    std::string Name;
    std::string comment;
    std::string conf_str;
    std::atomic<std::int32_t> TagsCount{0};
    std::atomic<std::int32_t> WatchDog{0};
    // One element per plug-in tag (TagsCount + 1); filled before tags_ready is set.
    std::vector<TDll_tags_in_plg> Dll_tags_in_plg;
    std::atomic<bool> tags_ready{false};  // Dll_tags_in_plg may be read by callbacks
    std::atomic<bool> refusal_logged{false};  // a refused callback was logged once
    std::unique_ptr<plat::TDynLib> DLL_Handle;
    TPluginEntries entries;

    void Reset();
};

// The slots 1..5 (element 0 unused) and their threads.
struct TPluginSlots {
    std::array<TDll_plugins, kPluginSlots + 1> Dll_plugins;
    std::array<std::unique_ptr<plat::TThread>, kPluginSlots + 1> Threads;
    // Test switch of the diagnostic pages: the slot threads skip their change check.
    std::atomic<bool> hang_test{false};
};
TPluginSlots& PluginSlots();

// The host's folder with its trailing "/" (what _Initdll and _StartPolling receive).
std::string PluginHostFolder();

// The key of slot n ("iec104", "mercury", "ded4", "anyplug", "iec101"); "" outside 1..5.
std::string PluginKey(std::int32_t n);

// Start-all: resets the plug-in fields of every tag, loads the slots that tags use and starts
// their threads. Returns 0.
std::int32_t StartPlugins();
// Loads and initialises slot n; 0 when it is initialised, -1 when not (with a log line).
std::int32_t LoadPlugin(std::int32_t n);
void StartPluginThread(std::int32_t n);
// Stop-all: ends and joins every slot thread, then stops the polling of every loaded plug-in
// (_StopPolling), which ends its own threads. The libraries stay loaded.
void StopPluginThreads();
// The end of the program (or of a test): ends the threads, stops the plug-ins' polling where
// they can, unloads them and puts the slots back to their start state.
void ReleasePlugins();

// Appends the text as one line to a file of the home folder; failures are swallowed.
void LogToFilePlg(const std::string& text, const std::string& fileName);
// The same with "<date time> " in front.
void LogToFilePlgTime(const std::string& text, const std::string& fileName);

// Lookups of the configurator.
void SetPluginNames();
bool IsPluginName(const std::string& name);
std::int32_t GetPluginNumberByName(const std::string& name);
std::string GetPluginConfig(std::int32_t n);
std::int32_t FindPluginDevice(std::int32_t n, const std::string& deviceName);
// The device names of slot n (_GetDeviceName for 0.._GetDevicesCount - 1); empty when the slot's
// library is not loaded.
std::vector<std::string> PluginDeviceNames(std::int32_t n);
// The tag names of the device named `deviceName` of slot n (_GetTagProp); empty when the slot is
// not loaded or knows no such device.
std::vector<std::string> PluginTagNames(std::int32_t n, const std::string& deviceName);
// The device list of an initialised slot n: one line per device, its name, three blanks and its
// address; empty when the slot is not initialised.
std::vector<std::string> PluginDeviceLines(std::int32_t n);
// The device edits of the configurator's device list, each shown by the plug-in's own dialogs.
enum class TPluginDeviceEdit { Add, Change, Delete, Copy };
// Calls _AddDev, or _ChangeDev, _DeleteDev or _CopyDev with `device` (from 0), on initialised
// slot n; false when the slot or the export is missing or the plug-in answers non-zero.
bool PluginEditDevice(std::int32_t n, TPluginDeviceEdit edit, std::int32_t device);

// The value road: what every slot's callback calls. Returns 0.
std::int32_t plg_CallbackNewValuefromDll_all(std::int32_t slot, std::int32_t nom_t, std::int32_t ival, double fval,
                                             std::int32_t quality, double timestamp, std::uint32_t Hour,
                                             std::uint32_t Min, std::uint32_t Sec, std::uint32_t MSec,
                                             std::uint32_t Year, std::uint32_t Month, std::uint32_t Day);
// The callback registered for slot n (1..5).
plg_api::TCallbackNewValuePlg PluginCallback(std::int32_t n);

// The tag text of a plug-in value by its data type: "??" for a type other than 0, 5 and 10.
std::string PluginValueText(std::int32_t dataType, std::int32_t ival, double fval);

// A command for plug-in tag `nom_t` of slot n; forwarded only to an initialised slot whose
// tags are bound, for a tag number within its table.
void PluginWriteToTag(std::int32_t n, std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality);

// The slot's exchange log on (with `folder`, ending in "/") or off.
void SetPluginLog(std::int32_t n, bool on, const std::string& folder);

// The host as the server's seams see it.
class TPluginHost final : public core::TLinksOut {
  public:
    TPluginHost() = default;
    ~TPluginHost() override;  // releases the plug-ins
    TPluginHost(const TPluginHost&) = delete;
    TPluginHost& operator=(const TPluginHost&) = delete;

    void StartPlugins();
    void StopPluginThreads();
    std::vector<core::TPluginSlotDiag> Diagnostics() const;
    void SetPluginLog(std::int32_t slot, bool on, const std::string& folder);
    void ReadPluginsManually();
    void SimulatePluginHang();
    void PluginWriteToTag(int slot, std::int32_t tagInPlugin, std::int32_t valueInt, double valueF,
                          std::int32_t reserved) override;
};

// The slot thread.
class TPlugin_Thread final : public plat::TThread {
  public:
    explicit TPlugin_Thread(std::int32_t slot) : nom_plg_th(slot) {}
    ~TPlugin_Thread() override;

    const std::int32_t nom_plg_th;

  protected:
    void Execute() override;

  private:
    void PrepareTags();
    void ReadAllValues();
    bool CheckChanges();
    void FirstRead();
    void Pass(rtl::TDateTime& lastChange, bool& changed, int& checkedMinute);
};

}  // namespace tarvik::links

// The frame of the general plug-in: the module state behind the exports, the configuration
// document, the flat tag table with one group per device, the value store that reports to the
// host, and the drivers' seam (their set-up per device, start, stop and writes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "links/plugin_api.h"
#include "platform/rtl/datetime.h"

namespace tarvik::plg {

using TJson = nlohmann::ordered_json;
using rtl::TDateTime;

// Quality words of the tag table.
constexpr std::uint64_t kQualityWordGood = 0;
constexpr std::uint64_t kQualityWordBad = 0x80000000u;

// The settings file of the host folder, and the web pages' default port.
inline constexpr const char* kHostSettingsFile = "cnf.ini";
constexpr std::int32_t kDefaultWebPort = 80;

// Group entries are numbered 80000 + device number.
constexpr std::uint64_t kGroupIndexBase = 80000;

// The version the plug-in reports, and its description text.
constexpr std::int32_t kPlgVersion = 100;
inline constexpr const char* kPlgComment = "SNMP, Меркурий 200, Милур 307, ping";

// One tag of the flat table (entries from 1).
struct TAll_tags_of_opc {
    std::string Name_param;
    std::string comment;
    std::uint64_t nomer_dev = 0;
    std::uint64_t nomer_MQTT_dev = 0;
    std::uint64_t nomer_tag_in_dev = 0;
    std::uint64_t vtDataType_OPC_UA = 0;
    std::uint64_t quality = kQualityWordBad;
    std::uint64_t quality_old = kQualityWordBad;
    double val = 0;
    double val_old = 0;
    std::int32_t vtDataType = 0;
    TDateTime Timestamp = 0;
    bool New_val = false;
    std::int32_t read_write2 = 0;
    std::int32_t Nomer_UA_Client = 0;
    std::int32_t Type_Driver_t = 0;
    std::string val_string;
    std::uint64_t val_uint64 = 0;
    std::int32_t val_int32 = 0;
    std::int32_t nomer_thread = 0;
    std::string ini_name_file, ini_Name_section, ini_Name_param, ini_Directory;
};

// One device's group (entries from 0, one per entry of "devices").
struct TAll_groups_OPC_UA {
    std::string Name;
    std::string comment;
    std::uint64_t index1 = 0;
    std::int32_t Tags_count = 0;
};

// The table as a driver's set-up step fills it.
class TTagTableBuilder {
  public:
    // Appends a tag; its 1-based number.
    std::int32_t AddTag(TAll_tags_of_opc tag);
    std::int32_t Count() const { return static_cast<std::int32_t>(tags_.size()) - 1; }

  private:
    friend class TPlgModule;
    class TPlgDriver* driver_ = nullptr;    // the driver whose set-up runs
    std::vector<TAll_tags_of_opc> tags_{1};  // entry 0 holds no tag
    std::vector<class TPlgDriver*> owners_{1};
};

// One driver of the plug-in. The frame calls SetUpDevice for every device of its "Driver_Name"
// at each build of the table (with `start` for the build of a start), then StartDevices once
// the table is in place, and StopDevices at the stop; a driver reports values with
// UpdateTagValue from its own threads.
class TPlgDriver {
  public:
    virtual ~TPlgDriver() = default;
    virtual const char* DriverName() const = 0;
    // Forgets the devices of the last build (called before each build).
    virtual void ClearDevices() {}
    // Reads the device object and appends its tags; the device's tag count.
    virtual std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                     TTagTableBuilder& table) = 0;
    virtual void StartDevices() {}
    // Ends and joins the driver's threads; nothing of it reports afterwards.
    virtual void StopDevices() {}
    // A write of the host for one of the driver's tags (1-based table number).
    virtual void WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) {
        (void)tag, (void)ival, (void)flag, (void)fval;
    }
};

// Adds a driver to the plug-in (at library load, before any export runs).
void RegisterPlgDriver(TPlgDriver* driver);

// The device dialogs of the build that has them, registered at library load: the add and change
// dialogs of the editing exports, and a message box.
struct TPlgDeviceDialogs {
    std::function<void()> add;
    std::function<void(std::int32_t nom_dev)> change;
    std::function<void(const std::string& text)> inform;
};
void RegisterDeviceDialogs(TPlgDeviceDialogs dialogs);
const TPlgDeviceDialogs& DeviceDialogs();

// The Latin form of a device or node name for the OPC UA publication: a leading digit becomes
// "n", each Cyrillic letter one Latin letter of the same case, blanks and punctuation "_" (a dot
// too unless keepDots); every other character stays.
std::string TranslitName(const std::string& text, bool keepDots);
// Only the Cyrillic letters of the text replaced, as TranslitName does.
std::string TranslitLetters(const std::string& text);

// The module state that the exports keep, one per loaded library.
class TPlgModule {
  public:
    TPlgModule();
    ~TPlgModule();  // stops the drivers
    TPlgModule(const TPlgModule&) = delete;
    TPlgModule& operator=(const TPlgModule&) = delete;

    std::atomic<bool> initialised{false};
    std::atomic<bool> polling{false};
    std::atomic<bool> exchange_log{false};
    std::atomic<bool> short_log{false};
    std::atomic<plg_api::TCallbackNewValuePlg> callback{nullptr};

    // The plug-in's web pages: on or off and their port (the catalogue dialog's settings), and
    // the password of the settings files ("" refuses them).
    std::atomic<bool> use_web_server{false};
    std::atomic<std::int32_t> port_web_serv{kDefaultWebPort};
    void SetWebPassword(const std::string& password);
    std::string WebPassword() const;
    // Reads back from cnf.ini in the host folder what the catalogue dialog writes there (the two
    // log flags, the web server switch and port) and the web password [pwd] "pwd".
    void ReadHostSettings();
    // Writes the dialog's four settings to cnf.ini in the host folder; false when it cannot.
    bool WriteHostSettings();

    // Base path: only its folder part is used (logs and files of the drivers).
    void SetBasePath(const std::string& path);
    std::string BasePath() const;
    std::string BaseFolder() const;  // with its trailing "/", "" for none
    void SetHostFolder(const std::string& folder);
    std::string HostFolder() const;

    // The configuration document.
    // Replaces device nom_dev (appends when nom_dev is the device count); false otherwise.
    bool PutDevice(std::int32_t nom_dev, TJson device);
    bool LoadConfigFromJson(const std::string& text);
    std::string SaveConfigToJson() const;
    void ResetDocument();  // the empty document
    std::int32_t DevicesCount() const;
    // Device nom_dev, or null outside the devices.
    std::unique_ptr<TJson> Device(std::int32_t nom_dev) const;
    bool DeleteDevice(std::int32_t nom_dev);
    bool CopyDevice(std::int32_t nom_dev);

    // The tag table and the group list.
    std::int32_t BuildTagTable();
    bool StartAllDrivers(bool start);
    void StopAllDrivers();
    std::int32_t TagCount() const;
    // Copies of table entry `tag` (1-based) and group `nom_dev`; false outside them.
    bool TagAt(std::int32_t tag, TAll_tags_of_opc& out) const;
    bool GroupAt(std::int32_t nom_dev, TAll_groups_OPC_UA& out) const;
    // The first entry of device nom_dev with tag nom_tag in it (1-based), 0 when none.
    std::int32_t FindTagOfDevice(std::uint64_t nom_dev, std::uint64_t nom_tag) const;

    // The value store: a numeric value of tag (1-based) from a driver; reports a change to the
    // host through the callback (outside the store's lock).
    void UpdateTagValue(bool bad, std::int32_t tag, std::int32_t type, std::int32_t ivalue, double value);
    void UpdateTagStringValue(bool bad, std::int32_t tag, std::int32_t type, const std::string& text);
    void UpdateTagUInt64Value(bool bad, std::int32_t tag, std::int32_t type, std::uint64_t value);
    bool DriversRunning() const { return drivers_running_; }

    // A host write of tag (1-based) to the driver of its device.
    void DispatchTagWrite(std::int32_t tag, std::int32_t ival, bool flag, double fval);

    // Back to the state of a freshly loaded library (drivers stopped, flags clear, no document).
    void Reset();

  private:
    std::int32_t Build(bool start);
    TJson DevicesCopy() const;

    mutable std::mutex paths_mutex_;
    std::string base_path_;
    std::string host_folder_;
    std::string web_password_;

    mutable std::mutex doc_mutex_;
    TJson doc_;

    // The value-store lock: guards the table and the group list; lives as long as the library.
    mutable std::mutex store_mutex_;
    std::vector<TAll_tags_of_opc> tags_{1};
    std::vector<TPlgDriver*> owners_{1};
    std::vector<TAll_groups_OPC_UA> groups_;

    std::mutex run_mutex_;  // start and stop of the drivers
    std::atomic<bool> drivers_running_{false};
    std::vector<TPlgDriver*> started_;
};

TPlgModule& PlgModule();

// The variant type that goes with a server type: boolean (0) 11, Int32 (5) 3, text (11) 8,
// anything else (double) 5.
constexpr std::int32_t VariantTypeOf(std::int32_t serverType) {
    return serverType == 0 ? 11 : serverType == 5 ? 3 : serverType == 11 ? 8 : 5;
}

// Rounds half to even into the 32-bit range.
std::int32_t RoundToInt32(double value);

// A member of a JSON object as text: a string as it is, anything else as its JSON text, "" when
// missing.
std::string TextMember(const TJson& object, const char* name);
// Calls `take` with "Name" and "Value" of each entry of the device's "Params", in order.
void ForEachDeviceParam(const TJson& device, const std::function<void(const std::string&, const std::string&)>& take);

// "Value" of the "Params" entry whose "Name" is `name`, or `def` when there is none.
std::string DeviceParam(const TJson& device, const std::string& name, const std::string& def = "");

// Appends "<date time> <text>" to the file `fileName` in the plug-in's base folder; failures
// are ignored.
void AppendDatedLogLine(const std::string& text, const std::string& filePath);

}  // namespace tarvik::plg

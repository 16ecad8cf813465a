#include "plg/frame/frame.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/inifile.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::plg {
namespace {

std::vector<TPlgDriver*>& Drivers() {
    static std::vector<TPlgDriver*> drivers;
    return drivers;
}

TPlgDriver* DriverByName(const std::string& name) {
    for (TPlgDriver* d : Drivers())
        if (name == d->DriverName()) return d;
    return nullptr;
}

TJson EmptyDocument() {
    TJson doc = TJson::object();
    doc["devices"] = TJson::array();
    doc["Conf"] = TJson::object();
    return doc;
}

}  // namespace

std::string TextMember(const TJson& object, const char* name) {
    if (!object.is_object()) return "";
    const auto it = object.find(name);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

void ForEachDeviceParam(const TJson& device, const std::function<void(const std::string&, const std::string&)>& take) {
    if (!device.is_object()) return;
    const auto params = device.find("Params");
    if (params == device.end() || !params->is_array()) return;
    for (const TJson& p : *params)
        if (p.is_object() && p.contains("Name") && p.contains("Value")) take(TextMember(p, "Name"), TextMember(p, "Value"));
}

std::int32_t TTagTableBuilder::AddTag(TAll_tags_of_opc tag) {
    tags_.push_back(std::move(tag));
    owners_.push_back(driver_);
    return Count();
}

void RegisterPlgDriver(TPlgDriver* driver) {
    if (driver != nullptr && DriverByName(driver->DriverName()) == nullptr) Drivers().push_back(driver);
}

namespace {
TPlgDeviceDialogs& DeviceDialogsSlot() {
    static TPlgDeviceDialogs dialogs;
    return dialogs;
}
}  // namespace

void RegisterDeviceDialogs(TPlgDeviceDialogs dialogs) {
    DeviceDialogsSlot() = std::move(dialogs);
}

const TPlgDeviceDialogs& DeviceDialogs() {
    return DeviceDialogsSlot();
}

std::string TranslitLetters(const std::string& text) {
    static const std::u16string kUpper = u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    static const std::u16string kLower = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    static const std::u16string kLatin = u"ABVGDEEGZIIKLMNOPRSTYFHCCSSIIIEUA";
    std::u16string name = rtl::Utf8ToUtf16(text);
    for (char16_t& c : name) {
        if (const auto up = kUpper.find(c); up != std::u16string::npos)
            c = kLatin[up];
        else if (const auto low = kLower.find(c); low != std::u16string::npos)
            c = static_cast<char16_t>(kLatin[low] - u'A' + u'a');
    }
    return rtl::Utf16ToUtf8(name);
}

std::string TranslitName(const std::string& text, bool keepDots) {
    static const std::string kToUnderscore = " !@#$%^&*()-=+\\|/,<>?:;'\"`";
    std::string name = TranslitLetters(text);
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') name[0] = 'n';
    for (char& c : name)
        if (kToUnderscore.find(c) != std::string::npos || (c == '.' && !keepDots)) c = '_';
    return name;
}

std::int32_t RoundToInt32(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::nearbyint(value);  // the default rounding: half to even
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

std::string DeviceParam(const TJson& device, const std::string& name, const std::string& def) {
    if (!device.is_object()) return def;
    const auto params = device.find("Params");
    if (params == device.end() || !params->is_array()) return def;
    for (const TJson& p : *params)
        if (TextMember(p, "Name") == name && p.contains("Value")) return TextMember(p, "Value");
    return def;
}

void AppendDatedLogLine(const std::string& text, const std::string& filePath) {
    try {
        // Control characters as escapes: one log call is always one line of the file.
        rtl::AppendTextLine(filePath, rtl::DateTimeToStr(rtl::Now()) + " " + rtl::OneLineText(text));
    } catch (...) {
    }
}

TPlgModule& PlgModule() {
    static TPlgModule module;
    return module;
}

TPlgModule::TPlgModule() = default;

TPlgModule::~TPlgModule() {
    StopAllDrivers();
}

void TPlgModule::SetBasePath(const std::string& path) {
    std::lock_guard lock(paths_mutex_);
    base_path_ = path;
}

std::string TPlgModule::BasePath() const {
    std::lock_guard lock(paths_mutex_);
    return base_path_;
}

std::string TPlgModule::BaseFolder() const {
    const std::string path = BasePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void TPlgModule::SetHostFolder(const std::string& folder) {
    std::lock_guard lock(paths_mutex_);
    host_folder_ = folder;
}

std::string TPlgModule::HostFolder() const {
    std::lock_guard lock(paths_mutex_);
    return host_folder_;
}

void TPlgModule::SetWebPassword(const std::string& password) {
    std::lock_guard lock(paths_mutex_);
    web_password_ = password;
}

std::string TPlgModule::WebPassword() const {
    std::lock_guard lock(paths_mutex_);
    return web_password_;
}

void TPlgModule::ReadHostSettings() {
    try {
        plat::TIniFile ini(HostFolder() + kHostSettingsFile);
        // A setting the file lacks keeps its value.
        exchange_log = ini.ReadBool("Save_Obmen_v_File", "Save_Obmen_v_File", exchange_log);
        short_log = ini.ReadBool("Save_Short_log_to_file", "Save_Short_log_to_file", short_log);
        use_web_server = ini.ReadBool("UseWebServer", "UseWebServer", use_web_server);
        port_web_serv = ini.ReadInteger("Port_WebServ", "Port_WebServ", port_web_serv);
        SetWebPassword(ini.ReadString("pwd", "pwd", WebPassword()));
    } catch (...) {
        // An unreadable file leaves the settings as they were.
    }
}

bool TPlgModule::WriteHostSettings() {
    try {
        plat::TIniFile ini(HostFolder() + kHostSettingsFile);
        ini.WriteBool("Save_Obmen_v_File", "Save_Obmen_v_File", exchange_log);
        ini.WriteBool("Save_Short_log_to_file", "Save_Short_log_to_file", short_log);
        ini.WriteBool("UseWebServer", "UseWebServer", use_web_server);
        ini.WriteInteger("Port_WebServ", "Port_WebServ", port_web_serv);
        return true;
    } catch (...) {
        return false;
    }
}

bool TPlgModule::PutDevice(std::int32_t nom_dev, TJson device) {
    std::lock_guard lock(doc_mutex_);
    if (nom_dev < 0) return false;
    if (!doc_.is_object()) doc_ = EmptyDocument();
    auto it = doc_.find("devices");
    if (it == doc_.end() || !it->is_array()) {
        doc_["devices"] = TJson::array();
        it = doc_.find("devices");
    }
    const auto n = static_cast<std::size_t>(nom_dev);
    if (n > it->size()) return false;
    if (n == it->size())
        it->push_back(std::move(device));
    else
        (*it)[n] = std::move(device);
    return true;
}

bool TPlgModule::LoadConfigFromJson(const std::string& text) {
    TJson doc = EmptyDocument();
    bool ok = true;
    if (!text.empty()) {
        try {
            TJson parsed = TJson::parse(text, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object())
                doc = std::move(parsed);
            else
                ok = false;
        } catch (...) {
            ok = false;
        }
    }
    std::lock_guard lock(doc_mutex_);
    doc_ = std::move(doc);
    return ok;
}

std::string TPlgModule::SaveConfigToJson() const {
    std::lock_guard lock(doc_mutex_);
    if (doc_.is_null()) return "";
    return doc_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TPlgModule::ResetDocument() {
    std::lock_guard lock(doc_mutex_);
    doc_ = EmptyDocument();
}

TJson TPlgModule::DevicesCopy() const {
    std::lock_guard lock(doc_mutex_);
    if (!doc_.is_object()) return TJson::array();
    const auto it = doc_.find("devices");
    return it != doc_.end() && it->is_array() ? *it : TJson::array();
}

std::int32_t TPlgModule::DevicesCount() const {
    std::lock_guard lock(doc_mutex_);
    if (!doc_.is_object()) return 0;
    const auto it = doc_.find("devices");
    return it != doc_.end() && it->is_array() ? static_cast<std::int32_t>(it->size()) : 0;
}

std::unique_ptr<TJson> TPlgModule::Device(std::int32_t nom_dev) const {
    std::lock_guard lock(doc_mutex_);
    if (nom_dev < 0 || !doc_.is_object()) return nullptr;
    const auto it = doc_.find("devices");
    if (it == doc_.end() || !it->is_array() || static_cast<std::size_t>(nom_dev) >= it->size()) return nullptr;
    return std::make_unique<TJson>((*it)[static_cast<std::size_t>(nom_dev)]);
}

bool TPlgModule::DeleteDevice(std::int32_t nom_dev) {
    std::lock_guard lock(doc_mutex_);
    if (nom_dev < 0 || !doc_.is_object()) return false;
    const auto it = doc_.find("devices");
    if (it == doc_.end() || !it->is_array() || static_cast<std::size_t>(nom_dev) >= it->size()) return false;
    it->erase(static_cast<std::size_t>(nom_dev));
    return true;
}

bool TPlgModule::CopyDevice(std::int32_t nom_dev) {
    std::lock_guard lock(doc_mutex_);
    if (nom_dev < 0 || !doc_.is_object()) return false;
    const auto it = doc_.find("devices");
    if (it == doc_.end() || !it->is_array() || static_cast<std::size_t>(nom_dev) >= it->size()) return false;
    TJson copy = (*it)[static_cast<std::size_t>(nom_dev)];
    it->push_back(std::move(copy));
    return true;
}

std::int32_t TPlgModule::Build(bool start) {
    const TJson devices = DevicesCopy();
    for (TPlgDriver* d : Drivers()) d->ClearDevices();
    TTagTableBuilder table;
    std::vector<TAll_groups_OPC_UA> groups(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const TJson& device = devices[i];
        TPlgDriver* driver = DriverByName(TextMember(device, "Driver_Name"));
        if (driver == nullptr) continue;  // an unknown driver: an empty group, no tags
        table.driver_ = driver;
        const std::int32_t count = driver->SetUpDevice(device, i, start, table);
        // Started, the groups carry the Latin names the OPC UA publication uses.
        const std::string name = DeviceParam(device, "Name_dev");
        groups[i].Name = start ? TranslitName(name, false) : name;
        groups[i].index1 = kGroupIndexBase + i;
        groups[i].Tags_count = count;
    }
    std::lock_guard lock(store_mutex_);
    tags_ = std::move(table.tags_);
    owners_ = std::move(table.owners_);
    groups_ = std::move(groups);
    return static_cast<std::int32_t>(tags_.size()) - 1;
}

std::int32_t TPlgModule::BuildTagTable() {
    if (!initialised) return 0;
    std::lock_guard run(run_mutex_);
    // While drivers run their table stays: they report by its numbers.
    if (drivers_running_) return TagCount();
    return Build(false);
}

bool TPlgModule::StartAllDrivers(bool start) {
    std::lock_guard run(run_mutex_);
    drivers_running_ = false;
    for (TPlgDriver* d : started_) d->StopDevices();
    started_.clear();
    Build(start);
    // Running before the threads resume, so that their first values are not dropped.
    drivers_running_ = true;
    if (start) {
        for (TPlgDriver* d : Drivers()) {
            d->StartDevices();
            started_.push_back(d);
        }
    }
    return false;  // no OPC UA client start to report on
}

void TPlgModule::StopAllDrivers() {
    std::lock_guard run(run_mutex_);
    drivers_running_ = false;
    for (TPlgDriver* d : started_) d->StopDevices();
    started_.clear();
}

std::int32_t TPlgModule::TagCount() const {
    std::lock_guard lock(store_mutex_);
    return static_cast<std::int32_t>(tags_.size()) - 1;
}

bool TPlgModule::TagAt(std::int32_t tag, TAll_tags_of_opc& out) const {
    std::lock_guard lock(store_mutex_);
    if (tag < 1 || static_cast<std::size_t>(tag) >= tags_.size()) return false;
    out = tags_[static_cast<std::size_t>(tag)];
    return true;
}

bool TPlgModule::GroupAt(std::int32_t nom_dev, TAll_groups_OPC_UA& out) const {
    std::lock_guard lock(store_mutex_);
    if (nom_dev < 0 || static_cast<std::size_t>(nom_dev) >= groups_.size()) return false;
    out = groups_[static_cast<std::size_t>(nom_dev)];
    return true;
}

std::int32_t TPlgModule::FindTagOfDevice(std::uint64_t nom_dev, std::uint64_t nom_tag) const {
    std::lock_guard lock(store_mutex_);
    for (std::size_t i = 1; i < tags_.size(); ++i)
        if (tags_[i].nomer_dev == nom_dev && tags_[i].nomer_tag_in_dev == nom_tag) return static_cast<std::int32_t>(i);
    return 0;
}

void TPlgModule::UpdateTagValue(bool bad, std::int32_t tag, std::int32_t type, std::int32_t ivalue, double value) {
    (void)type, (void)ivalue;
    TDateTime stamp = 0;
    {
        std::lock_guard lock(store_mutex_);
        if (tag < 1 || static_cast<std::size_t>(tag) >= tags_.size()) return;
        TAll_tags_of_opc& e = tags_[static_cast<std::size_t>(tag)];
        const std::uint64_t quality = bad ? kQualityWordBad : kQualityWordGood;
        e.quality = quality;
        if (e.Timestamp != 0 && e.val == value && quality == e.quality_old) return;  // nothing changed
        e.quality_old = quality;
        e.Timestamp = rtl::Now();
        if (!bad) e.val = value;
        stamp = e.Timestamp;
    }
    const plg_api::TCallbackNewValuePlg report = callback.load();
    if (report == nullptr) return;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(stamp, year, month, day, hour, minute, second, msec);
    report(tag - 1, RoundToInt32(value), value, bad ? plg_api::kPlgQualityBad : plg_api::kPlgQualityGood, stamp,
           static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second),
           static_cast<std::uint16_t>(msec), static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
           static_cast<std::uint16_t>(day));
}

void TPlgModule::UpdateTagStringValue(bool bad, std::int32_t tag, std::int32_t type, const std::string& text) {
    (void)type;
    std::lock_guard lock(store_mutex_);
    if (tag < 1 || static_cast<std::size_t>(tag) >= tags_.size()) return;
    TAll_tags_of_opc& e = tags_[static_cast<std::size_t>(tag)];
    e.quality = bad ? kQualityWordBad : kQualityWordGood;
    if (!bad) e.val_string = text;  // text values reach only the OPC UA publication
}

void TPlgModule::UpdateTagUInt64Value(bool bad, std::int32_t tag, std::int32_t type, std::uint64_t value) {
    (void)type;
    std::lock_guard lock(store_mutex_);
    if (tag < 1 || static_cast<std::size_t>(tag) >= tags_.size()) return;
    TAll_tags_of_opc& e = tags_[static_cast<std::size_t>(tag)];
    e.quality = bad ? kQualityWordBad : kQualityWordGood;
    if (!bad) e.val_uint64 = value;
}

void TPlgModule::DispatchTagWrite(std::int32_t tag, std::int32_t ival, bool flag, double fval) {
    TPlgDriver* owner = nullptr;
    {
        std::lock_guard lock(store_mutex_);
        if (tag < 1 || static_cast<std::size_t>(tag) >= owners_.size()) return;
        owner = owners_[static_cast<std::size_t>(tag)];
    }
    if (owner != nullptr) owner->WriteTag(tag, ival, flag, fval);
}

void TPlgModule::Reset() {
    StopAllDrivers();
    initialised = false;
    polling = false;
    exchange_log = false;
    short_log = false;
    callback = nullptr;
    use_web_server = false;
    port_web_serv = kDefaultWebPort;
    SetBasePath("");
    SetHostFolder("");
    SetWebPassword("");
    {
        std::lock_guard lock(doc_mutex_);
        doc_ = TJson();
    }
    std::lock_guard lock(store_mutex_);
    tags_.assign(1, TAll_tags_of_opc{});
    owners_.assign(1, nullptr);
    groups_.clear();
}

}  // namespace tarvik::plg

/*
 * Serves tags that are keys of INI files. SetUpDevice turns a device's configuration into table
 * entries and, when it gets a poll slot, ties each table number to a position in that slot. The
 * slot's Poll reads the files into the value store, while WriteTag finds the slot of a host write
 * and changes the file. One lock per device keeps polling and writing apart, and the driver's own
 * lock guards the list of tag links.
 */
#include "plg/inifiles/ini_driver.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>

#include "platform/inifile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

// "\" as "/"; a leading drive letter ("C:") is dropped with the separators after it, and the
// rest marked relative, so that it is taken below the base folder.
std::string LocalPath(const std::string& text, bool& hadDrive) {
    std::string out = text;
    for (char& c : out)
        if (c == '\\') c = '/';
    // The cast is needed because isalpha is undefined for negative char values, which bytes of
    // non-Latin names can have.
    hadDrive = out.size() >= 2 && std::isalpha(static_cast<unsigned char>(out[0])) && out[1] == ':';
    if (hadDrive) {
        // Every separator after the colon goes, so "C:\data\a.ini" ends as "data/a.ini" and can be
        // appended to a folder.
        std::size_t from = 2;
        while (from < out.size() && out[from] == '/') ++from;
        out.erase(0, from);
    }
    return out;
}

// Any text other than "bool" and "string", a missing type included, makes a float tag.
std::int32_t IniType(const std::string& text) {
    if (text == "bool") return kIniBool;
    if (text == "string") return kIniString;
    return kIniFloat;
}

// Server type (OPC UA) and variant type of a tag type.
std::int32_t ServerType(std::int32_t type) { return type == kIniBool ? 0 : type == kIniString ? 11 : 10; }

// Passes a number to the store in both forms, so 2.7 arrives as integer 2 and double 2.7. Values
// that come while the drivers are not running are dropped.
void Deliver(std::int32_t tag, std::int32_t type, double value) {
    TPlgModule& m = PlgModule();
    if (!m.DriversRunning()) return;
    m.UpdateTagValue(false, tag, ServerType(type), static_cast<std::int32_t>(std::trunc(value)), value);
}

}  // namespace

void ReadIniFilesConfig(const TJson& device, Tini_files_poll& rec) {
    // A parameter absent from the device leaves its field untouched. An interval that does not
    // parse, or is negative, becomes 0 and so means a single read.
    ForEachDeviceParam(device, [&](const std::string& name, const std::string& value) {
        if (name == "Name_dev") rec.Name = value;
        else if (name == "Comment_rus") rec.Comment_rus = value;
        else if (name == "Directory") rec.Ditectory_of_file = value;
        else if (name == "interval") rec.interval1 = std::max(rtl::StrToIntDef(value, 0), 0);
    });
    // The list is rebuilt from nothing, and a "tags" member that is missing or no array leaves the
    // device without tags.
    rec.ini_files_poll_arr.clear();
    const auto tags = device.find("tags");
    if (tags != device.end() && tags->is_array())
        for (const TJson& t : *tags)
            rec.ini_files_poll_arr.push_back({TextMember(t, "Name"), TextMember(t, "Name_file"),
                                              TextMember(t, "Name_section"), TextMember(t, "Name_param"),
                                              TextMember(t, "defaultValue"), IniType(TextMember(t, "type_param"))});
    rec.Kol_Params = static_cast<std::int32_t>(rec.ini_files_poll_arr.size());
}

std::string IniFileOfTag(const std::string& directory, const std::string& name, const std::string& baseFolder) {
    bool fileDrive = false;
    const std::string file = LocalPath(name, fileDrive);
    if (!directory.empty()) {
        bool dirDrive = false;
        std::string dir = LocalPath(directory, dirDrive);
        if (!dir.empty() && dir.back() != '/') dir += '/';
        // The base folder must end in "/", as it is joined without a separator. With base
        // "/opt/p/", directory "C:\data" and name "a.ini" give "/opt/p/data/a.ini", while
        // directory "/etc" stays absolute and gives "/etc/a.ini".
        if (dirDrive || !dir.starts_with("/")) dir = baseFolder + dir;
        return dir + file;
    }
    if (!fileDrive && file.starts_with("/")) return file;
    return baseFolder + file;
}

// A missing or unreadable file gives the defaults; the thread log tells of it once, and again
// only after the file has been readable in between.
void TIniFilesSlot::NoteFile(const std::string& file, TPolling_dev_thread& th) {
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    // Absence is tested first; a directory or a file without read permission then counts as
    // unreadable.
    const char* problem = !std::filesystem::exists(st)                                                ? "нет файла "
                          : !std::filesystem::is_regular_file(st) || ::access(file.c_str(), R_OK) != 0 ? "файл не читается: "
                                                                                                        : nullptr;
    if (problem == nullptr)
        unreadable_.erase(file);
    else if (unreadable_.insert(file).second)
        AppendDatedLogLine("INI " + rec_.Name + ": " + problem + file + ", значения по умолчанию", th.LogFilePath());
}

void TIniFilesSlot::Poll(TPolling_dev_thread& th, std::int32_t slot) {
    (void)slot;
    // The pause keeps the thread from spinning once a read-once device has had its full pass.
    if (rec_.interval1 == 0 && Was_First_opros) {
        // Read once: later values come only from host writes.
        th.Pause(1000);
        return;
    }
    const std::string base = PlgModule().BaseFolder();
    // Stops at the shorter of the two lists, and checks for termination before each tag so that a
    // stop need not wait for the whole device.
    for (std::size_t i = 0; i < rec_.ini_files_poll_arr.size() && i < rec_.OutPointers.size() && !th.Terminated(); ++i) {
        const Tini_files_poll_arr& t = rec_.ini_files_poll_arr[i];
        const std::int32_t tag = rec_.OutPointers[i];
        try {
            // Held from the read until the value is delivered, so a host write cannot fall in
            // between and have its echo replaced by the older reading. It is released after each
            // tag, which lets writes in during a long pass.
            std::lock_guard lock(Crit_sect_write_f);
            const std::string file = IniFileOfTag(rec_.Ditectory_of_file, t.Name_file, base);
            NoteFile(file, th);
            plat::TIniFile ini(file);
            if (t.type_param == kIniString) {
                const std::string text = ini.ReadString(t.Name_section, t.Name_param, t.defaultValue);
                // Text bypasses Deliver, which handles numbers only, so the running check is
                // repeated here.
                if (PlgModule().DriversRunning()) PlgModule().UpdateTagStringValue(false, tag, 11, text);
            } else if (t.type_param == kIniBool) {
                // Only the exact default "1" means true; "true" would give false.
                const bool value = ini.ReadBool(t.Name_section, t.Name_param, t.defaultValue == "1");
                Deliver(tag, kIniBool, value ? 1.0 : 0.0);
            } else {
                const double def = rtl::StrToFloatDef(t.defaultValue, 0.0);
                Deliver(tag, kIniFloat, ini.ReadFloat(t.Name_section, t.Name_param, def));
            }
        } catch (const std::exception& e) {
            // The flag is never cleared, so a slot logs only its first read failure.
            if (!failureLogged_)
                AppendDatedLogLine("INI " + rec_.Name + ": ошибка чтения " + t.Name_file + ": " + e.what(), th.LogFilePath());
            failureLogged_ = true;
            return;
        }
    }
    // Reached only when no read threw, so a read-once device tries again after a failed pass.
    Was_First_opros = true;
    th.Pause(rec_.interval1 * 1000);
}

void TIniFilesSlot::Write(std::size_t i, bool flag, double fval) {
    // Both lists are indexed by the same position, so it must lie within each.
    if (i >= rec_.ini_files_poll_arr.size() || i >= rec_.OutPointers.size()) return;
    const Tini_files_poll_arr& t = rec_.ini_files_poll_arr[i];
    if (t.type_param == kIniString) return;
    const std::int32_t tag = rec_.OutPointers[i];
    const std::string file = IniFileOfTag(rec_.Ditectory_of_file, t.Name_file, PlgModule().BaseFolder());
    try {
        std::lock_guard lock(Crit_sect_write_f);
        plat::TIniFile ini(file);
        if (t.type_param == kIniFloat) {
            ini.WriteFloat(t.Name_section, t.Name_param, fval);
            // The echo follows the file write under the same lock; if the write throws, the store
            // keeps its former value.
            Deliver(tag, kIniFloat, fval);
        } else {
            ini.WriteBool(t.Name_section, t.Name_param, flag);
            Deliver(tag, kIniBool, flag ? 1.0 : 0.0);
        }
    } catch (const std::exception& e) {
        // No poll thread is at hand here to name a log, so the line goes to the log in the base
        // folder.
        AppendDatedLogLine("INI " + rec_.Name + ": ошибка записи " + file + ": " + e.what(),
                           PlgModule().BaseFolder() + "log_anyplug.txt");
    }
}

// The links hold plain slot pointers, so they are dropped before the base class clears its
// devices. Taking the lock also waits for a host write still in progress.
void TIniFilesDriver::ClearDevices() {
    {
        std::lock_guard lock(mutex_);
        tags_.clear();
    }
    TPollDriver::ClearDevices();
}

// Emptying the links first means that a host write arriving during or after the stop finds no slot
// and does nothing.
void TIniFilesDriver::StopDevices() {
    {
        std::lock_guard lock(mutex_);
        tags_.clear();
    }
    TPollDriver::StopDevices();
}

std::int32_t TIniFilesDriver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                          TTagTableBuilder& table) {
    Tini_files_poll rec;
    ReadIniFilesConfig(device, rec);
    rec.NomerPC = static_cast<std::int32_t>(nomer_dev);
    // The slot may be null; the tags are then still added to the table, but nothing polls them or
    // takes writes.
    const auto [slot, threadNumber] = AttachOwnSlot<TIniFilesSlot>(start, rec);
    for (std::int32_t i = 0; i < rec.Kol_Params; ++i) {
        const Tini_files_poll_arr& t = rec.ini_files_poll_arr[static_cast<std::size_t>(i)];
        TAll_tags_of_opc tag = PolledDeviceTag(nomer_dev, i, ServerType(t.type_param), t.Name_tag,
                                               t.Name_file + " " + t.Name_section + " " + t.Name_param, threadNumber);
        tag.read_write2 = 3;
        tag.Type_Driver_t = kTypeIniFiles;
        tag.ini_Directory = rec.Ditectory_of_file;
        tag.ini_name_file = t.Name_file;
        tag.ini_Name_section = t.Name_section;
        tag.ini_Name_param = t.Name_param;
        const std::int32_t index = table.AddTag(std::move(tag));
        if (slot != nullptr) {
            // The number goes into the slot's record, not the local one, in tag order. If five
            // tags precede a device with three, its list becomes 6, 7, 8, so position i there
            // matches configured tag i.
            slot->Record().OutPointers.push_back(index);
            // Host writes search this list under the same lock.
            std::lock_guard lock(mutex_);
            tags_.push_back({index, {slot, static_cast<std::size_t>(i)}});
        }
    }
    return rec.Kol_Params;
}

// A table number that is not in the list is ignored. The slot picks the flag or the floating value
// by the tag's type; the integer is not used.
void TIniFilesDriver::WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) {
    (void)ival;
    std::lock_guard lock(mutex_);  // the slots live until ClearDevices/StopDevices takes it
    for (const auto& [index, where] : tags_)
        if (index == tag) where.slot->Write(where.index, flag, fval);
}

}  // namespace tarvik::plg

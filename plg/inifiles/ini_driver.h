// The INI-file driver ("Driver_Name" "ini_files"): each tag is one key of one section of one INI
// file. A device reads its keys on a poll thread of its own every "interval" seconds (once when
// 0); host writes go into the file at once and are echoed to the value store.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plg/poll/poll_thread.h"

namespace tarvik::plg {

// Types of a tag ("type_param").
constexpr std::int32_t kIniFloat = 0;
constexpr std::int32_t kIniBool = 1;
constexpr std::int32_t kIniString = 2;

struct Tini_files_poll_arr {
    std::string Name_tag;
    std::string Name_file;
    std::string Name_section;
    std::string Name_param;
    std::string defaultValue;
    std::int32_t type_param = kIniFloat;
};

struct Tini_files_poll {
    std::string Name;
    std::string Comment_rus;
    std::string Ditectory_of_file;  // "" or ending in "/"
    std::int32_t interval1 = 0;     // s; 0: read once after the start
    std::int32_t Kol_Params = 0;
    std::int32_t NomerPC = 0;
    std::vector<Tini_files_poll_arr> ini_files_poll_arr;
    std::vector<std::int32_t> OutPointers;  // the tag-table number of each tag
};

void ReadIniFilesConfig(const TJson& device, Tini_files_poll& rec);

// The file of a tag: the name below the device folder when there is one, else below the
// plug-in's base folder unless absolute. "\" becomes "/", and a path with a drive letter
// ("C:\data") is taken below the base folder ("<base>/data").
std::string IniFileOfTag(const std::string& directory, const std::string& name, const std::string& baseFolder);

class TIniFilesSlot final : public TPollSlot {
  public:
    explicit TIniFilesSlot(Tini_files_poll rec) : rec_(std::move(rec)) {}
    std::int32_t TypeDev() const override { return kTypeIniFiles; }
    void Poll(TPolling_dev_thread& thread, std::int32_t slot) override;
    Tini_files_poll& Record() { return rec_; }
    // A host write of tag i of the device: float and bool tags go into the file and to the
    // value store; string tags are not written.
    void Write(std::size_t i, bool flag, double fval);

  private:
    Tini_files_poll rec_;
    bool Was_First_opros = false;
    std::mutex Crit_sect_write_f;  // one file access of this device at a time
    bool failureLogged_ = false;
    std::set<std::string> unreadable_;  // files logged as missing or unreadable, until readable again
    void NoteFile(const std::string& file, TPolling_dev_thread& thread);
};

class TIniFilesDriver final : public TPollDriver {
  public:
    const char* DriverName() const override { return "ini_files"; }
    void ClearDevices() override;
    void StopDevices() override;
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
    void WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) override;

  private:
    struct TTagOfSlot {
        TIniFilesSlot* slot = nullptr;
        std::size_t index = 0;
    };
    std::mutex mutex_;
    std::vector<std::pair<std::int32_t, TTagOfSlot>> tags_;  // table number -> slot and position
};

}  // namespace tarvik::plg

#include "core/service/saved_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace tarvik::core {
namespace {

constexpr const char* kValuesFile = "tmp.val2";
constexpr const char* kKvitirFile = "tmp.kvt";
constexpr std::string_view kTimeMark = ";time=";
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";
// Saved times below this (before 14.12.1910) are no real source times.
constexpr rtl::TDateTime kEarliestSavedTime = 4000;

bool FitsAnsi(const std::string& text) {
    return rtl::AnsiIsUtf8() || rtl::AnsiToUtf8(rtl::Utf8ToAnsi(text)) == text;
}

// Makes the rename durable: syncs the folder that holds the file.
void SyncFolder(const std::filesystem::path& file) {
    const int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void SaveLines(const char* name, std::vector<std::string> lines) {
    bool ansi = true;
    for (const std::string& line : lines) {
        if (!FitsAnsi(line)) {
            ansi = false;
            break;
        }
    }
    if (!ansi) {
        if (lines.empty()) lines.emplace_back();
        lines.front().insert(0, kUtf8Bom);
    }
    const std::filesystem::path path = plat::HomePath(name);
    if (!rtl::WriteTextLines(path, lines, ansi ? rtl::TextEncoding::Ansi : rtl::TextEncoding::Utf8))
        throw std::runtime_error("Не удалось записать " + path.string());
    SyncFolder(path);
}

// The saved lines by tag: the rest of each line after "<name>=", in file order per name. A
// line belongs to the tag whose name is the longest prefix before an "=" (names may hold "=").
class TSavedLines {
  public:
    explicit TSavedLines(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            for (std::size_t eq = line.rfind('='); eq != std::string::npos && eq > 0;
                 eq = line.rfind('=', eq - 1)) {
                const std::string name = line.substr(0, eq);
                if (FindTagNomer(name) > 0) {
                    rest_[name].push_back(line.substr(eq + 1));
                    break;
                }
            }
        }
    }
    // The next saved rest of tag `name`; false when none is left. Several tags of one name take
    // the lines of that name in turn.
    bool Take(const std::string& name, std::string& rest) {
        auto it = rest_.find(name);
        if (it == rest_.end() || it->second.empty()) return false;
        rest = std::move(it->second.front());
        it->second.pop_front();
        return true;
    }

  private:
    std::unordered_map<std::string, std::deque<std::string>> rest_;
};

// False when the file does not exist; a file that exists but cannot be read throws, and is
// kept for the next start.
bool ReadSaved(const char* name, std::vector<std::string>& lines) {
    const std::filesystem::path path = plat::HomePath(name);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    if (!rtl::ReadTextLines(path, lines)) throw std::runtime_error("Не удалось прочитать " + path.string());
    return true;
}

// The format has no escape: a line break inside a value is written as a blank, so the value
// stays on its own line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

void RestoreValue(std::int32_t nomer, const std::string& name, const std::string& rest) {
    Tx2& tag = Store().Tags[nomer];
    std::string value = rest;
    std::string timeText = rest;
    if (const std::size_t mark = rest.rfind(kTimeMark); mark != std::string::npos) {
        value = rest.substr(0, mark);
        timeText = rest.substr(mark + kTimeMark.size());
    }
    if (value.empty()) return;
    bool alreadySet = false;
    rtl::TDateTime ownTime = 0;
    tag.ReadValue([&](const Tx2& t) {
        alreadySet = t.is_set_val;
        ownTime = t.Source_timestamp1;
    });
    if (alreadySet) return;

    rtl::TDateTime time = rtl::StrToFloatDef(timeText, 0);
    if (time < kEarliestSavedTime) time = ownTime >= kEarliestSavedTime ? ownTime : rtl::Now();
    tag.Do_not_write_this_timestamp_to_arch_chg = time;
    const std::int32_t quality = value.find('?') != std::string::npos ? kQualityBad : kQualityGood;
    SetNewValueToPeremNomer(name, nomer, value, rtl::StrToFloatDef(value, 0), 0, quality, time, time);
}

std::mutex gSaveMutex;

// Saves the values every Save_values_seconds until stopped.
class TPeriodicSaver {
  public:
    explicit TPeriodicSaver(std::int32_t seconds) : thread_([this, seconds] { Run(seconds); }) {}
    ~TPeriodicSaver() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TPeriodicSaver(const TPeriodicSaver&) = delete;
    TPeriodicSaver& operator=(const TPeriodicSaver&) = delete;

  private:
    void Run(std::int32_t seconds) {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop_; })) {
            lock.unlock();
            if (Saved_values_restored && !Stopping) Save_values_logged();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

std::mutex gSaverMutex;
std::unique_ptr<TPeriodicSaver> gSaver;

}  // namespace

std::atomic<bool> Values_save_failed_at_stop{false};

bool Save_values_logged() {
    try {
        Save_values_on_stop();
        return true;
    } catch (...) {
        plat::LogToFileOrJournal("Ошибка сохранения значений тегов: " + CurrentExceptionMessage(), "log_service.txt");
        return false;
    }
}

void Start_periodic_save(std::int32_t seconds) {
    std::lock_guard lock(gSaverMutex);
    gSaver.reset();
    if (seconds > 0) gSaver = std::make_unique<TPeriodicSaver>(seconds);
}

void Stop_periodic_save() {
    std::lock_guard lock(gSaverMutex);
    gSaver.reset();
}

std::vector<std::filesystem::path> Remove_interrupted_saves() {
    std::vector<std::filesystem::path> removed;
    for (const char* name : {kValuesFile, kKvitirFile, "main.gpr", "main.gprutf8", "Modbus.cfg"}) {
        for (auto& path : rtl::RemoveStaleTemporaryFiles(plat::HomePath(name))) {
            plat::LogToFile("Удалён временный файл прерванного сохранения " + path.filename().string(),
                            "log_service.txt");
            removed.push_back(std::move(path));
        }
    }
    return removed;
}

void Save_values_on_stop() {
    // One save at a time: the periodic saver and the stop.
    std::lock_guard lock(gSaveMutex);
    TStore& store = Store();
    std::vector<std::string> values;
    std::vector<std::string> kvitir;
    values.reserve(static_cast<std::size_t>(store.Total));
    kvitir.reserve(static_cast<std::size_t>(store.Total));
    for (std::int32_t i = 1; i <= store.Total; ++i) {
        const Tx2& tag = store.Tags[i];
        const std::string name = tag.perem.Get();
        const TTagValue v = tag.GetValue();
        values.push_back(name + "=" + OneLine(v.Text) + std::string(kTimeMark) +
                         rtl::FloatToStr(v.Source_timestamp1));
        kvitir.push_back(name + (tag.diskr_perem && tag.Need_kvitir ? "=1" : "=0"));
    }
    SaveLines(kValuesFile, std::move(values));
    SaveLines(kKvitirFile, std::move(kvitir));
}

void Load_saved_values() {
    Saved_values_restored = false;
    TStore& store = Store();
    // Both files are read before anything is restored or deleted: one that cannot be read
    // leaves both in place.
    std::vector<std::string> valueLines;
    std::vector<std::string> kvitirLines;
    const bool haveValues = ReadSaved(kValuesFile, valueLines);
    const bool haveKvitir = ReadSaved(kKvitirFile, kvitirLines);

    if (haveValues) {
        TSavedLines saved(valueLines);
        for (std::int32_t i = 1; i <= store.Total; ++i) {
            const std::string name = store.Tags[i].perem.Get();
            std::string rest;
            if (saved.Take(name, rest)) RestoreValue(i, name, rest);
        }
    }
    if (haveKvitir) {
        TSavedLines saved(kvitirLines);
        for (std::int32_t i = 1; i <= store.Total; ++i) {
            Tx2& tag = store.Tags[i];
            std::string rest;
            if (saved.Take(tag.perem.Get(), rest) && tag.diskr_perem && rest == "1") tag.Need_kvitir = true;
        }
    }
    Saved_values_restored = true;
}

}  // namespace tarvik::core

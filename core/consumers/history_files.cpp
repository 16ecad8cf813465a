#include "core/consumers/history_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/consumers/events_log.h"
#include "core/store/store.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::core {
namespace {

static_assert(std::endian::native == std::endian::little, "history records are little-endian");

// Writers of the same .dtx file meet at one of these locks (chosen by the file's path).
constexpr std::size_t kHistoryLockStripes = 64;
std::array<std::mutex, kHistoryLockStripes> gHistoryLocks;
std::mutex gJournalLock;
std::mutex gPeriodicLock;

std::string TwoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// The file in the day folder of `now`; the caller reads the clock once, so that a record or line
// written at midnight lands in the folder of its own time.
std::filesystem::path DayFile(std::string_view fileName, rtl::TDateTime now) {
    std::filesystem::path folder = History_day_folder(now);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows in the write that follows
    return folder / std::string(fileName);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One event or snapshot is one line: control characters of names and values are escaped.
void AppendLineOrThrow(const std::filesystem::path& path, const std::string& line) {
    if (!rtl::AppendTextLine(path, rtl::OneLineText(line)))
        throw std::runtime_error("Ошибка записи файла " + path.string());
}

bool IsOnText(const std::string& t) {
    return t == "1" || t == "-1" || t == "True";
}

bool IsOffText(const std::string& t) {
    return t == "0" || t == "False";
}

class THistoryFiles final : public THistoryOut {
  public:
    void Write_history_file(const std::string& name, std::int32_t nomer, bool good, double value) override {
        core::Write_history_file(name, nomer, good, value);
    }
    void Write_history_file_at(const std::string& name, std::int32_t nomer, const std::string& valueText,
                               const std::string& message, bool messageOnly) override {
        core::Write_history_file_at(name, nomer, valueText, message, messageOnly);
    }
    void Add_switch_event(std::int32_t nomer, TDateTime time) override {
        core::Add_switch_event(nomer, time);
    }
};

}  // namespace

std::filesystem::path History_day_folder(rtl::TDateTime date) {
    int year, month, day;
    rtl::DecodeDate(date, year, month, day);
    char yearText[16];
    std::snprintf(yearText, sizeof yearText, "%04d", year);
    return plat::HomePath("history") / yearText / TwoDigits(month) / TwoDigits(day);
}

std::string History_file_name(std::string_view tagName) {
    std::string out;
    out.reserve(tagName.size() + 4);
    for (const char c : tagName) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + ".dtx";
}

void Write_history_file(const std::string& Name, std::int32_t Nomer, bool Good, double Value) {
    (void)Nomer;
    const double now = rtl::Now();
    const std::filesystem::path path = DayFile(History_file_name(Name), now);
    std::array<unsigned char, kHistoryRecordSize> record{};
    std::memcpy(record.data(), &now, 8);
    std::memcpy(record.data() + 8, &Value, 8);
    record[16] = Good ? 1 : 0;
    std::lock_guard lock(gHistoryLocks[std::hash<std::string>{}(path.native()) % kHistoryLockStripes]);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // the record is lost, as any error of the history file
    WriteAll(fd, record.data(), record.size());
    ::close(fd);
}

void Write_history_file_at(const std::string& Name, std::int32_t Nomer, const std::string& ValueText,
                           const std::string& Message, bool MessageOnly) {
    (void)Name;
    const Tx2* tag = Store().TagAt(Nomer);
    if (!tag || !tag->Arch_Ghurnal) return;
    const rtl::TDateTime now = rtl::Now();
    std::string line = rtl::FormatDateTime("hh:nn:ss ", now);
    if (MessageOnly) {
        line += Message;
    } else {
        line += tag->Obj_Rus_Name + " " + (tag->Rus_name.empty() ? tag->perem.Get() : tag->Rus_name);
        if (!Message.empty())
            line += " " + Message;
        else if (IsOnText(ValueText))
            line += " Включение ";
        else if (IsOffText(ValueText))
            line += " Отключение ";
    }
    std::lock_guard lock(gJournalLock);
    AppendLineOrThrow(DayFile("reg.txt", now), line);
}

void Write_history_periodic() {
    const TStore& store = Store();
    std::vector<const Tx2*> tags;
    for (std::int32_t n = 1; n <= store.Total; ++n)
        if (store.Tags[n].Arch_Interval) tags.push_back(&store.Tags[n]);
    const rtl::TDateTime now = rtl::Now();
    std::string line = rtl::TimeToStr(now) + ";";
    for (const Tx2* t : tags) line += t->GetText() + ";";

    std::lock_guard lock(gPeriodicLock);
    const std::filesystem::path path = DayFile("archiv.csv", now);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::string header = "\"Время\";";
        for (const Tx2* t : tags) {
            std::string name = t->Rus_name.empty() ? t->perem.Get() : t->Rus_name;
            std::string quoted;
            for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            header += "\"" + quoted + "\";";
        }
        AppendLineOrThrow(path, header);
    }
    AppendLineOrThrow(path, line);
}

std::int32_t FindNomerPeremByName(const std::string& Name) {
    return FindTagNomer(Name);
}

THistoryOut& History_consumer() {
    static THistoryFiles consumer;
    return consumer;
}

}  // namespace tarvik::core

#include "platform/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::plat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRepeatWindow = std::chrono::seconds(1);

std::mutex gLogMutex;
std::atomic<std::uintmax_t> gMaxBytes{kDefaultLogMaxBytes};

// The last text written to a file, and the repeats of it held back since.
struct TRepeat {
    std::string text;
    Clock::time_point written{};
    std::uint64_t held = 0;
};

// Every write goes through one lock: the size check, the rename of a full file and the
// repeat counts of a file must not interleave.
std::mutex gWriteMutex;
std::mutex gJournalMutex;
TJournalSink gJournalSink;
std::unordered_map<std::string, TRepeat> gRepeats;

int OpenAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
}

// Appends the bytes by one write on an O_APPEND descriptor, so lines of several threads or
// processes never mix. A file that would pass the size bound is renamed to "<name>.1" first.
// Only regular files are written: a FIFO or device in the place of a log is left alone.
bool AppendBytes(const std::string& path, std::string_view data) {
    int fd = OpenAppend(path);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const std::uintmax_t bound = gMaxBytes.load();
    if (bound > 0 && st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) + data.size() > bound) {
        ::close(fd);
        ::rename(path.c_str(), (path + std::string(kOldLogSuffix)).c_str());
        fd = OpenAppend(path);
        if (fd < 0) return false;
    }
    bool ok = rtl::WriteAll(fd, data);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::string Encoded(std::string_view line) {
    std::string data = rtl::Utf8ToAnsi(rtl::OneLineText(line));
    data += "\r\n";
    return data;
}

std::string RepeatLine(std::uint64_t held) {
    return rtl::DateTimeToStr(rtl::Now()) + " Предыдущая строка повторена ещё " + std::to_string(held) +
           " раз";
}

// `line` is written unless `text` (the line without its time) repeats the file's previous text
// within the repeat window.
bool AppendLine(std::string_view fileName, std::string_view text, std::string_view line) {
    const std::string path = HomePath(fileName).string();
    const auto now = Clock::now();
    std::lock_guard lock(gWriteMutex);
    TRepeat& r = gRepeats[path];
    if (r.text == text && now - r.written < kRepeatWindow) {
        ++r.held;
        return true;
    }
    std::string data;
    if (r.held > 0) data = Encoded(RepeatLine(r.held));
    data += Encoded(line);
    r.held = 0;
    // Only a line that reached the file holds back its repeats.
    const bool written = AppendBytes(path, data);
    if (written) {
        r.text.assign(text);
        r.written = now;
    } else {
        r.text.clear();
    }
    return written;
}

std::string MsLine(std::string_view text) {
    std::string line = rtl::FormatDateTime("dd-mm-yyyy hh:nn:ss.zzz", rtl::Now());
    line += ' ';
    line += text;
    return line;
}

}  // namespace

bool LogToFile(std::string_view text, std::string_view fileName) {
    std::string line = rtl::DateTimeToStr(rtl::Now());
    line += ' ';
    line += text;
    return AppendLine(fileName, text, line);
}

void LogToFileMs(std::string_view text, std::string_view fileName) {
    bool written = false;
    {
        std::lock_guard lock(gLogMutex);  // the time is taken inside, so lines stay in time order
        written = AppendLine(fileName, text, MsLine(text));
    }
    if (!written) throw std::runtime_error("cannot write log file " + HomePath(fileName).string());
}

void LogToFileMsNoLock(std::string_view text, std::string_view fileName) {
    AppendLine(fileName, text, MsLine(text));
}

bool AppendLogLine(std::string_view fileName, std::string_view line) {
    return AppendLine(fileName, line, line);
}

void Journal(std::string_view text, bool error) {
    const std::string line = rtl::OneLineText(text);
    {
        std::lock_guard lock(gJournalMutex);
        if (gJournalSink) return gJournalSink(line, error);
    }
    syslog(error ? LOG_ERR : LOG_INFO, "%s", line.c_str());
}

void SetJournalSink(TJournalSink sink) {
    std::lock_guard lock(gJournalMutex);
    gJournalSink = std::move(sink);
}

void LogToFileOrJournal(std::string_view text, std::string_view fileName) {
    if (!LogToFile(text, fileName))
        Journal(std::string(text) + " (" + std::string(fileName) + " не записывается)", true);
}

void SetLogMaxBytes(std::uintmax_t bytes) {
    gMaxBytes = bytes;
}

std::uintmax_t LogMaxBytes() {
    return gMaxBytes;
}

void FlushLogRepeats() {
    std::lock_guard lock(gWriteMutex);
    for (auto& [path, r] : gRepeats) {
        if (r.held == 0) continue;
        AppendBytes(path, Encoded(RepeatLine(r.held)));
        r.held = 0;
        r.text.clear();
    }
}

}  // namespace tarvik::plat

#include "platform/logfile.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/textfile.h"

namespace tarvik::plat {
namespace {

std::mutex gLogMutex;

// Every log line goes through here: the line and CR LF in the ANSI code page, written by one
// write on an O_APPEND descriptor, so lines of several threads or processes never mix.
bool AppendLine(std::string_view fileName, std::string_view line) {
    return rtl::AppendTextLine(HomePath(fileName), line);
}

std::string MsLine(std::string_view text) {
    std::string line = rtl::FormatDateTime("dd-mm-yyyy hh:nn:ss.zzz", rtl::Now());
    line += ' ';
    line += text;
    return line;
}

}  // namespace

void LogToFile(std::string_view text, std::string_view fileName) {
    std::string line = rtl::DateTimeToStr(rtl::Now());
    line += ' ';
    line += text;
    AppendLine(fileName, line);
}

void LogToFileMs(std::string_view text, std::string_view fileName) {
    bool written = false;
    {
        std::lock_guard lock(gLogMutex);  // the time is taken inside, so lines stay in time order
        written = AppendLine(fileName, MsLine(text));
    }
    if (!written) throw std::runtime_error("cannot write log file " + HomePath(fileName).string());
}

void LogToFileMsNoLock(std::string_view text, std::string_view fileName) {
    AppendLine(fileName, MsLine(text));
}

bool AppendLogLine(std::string_view fileName, std::string_view line) {
    return AppendLine(fileName, line);
}

}  // namespace tarvik::plat

#include "platform/inifile.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::plat {
namespace {

// One lock for every TIniFile of the process: reading the file again when it changed, and
// changing and writing it, are one step for each call.
std::mutex gIniMutex;

std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// A line break inside a value would start a new line of the file; it is written as a blank.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

}  // namespace

TIniFile::TIniFile(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

void TIniFile::Refresh() {
    TStamp now;
    struct stat st {};
    const bool statOk = ::stat(fileName_.c_str(), &st) == 0;
    if (statOk) {
        now.exists = true;
        now.dev = st.st_dev;
        now.ino = st.st_ino;
        now.size = static_cast<std::uint64_t>(st.st_size);
        now.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        now.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    // A missing file reads as empty. One that is there (or may be) but cannot be read also reads
    // as empty, yet is never written over; reading it is tried again on every call.
    if (loaded_ && now == stamp_ && !readFailed_) return;
    lines_.clear();
    readFailed_ = !statOk && errno != ENOENT;
    if (now.exists && !rtl::ReadTextLines(fileName_, lines_)) {
        lines_.clear();
        readFailed_ = true;
    }
    stamp_ = now;
    loaded_ = true;
    Parse();
}

void TIniFile::Parse() {
    parsed_.assign(lines_.size(), TLine{});
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string text = rtl::Trim(lines_[i]);
        TLine& line = parsed_[i];
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            if (close == std::string::npos) continue;
            line.kind = TLine::Section;
            line.name = rtl::Trim(std::string_view(text).substr(1, close - 1));
        } else {
            size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            line.kind = TLine::Key;
            line.name = rtl::Trim(std::string_view(text).substr(0, eq));
            line.value = Unquote(rtl::Trim(std::string_view(text).substr(eq + 1)));
        }
        line.upper = rtl::AnsiUpperCase(line.name);
    }
}

int TIniFile::FindSection(std::string_view section) const {
    const std::string upper = rtl::AnsiUpperCase(rtl::Trim(section));
    for (size_t i = 0; i < parsed_.size(); ++i)
        if (parsed_[i].kind == TLine::Section && parsed_[i].upper == upper) return static_cast<int>(i);
    return -1;
}

std::vector<int> TIniFile::SectionKeys(std::string_view section) const {
    std::vector<int> keys;
    int header = FindSection(section);
    if (header < 0) return keys;
    for (size_t i = header + 1; i < parsed_.size() && parsed_[i].kind != TLine::Section; ++i) {
        if (parsed_[i].kind != TLine::Key) continue;
        bool seen = false;
        for (int k : keys) seen = seen || parsed_[k].upper == parsed_[i].upper;
        if (!seen) keys.push_back(static_cast<int>(i));
    }
    return keys;
}

int TIniFile::FindKey(std::string_view section, std::string_view ident) const {
    const std::string upper = rtl::AnsiUpperCase(rtl::Trim(ident));
    for (int i : SectionKeys(section))
        if (parsed_[i].upper == upper) return i;
    return -1;
}

void TIniFile::RefreshForWrite() {
    Refresh();
    if (readFailed_)
        throw EIniFileException("Unable to write to " + fileName_.string() + ": the file cannot be read");
}

void TIniFile::Save(const std::vector<std::string>& lines) {
    if (!rtl::WriteTextLines(fileName_, lines))
        throw EIniFileException("Unable to write to " + fileName_.string());
    loaded_ = false;  // read back what the file now holds, with its new stamp
    Refresh();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) {
    std::lock_guard lock(gIniMutex);
    Refresh();
    int i = FindKey(section, ident);
    return i < 0 ? std::string(def) : parsed_[i].value;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view ident, int def) {
    return rtl::StrToIntDef(ReadString(section, ident, ""), def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view ident, double def) {
    double value = 0;
    return rtl::TryStrToFloat(ReadString(section, ident, ""), value) ? value : def;
}

void TIniFile::WriteValue(std::string_view section, std::string_view ident, std::string_view value) {
    RefreshForWrite();
    std::vector<std::string> lines = lines_;
    const std::string key = OneLine(rtl::Trim(ident));
    if (int found = FindKey(section, ident); found >= 0) {
        lines[found] = parsed_[found].name + "=" + OneLine(value);
    } else if (int header = FindSection(section); header >= 0) {
        // After the last line of the section that is not blank.
        size_t at = header + 1;
        for (size_t i = header + 1; i < parsed_.size() && parsed_[i].kind != TLine::Section; ++i)
            if (!rtl::Trim(lines[i]).empty()) at = i + 1;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + OneLine(value));
    } else {
        if (!lines.empty() && !rtl::Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + OneLine(rtl::Trim(section)) + "]");
        lines.push_back(key + "=" + OneLine(value));
    }
    Save(lines);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
    std::lock_guard lock(gIniMutex);
    WriteValue(section, ident, value);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
    WriteString(section, ident, rtl::IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view section, std::string_view ident, double value) {
    WriteString(section, ident, rtl::FloatToStr(value));
}

std::vector<std::string> TIniFile::ReadSections() {
    std::lock_guard lock(gIniMutex);
    Refresh();
    std::vector<std::string> names;
    for (size_t i = 0; i < parsed_.size(); ++i)
        if (parsed_[i].kind == TLine::Section && FindSection(parsed_[i].name) == static_cast<int>(i))
            names.push_back(parsed_[i].name);
    return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) {
    std::lock_guard lock(gIniMutex);
    Refresh();
    std::vector<std::string> keys;
    for (int i : SectionKeys(section)) keys.push_back(parsed_[i].name);
    return keys;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) {
    std::lock_guard lock(gIniMutex);
    Refresh();
    std::vector<std::string> values;
    for (int i : SectionKeys(section)) values.push_back(parsed_[i].name + "=" + parsed_[i].value);
    return values;
}

bool TIniFile::SectionExists(std::string_view section) {
    std::lock_guard lock(gIniMutex);
    Refresh();
    return !SectionKeys(section).empty();
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) {
    std::lock_guard lock(gIniMutex);
    Refresh();
    return FindKey(section, ident) >= 0;
}

void TIniFile::EraseSection(std::string_view section) {
    std::lock_guard lock(gIniMutex);
    RefreshForWrite();
    const std::string upper = rtl::AnsiUpperCase(rtl::Trim(section));
    std::vector<std::string> lines;
    bool erasing = false, erased = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (parsed_[i].kind == TLine::Section) erasing = parsed_[i].upper == upper;
        erased = erased || erasing;
        if (!erasing) lines.push_back(lines_[i]);
    }
    if (erased) Save(lines);
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
    std::lock_guard lock(gIniMutex);
    RefreshForWrite();
    // Every line of that key in the section goes, so no later duplicate comes to light.
    int header = FindSection(section);
    if (FindKey(section, ident) < 0) return;
    const std::string upper = rtl::AnsiUpperCase(rtl::Trim(ident));
    std::vector<std::string> lines;
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (parsed_[i].kind == TLine::Section) inSection = static_cast<int>(i) == header;
        if (!(inSection && parsed_[i].kind == TLine::Key && parsed_[i].upper == upper))
            lines.push_back(lines_[i]);
    }
    Save(lines);
}

}  // namespace tarvik::plat

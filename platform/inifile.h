// INI files in the Windows profile format, read and written like the system's TIniFile:
// "[section]" lines, "key=value" lines, ";" comments; sections and keys compare without regard
// to case (Latin and Cyrillic); the first occurrence of a section or key wins; blanks around
// keys and values are dropped, and a value in matching quotes loses them, as the Windows
// profile functions read it. The file is in the ANSI code page with CR LF line ends.
//
// The file is loaded on first use and loaded again whenever it changed on disk (another object
// or process wrote it), so a read always sees the file as it is, as with the Windows functions.
// Every Write/Erase/Delete changes the text and writes the whole file through a temporary file
// that is renamed over it; comments, blank lines and other lines are kept as they stand.
// All TIniFile objects of the process share one lock, so objects in different threads, even on
// the same file, can be used at the same time without losing updates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::plat {

// Thrown by the writing calls when the file cannot be written ("Unable to write to <file>"),
// also when it exists but cannot be read, so that a write never replaces what it could not see.
class EIniFileException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
  public:
    explicit TIniFile(std::filesystem::path fileName);

    const std::filesystem::path& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view ident, std::string_view def);
    // Decimal or hexadecimal ("$1F", "0x1F"); the default when missing or not a number.
    int ReadInteger(std::string_view section, std::string_view ident, int def);
    // "0" is false, any other integer true; the default when missing or not a number.
    bool ReadBool(std::string_view section, std::string_view ident, bool def);
    // A number with "."; the default when missing or not a number.
    double ReadFloat(std::string_view section, std::string_view ident, double def);

    // The writing calls (EraseSection and DeleteKey too) throw EIniFileException when the file
    // cannot be written, or exists but cannot be read (it reads as empty then); the file and
    // what the object reads afterwards stay as they were.
    void WriteString(std::string_view section, std::string_view ident, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view ident, int value);
    void WriteBool(std::string_view section, std::string_view ident, bool value);  // "1" / "0"
    void WriteFloat(std::string_view section, std::string_view ident, double value);

    std::vector<std::string> ReadSections();                               // every section name
    std::vector<std::string> ReadSection(std::string_view section);        // the keys of a section
    std::vector<std::string> ReadSectionValues(std::string_view section);  // "key=value" lines
    // True when the section holds at least one key (an empty section counts as absent).
    bool SectionExists(std::string_view section);
    bool ValueExists(std::string_view section, std::string_view ident);

    void EraseSection(std::string_view section);  // the header and every line up to the next one
    void DeleteKey(std::string_view section, std::string_view ident);

  private:
    struct TLine {
        enum TKind { Other, Section, Key } kind = Other;
        std::string name;   // section or key as written, trimmed
        std::string upper;  // the name in upper case, for comparing
        std::string value;  // of a key: trimmed, quotes removed
    };
    struct TStamp {
        bool exists = false;
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const TStamp&) const = default;
    };

    void Refresh();
    void RefreshForWrite();  // Refresh, then throws when the file could not be read
    void Parse();
    void Save(const std::vector<std::string>& lines);
    void WriteValue(std::string_view section, std::string_view ident, std::string_view value);
    int FindKey(std::string_view section, std::string_view ident) const;  // line index or -1
    int FindSection(std::string_view section) const;                      // header line or -1
    std::vector<int> SectionKeys(std::string_view section) const;         // key lines, first of each name

    std::filesystem::path fileName_;
    TStamp stamp_;
    bool loaded_ = false;
    bool readFailed_ = false;  // the file is there (or may be) but could not be read
    std::vector<std::string> lines_;
    std::vector<TLine> parsed_;
};

}  // namespace tarvik::plat

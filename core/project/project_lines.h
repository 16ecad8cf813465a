// Line forms of the project file: a reader that takes numbers the way the file's numbers are
// read (blanks and line ends skipped, then one token) and texts as whole lines, and a writer
// of the exact line forms.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::core {

// A line that holds no valid number where a number is expected. The message never quotes the
// line: a damaged file may hold a password where a number should be.
class TProjectReadError : public std::runtime_error {
  public:
    TProjectReadError(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
    int line() const { return line_; }

  private:
    int line_;
};

// "Real" line form: 23 characters, a blank or "-", one digit, a point, 14 digits, "E", the
// exponent's sign and four digits (" 1.25000000000000E+0001"). Not-a-number and infinities,
// which the format has no form for, are written right-aligned as "NAN", "INF", "-INF".
std::string FormatProjectReal(double value);

// The configuration text of plug-in slot `slot` on its one line of the project file. The IEC
// plug-ins (slots 1 "iec104" and 5 "iec101") read their texts line by line: there each line
// break (CR LF, a lone CR or LF) is written as "#13#10" and read back as CR LF. The other slots'
// texts stand as they are (a line break becomes a blank like in every text of the file), so a
// JSON text that holds the letters "#13#10" reads unchanged.
std::string PluginTextToLine(std::size_t slot, std::string_view text);
std::string PluginTextFromLine(std::size_t slot, std::string_view line);

class TProjectLineReader {
  public:
    // `text` is the whole file in UTF-8; it must outlive the reader. Lines end with CR LF, LF or CR.
    explicit TProjectLineReader(std::string_view text);

    // Numbers: skip characters up to code 32 (over line ends), then take the token up to the next
    // such character. Past the end of the file a number reads as 0. A token that is not a number
    // throws TProjectReadError.
    std::int32_t Int();
    double Real();
    // Skips the rest of the current line (the end of a group of numbers).
    void EndLine();
    // One number alone, then the rest of its line.
    std::int32_t IntLine() {
        std::int32_t v = Int();
        EndLine();
        return v;
    }
    bool FlagLine() { return IntLine() == 1; }  // exactly 1 is true
    double RealLine() {
        double v = Real();
        EndLine();
        return v;
    }
    // The rest of the current line (a whole line after EndLine); empty past the end of the file.
    std::string Text();

    // No line is left to read.
    bool AtEof() const { return line_ >= lines_.size(); }
    // How many values were asked for past the end of the file so far: an entry read while this
    // count grew was cut by the end of the file.
    std::size_t EofReads() const { return eof_reads_; }
    // 1-based number of the line the reader stands on (lines + 1 at the end).
    int LineNumber() const { return static_cast<int>(line_) + 1; }

  private:
    std::string_view NextToken();

    std::vector<std::string_view> lines_;
    std::size_t line_ = 0;
    std::size_t col_ = 0;
    std::size_t eof_reads_ = 0;
};

// Builds the file in memory, every line ended by CR LF.
class TProjectLineWriter {
  public:
    // A text line. A text is one line of the file: CR, LF and the other control characters
    // except tab become blanks, so no value (a tag's live text, a comma text item) can split it.
    void Text(std::string_view text);
    void Int(std::int64_t value);
    void Flag(bool value) { Text(value ? "1" : "0"); }
    void Real(double value) { Text(FormatProjectReal(value)); }
    // A number line of several values: the caller appends the parts and ends it.
    std::string& Raw() { return out_; }
    void EndLine() { out_ += "\r\n"; }

    const std::string& str() const { return out_; }
    std::string Take() { return std::move(out_); }
    void Reserve(std::size_t bytes) { out_.reserve(bytes); }

  private:
    std::string out_;
};

}  // namespace tarvik::core

// The line files of the Modbus master (Modbus.cfg, Modbus_serv.gsm): one value a line, no keys,
// CR LF, texts in the ANSI code page; the meaning of a line follows from its position. The one
// reader and writer of these files.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/modbus_cfg.h"
#include "modbus/model.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::modbus {

constexpr std::size_t kMaxNumberChars = 32;  // a number is taken from at most this many characters

// Texts of the file in the ANSI code page, kept byte for byte. A byte that the code page leaves
// undefined (0x98 in Windows-1251) would turn into "?" and change the text on the next save: in
// a single-byte code page such a byte 0x80..0x9F reads as the character U+0080..U+009F, which no
// such code page holds, and is written back as the same byte.
class TCfgCodePage {
  public:
    TCfgCodePage() : utf8_(rtl::AnsiIsUtf8()) {
        if (utf8_) return;
        int single = 0;  // high bytes that are whole characters on their own
        for (int b = 0x80; b <= 0xFF; ++b) {
            const bool defined = rtl::AnsiToUtf8(std::string(1, static_cast<char>(b))) != "?";
            single += defined ? 1 : 0;
            if (b <= 0x9F) undefined_[static_cast<std::size_t>(b - 0x80)] = !defined;
        }
        if (single < 120) undefined_.fill(false);  // a multi-byte code page: left to iconv
    }

    std::string ToUtf8(const std::string& raw) const {
        if (utf8_) return raw;
        std::string out, run;
        for (char c : raw) {
            if (!Undefined(c)) {
                run += c;
                continue;
            }
            out += rtl::AnsiToUtf8(run);
            run.clear();
            out += '\xC2';
            out += c;
        }
        return out + rtl::AnsiToUtf8(run);
    }

    std::string FromUtf8(const std::string& utf8) const {
        if (utf8_) return utf8;
        std::string out, run;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            if (utf8[i] == '\xC2' && i + 1 < utf8.size() && Undefined(utf8[i + 1])) {
                out += rtl::Utf8ToAnsi(run);
                run.clear();
                out += utf8[++i];
                continue;
            }
            run += utf8[i];
        }
        return out + rtl::Utf8ToAnsi(run);
    }

    // The one for the current code page, built once per thread and code page.
    static const TCfgCodePage& Current() {
        thread_local std::string name;
        thread_local std::optional<TCfgCodePage> current;
        const std::string now = rtl::AnsiCodePage();
        if (!current || name != now) {
            current.emplace();
            name = now;
        }
        return *current;
    }

  private:
    bool Undefined(char c) const {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x80 && b <= 0x9F && undefined_[b - 0x80];
    }
    bool utf8_;
    std::array<bool, 32> undefined_{};
};

// The file's lines as raw bytes, read one value at a time. A number skips blanks and line ends
// before it; every value then skips the rest of its line. Past the end numbers are 0 and texts
// empty.
class TCfgReader {
  public:
    explicit TCfgReader(const std::string& data) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i] != '\r' && data[i] != '\n') continue;
            lines_.emplace_back(data, start, i - start);
            if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            start = i + 1;
        }
        if (start < data.size()) lines_.emplace_back(data, start, data.size() - start);
    }

    // False when the text at hand is no number: reading must end.
    bool Int(std::int32_t& value) {
        std::string token;
        if (!Token(token)) {
            value = 0;
            return true;
        }
        return rtl::TryStrToInt(token, value) || Bad(token);
    }
    bool Real(double& value) {
        std::string token;
        if (!Token(token)) {
            value = 0;
            return true;
        }
        return rtl::TryStrToFloat(token, value) || Bad(token);
    }

    // Where reading is: the block of the file, and why it ended early.
    int block = 0;
    bool complete = false;
    std::string stopped;  // the reason reading ended before the last block
    // The 1-based number of the line read last.
    std::size_t Line() const { return next_; }
    // Where reading ended and why: "строке 12 (блок 2): не число \"x\"".
    std::string Where() const {
        return "строке " + std::to_string(Line()) + " (блок " + std::to_string(block) + "): " + stopped;
    }
    // Where the file ended inside a block it had begun ("строке 7 (блок 2): файл оборван посреди
    // блока"), empty when it ended between blocks: values past the end read as 0 and "", as in
    // a file of an older version, but a cut block is a file read only in part.
    const std::string& Cut() const { return cut_; }
    // Reading ends at a count beyond a table's capacity.
    bool OverCapacity(const char* what, std::int32_t capacity) {
        stopped = std::string(what) + " больше " + std::to_string(capacity);
        return false;
    }
    std::string Text() { return codePage_.ToUtf8(Raw()); }
    TBytes Bytes() { return rtl::ToBytes(Raw()); }

  private:
    bool Bad(const std::string& token) {
        stopped = "не число \"" + rtl::OneLineText(token) + "\"";
        return false;
    }
    std::string Raw() {
        if (next_ < lines_.size()) {
            lastBlock_ = block;
            return lines_[next_++];
        }
        PastEnd();
        return {};
    }
    void PastEnd() {
        if (ended_) return;
        ended_ = true;
        if (lastBlock_ == block) cut_ = "строке " + std::to_string(Line()) + " (блок " + std::to_string(block) +
                                        "): файл оборван посреди блока";
    }

    // The next number's characters; false at the end of the file.
    bool Token(std::string& token) {
        while (next_ < lines_.size()) {
            const std::string& line = lines_[next_++];
            std::size_t i = 0;
            while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ') ++i;
            if (i == line.size()) continue;
            std::size_t end = i;
            while (end < line.size() && static_cast<unsigned char>(line[end]) > ' ' &&
                   end - i < kMaxNumberChars)
                ++end;
            token.assign(line, i, end - i);
            lastBlock_ = block;
            return true;
        }
        PastEnd();
        return false;
    }

    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    int lastBlock_ = -1;  // the block of the last value taken
    bool ended_ = false;
    std::string cut_;
    const TCfgCodePage& codePage_ = TCfgCodePage::Current();
};

// Output lines in the file's bytes: texts in the ANSI code page, byte texts as they are.
class TCfgWriter {
  public:
    void Int(std::int64_t v) { lines_.push_back(std::to_string(v)); }
    void Bool(bool v) { lines_.push_back(v ? "1" : "0"); }
    void Real(double v) { lines_.push_back(CfgRealText(v)); }
    void Text(const std::string& utf8) { lines_.push_back(OneLine(codePage_.FromUtf8(utf8))); }
    // A raw command holds no line break (Save_Modbus_cfg refuses such a command beforehand).
    void Bytes(const TBytes& b) { lines_.push_back(rtl::FromBytes(b)); }
    // The file's bytes: every line followed by CR LF.
    std::string Data() const {
        std::string out;
        for (const std::string& line : lines_) out += line + "\r\n";
        return out;
    }

  private:
    // A line break inside a text would shift every later line of the file: it becomes a blank.
    static std::string OneLine(std::string s) {
        std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        return s;
    }
    std::vector<std::string> lines_;
    const TCfgCodePage& codePage_ = TCfgCodePage::Current();
};

}  // namespace tarvik::modbus

/*
 * Turns values into the project file's line forms and takes them back. The reader cuts the text
 * into line views once, then moves a line and column position over them: numbers go through
 * `NextToken`, which crosses line ends, while `Text` and `EndLine` finish the line they stand on.
 * Reads past the end give zero or empty and are counted, so a cut file can be told from a damaged
 * one, which throws. The writer appends to one string, and the plug-in text functions fold and
 * unfold line breaks around it.
 */
#include "core/project/project_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {

std::string FormatProjectReal(double value) {
    if (std::isnan(value) || std::isinf(value)) {
        const char* word = std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
        std::string s(23, ' ');
        const std::string_view w(word);
        s.replace(23 - w.size(), w.size(), w);
        return s;
    }
    if (value == 0) value = 0;  // no "-0"
    // Scientific form with 14 digits after the point: "1.25000000000000e+01".
    char buf[48];
    // The absolute value is formatted so that the sign column can be filled by hand: 12.5 gives
    // "1.25000000000000e+01".
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = s.find('e');
    const std::string_view expDigits = s.substr(e + 2);
    std::string out;
    out.reserve(23);
    out += value < 0 ? '-' : ' ';
    out.append(s.substr(0, e));
    out += 'E';
    out += s[e + 1];
    // The exponent comes with two or three digits, so "01" gets two zeros; the `min` keeps the
    // unsigned subtraction from wrapping.
    out.append(4 - std::min<std::size_t>(4, expDigits.size()), '0');
    out.append(expDigits);
    return out;
}

TProjectLineReader::TProjectLineReader(std::string_view text) {
    std::size_t start = 0;
    const std::size_t n = text.size();
    lines_.reserve(n / 8 + 1);
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines_.push_back(text.substr(start, i - start));
            // CR LF is stepped over as one line end; taken apart it would add an empty line after
            // each line and shift every text.
            i += (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) lines_.push_back(text.substr(start));  // last line without a line end
}

std::string_view TProjectLineReader::NextToken() {
    while (line_ < lines_.size()) {
        const std::string_view line = lines_[line_];
        while (col_ < line.size() && static_cast<unsigned char>(line[col_]) <= 32) ++col_;
        if (col_ < line.size()) {
            const std::size_t start = col_;
            while (col_ < line.size() && static_cast<unsigned char>(line[col_]) > 32) ++col_;
            return line.substr(start, col_ - start);
        }
        // Only blanks were left here, so the search goes on in the next line; a token itself never
        // spans two lines.
        ++line_;
        col_ = 0;
    }
    ++eof_reads_;
    return {};
}

std::int32_t TProjectLineReader::Int() {
    const std::string_view token = NextToken();
    if (token.empty()) return 0;  // past the end of the file
    std::string_view digits = token;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::int64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
    // `from_chars` accepts a minus itself, so the second test refuses "--5", and the end pointer
    // refuses "12x".
    if (digits.empty() || digits[0] == '-' || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        throw TProjectReadError(LineNumber(), "не целое число");
    }
    if (negative) v = -v;
    // The 64-bit value lets "-2147483648" through, whose digits alone exceed the 32-bit range.
    if (v < INT32_MIN || v > INT32_MAX) {
        throw TProjectReadError(LineNumber(), "число вне диапазона");
    }
    return static_cast<std::int32_t>(v);
}

double TProjectLineReader::Real() {
    const std::string_view token = NextToken();
    if (token.empty()) return 0;
    double v = 0;
    if (rtl::TryStrToFloat(token, v)) return v;
    const std::string upper = rtl::UpperCase(token);
    if (upper == "NAN") return NAN;
    if (upper == "INF" || upper == "+INF") return INFINITY;
    if (upper == "-INF") return -INFINITY;
    throw TProjectReadError(LineNumber(), "не число");
}

void TProjectLineReader::EndLine() {
    if (line_ < lines_.size()) {
        ++line_;
        col_ = 0;
    }
}

std::string TProjectLineReader::Text() {
    if (line_ >= lines_.size()) {
        ++eof_reads_;
        return {};
    }
    const std::string_view line = lines_[line_];
    // After `Int` on "7 abc" the column stands behind the 7, so the text is " abc".
    std::string s(line.substr(std::min(col_, line.size())));
    ++line_;
    col_ = 0;
    return s;
}

namespace {

// Control characters other than tab: a CR or LF would end the line early and shift every
// later line of the file.
bool IsLineBreaking(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\t') || u == 127;
}

}  // namespace

namespace {

bool PluginTextKeepsLines(std::size_t slot) {
    return slot == 1 || slot == 5;
}

}  // namespace

std::string PluginTextToLine(std::size_t slot, std::string_view text) {
    if (!PluginTextKeepsLines(slot)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "#13#10";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PluginTextFromLine(std::size_t slot, std::string_view line) {
    if (!PluginTextKeepsLines(slot)) return std::string(line);
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        // `compare` stops at the line's end, so a cut mark such as "#13#1" is copied as letters.
        if (line.compare(i, 6, "#13#10") == 0) {
            out += "\r\n";
            i += 5;
        } else {
            out += line[i];
        }
    }
    return out;
}

void TProjectLineWriter::Text(std::string_view text) {
    const std::size_t start = out_.size();
    out_.append(text);
    // Replacement starts at the text just added; from the buffer's start it would blank the CR LF
    // of every earlier line.
    std::replace_if(out_.begin() + static_cast<std::ptrdiff_t>(start), out_.end(), IsLineBreaking, ' ');
    out_ += "\r\n";
}

void TProjectLineWriter::Int(std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    out_ += "\r\n";
}

}  // namespace tarvik::core

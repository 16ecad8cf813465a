#include "platform/rtl/text.h"

#include <algorithm>
#include <cstdint>

namespace tarvik::rtl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

TUtf8Char DecodeUtf8At(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    if (i + len > s.size()) return {kReplacement, 1};
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {kReplacement, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
    return {cp, len};
}

namespace {

int Units(char32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Byte offset of the character that holds UTF-16 unit `unit` (0-based); text.size() past the end.
// When the unit is the second half of a pair, the offset of that pair is returned.
std::size_t ByteOfUnit(std::string_view s, int unit) {
    std::size_t i = 0;
    int u = 0;
    while (i < s.size()) {
        const TUtf8Char c = DecodeUtf8At(s, i);
        const int w = Units(c.cp);
        if (u + w > unit) return i;
        u += w;
        i += c.bytes;
    }
    return s.size();
}

// Keeps the characters whose UTF-16 units lie inside [from, to) (keep == true) or outside it
// (keep == false). A pair cut by the edge leaves U+FFFD, as its lone half would convert.
std::string SelectUnits(std::string_view s, int from, int to, bool keep) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    int u = 0;
    while (i < s.size()) {
        const TUtf8Char c = DecodeUtf8At(s, i);
        const int w = Units(c.cp);
        const int insideCount = std::max(0, std::min(u + w, to) - std::max(u, from));
        const bool whole = keep ? insideCount == w : insideCount == 0;
        const bool part = insideCount > 0 && insideCount < w;
        if (whole) {
            out.append(s.substr(i, c.bytes));
        } else if (part) {
            AppendUtf8(out, kReplacement);
        }
        u += w;
        i += c.bytes;
    }
    return out;
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Simple case pairs of Latin (ASCII and Latin-1) and Cyrillic letters. Each pair keeps the
// length in UTF-8 bytes, so a converted text has the byte offsets of the original.
char32_t ToUpper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c < 0x80) return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if (c == 0x491) return 0x490;
    return c;
}

char32_t ToLower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c == 0x490) return 0x491;
    return c;
}

template <typename F>
std::string MapChars(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const TUtf8Char c = DecodeUtf8At(s, i);
        if (c.cp == kReplacement && c.bytes == 1) {
            out += s[i];  // an invalid byte stays as it is
        } else {
            AppendUtf8(out, f(c.cp));
        }
        i += c.bytes;
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const TUtf8Char c = DecodeUtf8At(text, i);
        if (c.cp >= 0x10000) {
            const char32_t v = c.cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(c.cp);
        }
        i += c.bytes;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

int Length(std::string_view text) {
    int n = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++n, ++i;
            continue;
        }
        const TUtf8Char c = DecodeUtf8At(text, i);
        n += Units(c.cp);
        i += c.bytes;
    }
    return n;
}

std::string Copy(std::string_view text, int index, int count) {
    if (count <= 0) return {};
    if (index < 1) index = 1;
    const long long end = static_cast<long long>(index - 1) + count;
    return SelectUnits(text, index - 1, static_cast<int>(std::min<long long>(end, 0x7FFFFFFF)), true);
}

std::string Delete(std::string_view text, int index, int count) {
    // As the system's Delete: nothing happens for an index outside the text or a count below 1.
    if (count <= 0 || index < 1) return std::string(text);
    const long long end = static_cast<long long>(index - 1) + count;
    return SelectUnits(text, index - 1, static_cast<int>(std::min<long long>(end, 0x7FFFFFFF)), false);
}

int Pos(std::string_view sub, std::string_view text, int offset) {
    if (sub.empty() || offset < 1) return 0;
    const std::size_t start = ByteOfUnit(text, offset - 1);
    if (start >= text.size()) return 0;
    const std::size_t at = text.find(sub, start);
    if (at == std::string_view::npos) return 0;
    return Length(text.substr(0, at)) + 1;
}

std::string Trim(std::string_view text) {
    return TrimLeft(TrimRight(text));
}

std::string TrimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string AnsiUpperCase(std::string_view text) {
    return MapChars(text, ToUpper);
}
std::string AnsiLowerCase(std::string_view text) {
    return MapChars(text, ToLower);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AnsiUpperCase(a) == AnsiUpperCase(b);
}

std::string StringReplace(std::string_view text, std::string_view from, std::string_view to, bool all,
                          bool ignoreCase) {
    if (from.empty()) return std::string(text);
    // Upper-casing keeps byte offsets, so a match in the upper-cased copy is a match in the text.
    std::string hayUpper, needleUpper;
    std::string_view hay = text, needle = from;
    if (ignoreCase) {
        hayUpper = AnsiUpperCase(text);
        needleUpper = AnsiUpperCase(from);
        hay = hayUpper;
        needle = needleUpper;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (true) {
        const std::size_t at = hay.find(needle, i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        out.append(to);
        i = at + from.size();
        if (!all) break;
    }
    out.append(text.substr(i));
    return out;
}

std::string BytesToHex(std::span<const std::uint8_t> data, std::string_view prefix) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(prefix);
    out.reserve(prefix.size() + data.size() * 3);
    for (std::uint8_t b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
        out += ' ';
    }
    return out;
}

std::vector<std::string> SplitString(std::string_view text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t i = 0;
    while (true) {
        const std::size_t at = text.find(separator, i);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(i));
            break;
        }
        parts.emplace_back(text.substr(i, at - i));
        i = at + 1;
    }
    return parts;
}

std::string OneLineText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F (NEL among them)
                out += "\\u00";
                out += kHex[next >> 4];
                out += kHex[next & 0xF];
                ++i;
                continue;
            }
        }
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace tarvik::rtl

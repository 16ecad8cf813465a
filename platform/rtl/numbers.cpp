#include "platform/rtl/numbers.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarvik::rtl {

namespace {

// A finite double as decimal digits: value = d1.d2d3... * 10^exp, digits without leading zeros
// (zero is "0" with exp 0).
struct TDecimal {
    std::string digits;
    int exp = 0;
    bool negative = false;
};

// The value correctly rounded to `precision` significant digits (1..17).
TDecimal ToDecimal(double value, int precision) {
    TDecimal d;
    d.negative = std::signbit(value);
    value = std::fabs(value);
    if (value == 0) {
        d.digits = "0";
        return d;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
    const std::string_view s(buf, r.ptr - buf);
    const std::size_t e = s.find('e');
    for (std::size_t i = 0; i < e; ++i) {
        if (s[i] != '.') d.digits += s[i];
    }
    std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), d.exp);
    return d;
}

void StripTrailingZeros(std::string& digits, std::size_t keep) {
    while (digits.size() > keep && digits.back() == '0') digits.pop_back();
}

// Rounds half away from zero so that `keep` digits remain (keep may be 0 or negative).
void RoundDigits(TDecimal& d, int keep) {
    if (keep >= static_cast<int>(d.digits.size())) return;
    if (keep < 0) {
        d.digits = "0", d.exp = 0;
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        }
    }
    StripTrailingZeros(d.digits, 1);
    if (d.digits.empty()) d.digits = "0", d.exp = 0;
}

bool IsZero(const TDecimal& d) {
    return d.digits.find_first_not_of('0') == std::string::npos;
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The "C" locale for strtod_l, so the process locale never changes the decimal point.
locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// ---- FormatFloat ----

struct TPicture {
    int intPlaceholders = 0;
    int firstZero = -1;  // index of the first '0' among the integer placeholders
    int fracPlaceholders = 0;
    int fracMin = 0;  // fraction digits always shown (up to the last '0')
    bool thousands = false;
    bool scientific = false;
    int intZeros = 0;
};

// Calls f(kind, text) for each element of a picture: 'q' quoted or plain literal text,
// '0'/'#' placeholder, '.', ',', 'E' exponent (text = "E+00" as written).
template <typename F>
void WalkPicture(std::string_view p, F f) {
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = p.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? p.size() : end;
            f('q', p.substr(i + 1, stop - i - 1));
            i = stop == p.size() ? stop : stop + 1;
        } else if (c == '0' || c == '#' || c == '.' || c == ',') {
            f(c, p.substr(i, 1));
            ++i;
        } else if ((c == 'E' || c == 'e') && i + 1 < p.size() && (p[i + 1] == '+' || p[i + 1] == '-')) {
            std::size_t j = i + 2;
            while (j < p.size() && p[j] == '0') ++j;
            f('E', p.substr(i, j - i));
            i = j;
        } else {
            f('q', p.substr(i, 1));
            ++i;
        }
    }
}

TPicture ScanPicture(std::string_view p) {
    TPicture pic;
    bool inFrac = false;
    WalkPicture(p, [&](char kind, std::string_view) {
        if (pic.scientific) return;
        switch (kind) {
            case '0':
            case '#':
                if (inFrac) {
                    ++pic.fracPlaceholders;
                    if (kind == '0') pic.fracMin = pic.fracPlaceholders;
                } else {
                    if (kind == '0') {
                        if (pic.firstZero < 0) pic.firstZero = pic.intPlaceholders;
                        ++pic.intZeros;
                    }
                    ++pic.intPlaceholders;
                }
                break;
            case '.':
                inFrac = true;
                break;
            case ',':
                if (!inFrac) pic.thousands = true;
                break;
            case 'E':
                pic.scientific = true;
                break;
            default:
                break;
        }
    });
    return pic;
}

std::string FormatSection(std::string_view p, double value, bool withSign) {
    const TPicture pic = ScanPicture(p);
    // Rounding starts from the 15 digits FloatToStr shows, so a value written "2.675" formats
    // as "2.68" with two decimals, not as its binary neighbour 2.67499999...
    TDecimal d = ToDecimal(value, 15);
    int exp10 = 0;
    std::string intDigits, fracDigits;
    if (pic.scientific) {
        const int lead = std::max(1, pic.intZeros);
        RoundDigits(d, lead + pic.fracPlaceholders);
        std::string all = d.digits;
        if (all.size() < static_cast<std::size_t>(lead + pic.fracPlaceholders))
            all.resize(lead + pic.fracPlaceholders, '0');
        exp10 = IsZero(d) ? 0 : d.exp - (lead - 1);
        intDigits = all.substr(0, lead);
        fracDigits = all.substr(lead);
    } else {
        if (d.exp >= 18) return FloatToStr(value);
        RoundDigits(d, d.exp + 1 + pic.fracPlaceholders);
        if (!IsZero(d)) {
            // Digits at powers exp .. -fracPlaceholders.
            const int intCount = std::max(0, d.exp + 1);
            std::string all = std::string(std::max(0, -d.exp - 1), '0') + d.digits;
            all.resize(intCount + pic.fracPlaceholders, '0');
            intDigits = all.substr(0, intCount);
            fracDigits = all.substr(intCount);
        } else {
            fracDigits.assign(pic.fracPlaceholders, '0');
        }
    }
    if (!intDigits.empty() && intDigits.find_first_not_of('0') == std::string::npos && !pic.scientific)
        intDigits.clear();
    StripTrailingZeros(fracDigits, pic.fracMin);
    const bool negative = d.negative && !IsZero(d);

    std::string out;
    if (negative && withSign) out += '-';
    const int n = pic.intPlaceholders;
    const int len = static_cast<int>(intDigits.size());
    int placeholder = 0;  // integer placeholders passed
    int fracIndex = 0;
    bool inFrac = false;
    bool anyDigit = false;
    bool excessDone = false;
    auto emitSeparatorAfter = [&](int power) {
        if (pic.thousands && anyDigit && power > 0 && power % 3 == 0) out += kThousandSeparator;
    };
    auto emitExcess = [&](int above) {
        if (excessDone) return;
        excessDone = true;
        for (int q = len - 1; q >= above; --q) {
            out += intDigits[len - 1 - q];
            anyDigit = true;
            emitSeparatorAfter(q);
        }
    };
    WalkPicture(p, [&](char kind, std::string_view text) {
        switch (kind) {
            case '0':
            case '#':
                if (!inFrac) {
                    const int power = n - 1 - placeholder;
                    emitExcess(n);
                    if (power < len) {
                        out += intDigits[len - 1 - power];
                        anyDigit = true;
                    } else if (pic.firstZero >= 0 && placeholder >= pic.firstZero) {
                        out += '0';
                        anyDigit = true;
                    }
                    emitSeparatorAfter(power);
                    ++placeholder;
                } else {
                    if (fracIndex < static_cast<int>(fracDigits.size())) out += fracDigits[fracIndex];
                    ++fracIndex;
                }
                break;
            case '.':
                if (!inFrac) {
                    emitExcess(n);
                    inFrac = true;
                    if (!fracDigits.empty()) out += '.';
                }
                break;
            case ',':
                break;
            case 'E': {
                emitExcess(n);
                inFrac = true;
                out += text[0];
                if (exp10 < 0) {
                    out += '-';
                } else if (text[1] == '+') {
                    out += '+';
                }
                std::string e = std::to_string(std::abs(exp10));
                const std::size_t width = text.size() - 2;
                if (e.size() < width) e.insert(0, width - e.size(), '0');
                out += e;
                break;
            }
            default:
                out.append(text);
                break;
        }
    });
    emitExcess(n);
    return out;
}

}  // namespace

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    TDecimal d = ToDecimal(value, 15);
    StripTrailingZeros(d.digits, 1);
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exp >= 15 || d.exp < -4) {
        out += d.digits[0];
        if (n > 1) {
            out += '.';
            out.append(d.digits, 1);
        }
        out += 'E';
        out += std::to_string(d.exp);
    } else if (d.exp >= 0) {
        if (n <= d.exp + 1) {
            out += d.digits;
            out.append(d.exp + 1 - n, '0');
        } else {
            out.append(d.digits, 0, d.exp + 1);
            out += '.';
            out.append(d.digits, d.exp + 1);
        }
    } else {
        out += "0.";
        out.append(-d.exp - 1, '0');
        out += d.digits;
    }
    return out;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

std::string IntToHex(std::uint64_t value, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kHex[value & 0x0F]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(out.size()) < digits)
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    return out;
}

std::string FormatFixed(double value, int decimals, int width) {
    char buf[400];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 60));
    std::string out(buf, r.ec == std::errc() ? r.ptr : buf);
    if (static_cast<int>(out.size()) < width)
        out.insert(0, static_cast<std::size_t>(width) - out.size(), ' ');
    return out;
}

bool TryStrToFloat(std::string_view text, double& result) {
    const std::string_view s = TrimBlanks(text);
    // Check the form first: [sign] digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != s.size()) return false;
    // from_chars rounds correctly, as strtod does, without a copy or a locale; a value out of its
    // range (overflow, underflow) takes the strtod road, which keeps its rules for them.
    double v = 0;
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        const std::string copy(s);
        v = strtod_l(copy.c_str(), nullptr, CLocale());
    }
    if (!std::isfinite(v)) return false;
    result = v;
    return true;
}

double StrToFloatDef(std::string_view text, double def) {
    double v;
    return TryStrToFloat(text, v) ? v : def;
}

namespace {

// Decimal, or hexadecimal after "$", "0x" or "0X" (optionally signed). Hexadecimal texts may
// use the full unsigned width (`hexBits`) and wrap, as the system's StrToInt does for "$FFFFFFFF".
bool ParseInt(std::string_view text, std::int64_t& result, std::int64_t min, std::int64_t max, int hexBits) {
    std::string_view s = TrimBlanks(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    bool hex = false;
    if (!s.empty() && s[0] == '$') {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, hex ? 16 : 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    std::int64_t signedValue;
    if (hex) {
        if (hexBits < 64 && v >> hexBits) return false;
        if (hexBits == 32) {
            signedValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        } else {
            signedValue = static_cast<std::int64_t>(v);
        }
        if (negative) signedValue = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(signedValue));
    } else {
        const std::uint64_t limit =
            negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
        if (v > limit) return false;
        signedValue = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    }
    if (signedValue < min || signedValue > max) return false;
    result = signedValue;
    return true;
}

}  // namespace

bool TryStrToInt(std::string_view text, std::int64_t& result) {
    return ParseInt(text, result, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), 64);
}

bool TryStrToInt(std::string_view text, int& result) {
    std::int64_t v;
    if (!ParseInt(text, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 32))
        return false;
    result = static_cast<int>(v);
    return true;
}

int StrToIntDef(std::string_view text, int def) {
    int v;
    return TryStrToInt(text, v) ? v : def;
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t def) {
    std::int64_t v;
    return TryStrToInt(text, v) ? v : def;
}

namespace {

std::int64_t ClampToInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::int64_t Round(double value) {
    const double f = std::floor(value);
    const double diff = value - f;
    double r = f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) r = f + 1;
    return ClampToInt64(r);
}

std::int64_t Trunc(double value) {
    return ClampToInt64(std::trunc(value));
}

std::string FormatFloat(std::string_view format, double value) {
    if (!std::isfinite(value) || format.empty()) return FloatToStr(value);
    // Up to three sections: positive;negative;zero. Quoted text may hold ';'.
    std::string_view sections[3];
    int count = 0;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= format.size() && count < 3; ++i) {
        if (i < format.size() && quote) {
            if (format[i] == quote) quote = 0;
        } else if (i < format.size() && (format[i] == '\'' || format[i] == '"')) {
            quote = format[i];
        } else if (i == format.size() || format[i] == ';') {
            sections[count++] = format.substr(start, i - start);
            start = i + 1;
        }
    }
    if (value == 0 && count >= 3 && !sections[2].empty()) return FormatSection(sections[2], value, false);
    if (value < 0 && count >= 2 && !sections[1].empty()) return FormatSection(sections[1], -value, false);
    return FormatSection(sections[0], value, true);
}

}  // namespace tarvik::rtl

// The standard routines, given to every script through the host function interface.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "scripting/pascal/eval/code.h"

namespace tarvik::pascal {

namespace {

using P = THostParam;
constexpr TType I = TType::Integer;
constexpr TType F = TType::Float;
constexpr TType B = TType::Boolean;
constexpr TType S = TType::String;

int ClampInt(std::int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

// Pos in time linear in the lengths (glibc's memmem: two-way search for long needles): a plain
// search takes length x length on texts such as a megabyte of 'a' against half of it and a 'b',
// hours within one call that no budget check can end.
std::int64_t LinearPos(const std::string& sub, const std::string& text) {
    if (sub.empty()) return 0;
    const void* at = memmem(text.data(), text.size(), sub.data(), sub.size());
    if (at == nullptr) return 0;
    const auto bytes = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    return rtl::Length(std::string_view(text).substr(0, bytes)) + 1;
}

// The generator behind Random: one per thread, so runs on several threads never share it.
std::mt19937_64& Generator() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// A character of Unicode code `code`, as #n writes it; a surrogate or a code beyond U+10FFFF is
// no character.
std::string CharOf(std::int64_t code) {
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        throw TRangeError("Chr(" + std::to_string(code) + "): no character has this code");
    std::string out;
    rtl::AppendUtf8(out, static_cast<char32_t>(code));
    return out;
}

// The code of a one-character text.
std::int64_t CodeOf(const std::string& text) {
    const std::u16string units = rtl::Utf8ToUtf16(text);
    if (units.size() != 1) throw TRangeError("Ord needs one character, got '" + text + "'");
    return units[0];
}

rtl::TDateTime CheckedDate(std::int64_t y, std::int64_t m, std::int64_t d) {
    rtl::TDateTime result = 0;
    if (y < 1 || y > 9999 || !rtl::TryEncodeDate(static_cast<int>(y), ClampInt(m), ClampInt(d), result))
        throw TConvertError("Invalid argument to date encode: " + std::to_string(y) + ", " + std::to_string(m) +
                            ", " + std::to_string(d));
    return result;
}

rtl::TDateTime CheckedTime(std::int64_t h, std::int64_t n, std::int64_t s, std::int64_t ms) {
    rtl::TDateTime result = 0;
    if (!rtl::TryEncodeTime(ClampInt(h), ClampInt(n), ClampInt(s), ClampInt(ms), result))
        throw TConvertError("Invalid argument to time encode: " + std::to_string(h) + ", " + std::to_string(n) +
                            ", " + std::to_string(s) + ", " + std::to_string(ms));
    return result;
}

// A date-time that the date routines can take apart: within the years 1 to 9999.
double CheckedDateTime(double dt) {
    if (!(dt >= -693593.0 && dt < 2958466.0))
        throw TConvertError("Invalid date-time value " + rtl::FloatToStr(dt));
    return dt;
}

// StringReplace of the first three arguments of `c`. The size of the result first: a short text
// with many matches may otherwise grow into gigabytes before the string bound is seen.
std::string Replace(THostCall& c, bool all, bool ignoreCase) {
    const std::string& s = c.args[0].text;
    const std::string& from = c.args[1].text;
    const std::string& to = c.args[2].text;
    if (all && !from.empty() && to.size() > from.size()) {
        const std::string text = ignoreCase ? rtl::AnsiLowerCase(s) : s;
        const std::string pattern = ignoreCase ? rtl::AnsiLowerCase(from) : from;
        std::size_t matches = 0;
        for (std::size_t at = 0; !pattern.empty() && at + pattern.size() <= text.size();) {
            const void* hit = memmem(text.data() + at, text.size() - at, pattern.data(), pattern.size());
            if (hit == nullptr) break;
            ++matches;
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + pattern.size();
        }
        const std::size_t bound = c.run.MaxStringBytes();
        if (matches > 0 && (to.size() - from.size()) > (bound - std::min(s.size(), bound)) / matches)
            throw TStringTooLong(bound);
    }
    return rtl::StringReplace(s, from, to, all, ignoreCase);
}

void AddMathRoutines(std::vector<THostFunction>& f) {
    auto unary = [&](const char* name, double (*fn)(double)) {
        f.push_back({name, {P{"X", F}}, F, [fn](THostCall& c) { c.result.real = fn(c.args[0].real); }});
    };
    unary("Frac", [](double x) { return x - std::trunc(x); });
    unary("Int", [](double x) { return std::trunc(x); });
    unary("Sqrt", [](double x) { return std::sqrt(x); });
    unary("Sin", [](double x) { return std::sin(x); });
    unary("Cos", [](double x) { return std::cos(x); });
    unary("Exp", [](double x) { return std::exp(x); });
    unary("Ln", [](double x) { return std::log(x); });
    f.push_back({"Abs", {P{"X", I}}, I, [](THostCall& c) {
                     const auto v = static_cast<std::uint64_t>(c.args[0].integer);
                     c.result.integer = static_cast<std::int64_t>(c.args[0].integer < 0 ? 0 - v : v);
                 }});
    f.push_back({"Abs", {P{"X", F}}, F, [](THostCall& c) { c.result.real = std::fabs(c.args[0].real); }});
    f.push_back({"Sqr", {P{"X", I}}, I, [](THostCall& c) {
                     const auto v = static_cast<std::uint64_t>(c.args[0].integer);
                     c.result.integer = static_cast<std::int64_t>(v * v);
                 }});
    f.push_back({"Sqr", {P{"X", F}}, F, [](THostCall& c) { c.result.real = c.args[0].real * c.args[0].real; }});
    f.push_back({"Power", {P{"Base", F}, P{"Exponent", F}}, F, [](THostCall& c) {
                     c.result.real = std::pow(c.args[0].real, c.args[1].real);
                 }});
    f.push_back({"Random", {}, F, [](THostCall& c) {
                     c.result.real = std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
                 }});
    f.push_back({"Random", {P{"Range", I}}, I, [](THostCall& c) {
                     const std::int64_t range = c.args[0].integer;
                     c.result.integer =
                         range <= 0 ? 0 : std::uniform_int_distribution<std::int64_t>(0, range - 1)(Generator());
                 }});
    f.push_back({"Randomize", {}, TType::Void, [](THostCall&) { Generator().seed(std::random_device{}()); }});
}

void AddDateRoutines(std::vector<THostFunction>& f) {
    f.push_back({"EncodeDate", {P{"Year", I}, P{"Month", I}, P{"Day", I}}, F, [](THostCall& c) {
                     c.result.real = CheckedDate(c.args[0].integer, c.args[1].integer, c.args[2].integer);
                 }});
    f.push_back({"EncodeTime", {P{"Hour", I}, P{"Min", I}, P{"Sec", I}, P{"MSec", I}}, F, [](THostCall& c) {
                     c.result.real =
                         CheckedTime(c.args[0].integer, c.args[1].integer, c.args[2].integer, c.args[3].integer);
                 }});
    f.push_back({"TryEncodeDate", {P{"Year", I}, P{"Month", I}, P{"Day", I}, P{"Date", F, true}}, B,
                 [](THostCall& c) {
                     try {
                         c.args[3].real = CheckedDate(c.args[0].integer, c.args[1].integer, c.args[2].integer);
                         c.result.integer = 1;
                     } catch (const TConvertError&) {
                         c.result.integer = 0;
                     }
                 }});
    f.push_back({"TryEncodeTime", {P{"Hour", I}, P{"Min", I}, P{"Sec", I}, P{"MSec", I}, P{"Time", F, true}}, B,
                 [](THostCall& c) {
                     try {
                         c.args[4].real = CheckedTime(c.args[0].integer, c.args[1].integer, c.args[2].integer,
                                                      c.args[3].integer);
                         c.result.integer = 1;
                     } catch (const TConvertError&) {
                         c.result.integer = 0;
                     }
                 }});
    f.push_back({"DecodeDate", {P{"Date", F}, P{"Year", I, true}, P{"Month", I, true}, P{"Day", I, true}},
                 TType::Void, [](THostCall& c) {
                     int y = 0, m = 0, d = 0;
                     rtl::DecodeDate(CheckedDateTime(c.args[0].real), y, m, d);
                     c.args[1].integer = y;
                     c.args[2].integer = m;
                     c.args[3].integer = d;
                 }});
    f.push_back({"DecodeTime",
                 {P{"Time", F}, P{"Hour", I, true}, P{"Min", I, true}, P{"Sec", I, true}, P{"MSec", I, true}},
                 TType::Void, [](THostCall& c) {
                     int h = 0, n = 0, s = 0, ms = 0;
                     rtl::DecodeTime(CheckedDateTime(c.args[0].real), h, n, s, ms);
                     c.args[1].integer = h;
                     c.args[2].integer = n;
                     c.args[3].integer = s;
                     c.args[4].integer = ms;
                 }});
    f.push_back({"DayOfWeek", {P{"Date", F}}, I, [](THostCall& c) {
                     c.result.integer = rtl::DayOfWeek(CheckedDateTime(c.args[0].real));
                 }});
    f.push_back({"Date", {}, F, [](THostCall& c) { c.result.real = rtl::Date(); }});
    f.push_back({"Time", {}, F, [](THostCall& c) { c.result.real = rtl::Time(); }});
    f.push_back({"Now", {}, F, [](THostCall& c) { c.result.real = rtl::Now(); }});
    f.push_back({"DateTimeToUnix", {P{"Value", F}}, I, [](THostCall& c) {
                     c.result.integer = rtl::DateTimeToUnix(CheckedDateTime(c.args[0].real));
                 }});
    f.push_back({"UnixToDateTime", {P{"Value", I}}, F, [](THostCall& c) {
                     c.result.real = CheckedDateTime(rtl::UnixToDateTime(c.args[0].integer));
                 }});
    f.push_back({"DateToStr", {P{"Date", F}}, S, [](THostCall& c) {
                     c.result.text = rtl::DateToStr(CheckedDateTime(c.args[0].real));
                 }});
    f.push_back({"DateTimeToStr", {P{"Value", F}}, S, [](THostCall& c) {
                     c.result.text = rtl::DateTimeToStr(CheckedDateTime(c.args[0].real));
                 }});
    f.push_back({"StrToDate", {P{"S", S}}, F, [](THostCall& c) {
                     if (!rtl::TryStrToDateTime(c.args[0].text, c.result.real))
                         throw TConvertError("'" + c.args[0].text + "' is not a valid date");
                 }});
    f.push_back({"FormatDateTime", {P{"Format", S}, P{"Value", F}}, S, [](THostCall& c) {
                     c.result.text = rtl::FormatDateTime(c.args[0].text, CheckedDateTime(c.args[1].real));
                 }});
}

// Format's directives: "%" [index ":"] ["-"] [width] ["." precision] type, type one of d u x s f
// e g n (upper or lower case), and "%%". d, u and x take Integers; f, e, g and n Floats or
// Integers; s Strings. A missing argument, a wrong type or an unknown directive is an
// EConvertError naming the format, as the engines report it.
std::string FormatText(const std::string& format, const std::vector<TValue>& args, std::size_t maxBytes) {
    auto bad = [&]() -> TConvertError {
        return TConvertError("Format '" + format + "' invalid or incompatible with argument list");
    };
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        auto number = [&]() -> int {
            int n = -1;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                n = (n < 0 ? 0 : n) * 10 + (format[i++] - '0');
                if (n > 1000000) throw bad();
            }
            return n;
        };
        const std::size_t start = i;
        int width = number();
        if (i < format.size() && format[i] == ':') {  // an index: the directive takes that argument
            if (width < 0) throw bad();
            next = static_cast<std::size_t>(width);
            ++i;
            width = -1;
        } else {
            i = start;
        }
        const bool left = i < format.size() && format[i] == '-';
        if (left) ++i;
        width = number();
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            precision = std::max(0, number());
        }
        if (i >= format.size()) throw bad();
        const char type = static_cast<char>(format[i++] | 0x20);
        if (next >= args.size()) throw bad();
        const TValue& arg = args[next++];
        std::string piece;
        switch (type) {
            case 'd':
            case 'u':
            case 'x': {
                if (arg.type != TType::Integer) throw bad();
                const std::int64_t v = arg.integer;
                if (type == 'x') {
                    piece = rtl::IntToHex(static_cast<std::uint64_t>(v), std::clamp(precision, 0, 16));
                } else {
                    // %u writes the value's bits as an unsigned number.
                    const auto bits = static_cast<std::uint64_t>(v);
                    const bool minus = v < 0 && type == 'd';
                    std::string digits = std::to_string(minus ? 0 - bits : bits);
                    if (precision > static_cast<int>(digits.size()))
                        digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
                    piece = (minus ? "-" : "") + digits;
                }
                break;
            }
            case 'f':
            case 'e':
            case 'g':
            case 'n': {
                if (arg.type != TType::Float && arg.type != TType::Integer) throw bad();
                const double v = arg.type == TType::Integer ? static_cast<double>(arg.integer) : arg.real;
                if (type == 'f') {
                    // Half away from zero of the 15-digit decimal form, as the engines round
                    // ("%.1f" of 2.25 is 2.3); the picture format covers values below 1E18.
                    const int places = std::min(precision < 0 ? 2 : precision, 18);
                    piece = std::fabs(v) < 1e18 ? rtl::FormatFloat(
                                                      places == 0 ? std::string("0")
                                                                  : "0." + std::string(static_cast<std::size_t>(places), '0'),
                                                      v)
                                                : rtl::FormatFixed(v, places);
                } else if (type == 'n') {
                    piece = rtl::FormatFloat(
                        "#,##0" + (precision == 0 ? std::string() : "." + std::string(precision < 0 ? 2 : std::min(precision, 18), '0')), v);
                } else if (type == 'g') {
                    piece = rtl::FloatToStr(v);
                } else {
                    piece = rtl::FormatFloat("0." + std::string(precision < 1 ? 14 : std::min(precision, 18) - 1, '0') + "E+000", v);
                }
                break;
            }
            case 's':
                if (arg.type != TType::String) throw bad();
                piece = precision >= 0 ? rtl::Copy(arg.text, 1, precision) : arg.text;
                break;
            default:
                throw bad();
        }
        const int length = rtl::Length(piece);
        if (out.size() + piece.size() + static_cast<std::size_t>(std::max(0, width)) > maxBytes)
            throw TStringTooLong(maxBytes);
        if (width > length) {
            const std::string pad(static_cast<std::size_t>(width - length), ' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

void AddTextRoutines(std::vector<THostFunction>& f) {
    f.push_back({"Format", {P{"Format", S}, P{"Args", TType::ConstArray}}, S, [](THostCall& c) {
                     c.result.text = FormatText(c.args[0].text, c.args[1].items, c.run.MaxStringBytes());
                 }});
    f.push_back({"Delete", {P{"S", S, true}, P{"Index", I}, P{"Count", I}}, TType::Void, [](THostCall& c) {
                     c.args[0].text =
                         rtl::Delete(c.args[0].text, ClampInt(c.args[1].integer), ClampInt(c.args[2].integer));
                 }});
    f.push_back({"Insert", {P{"Source", S}, P{"S", S, true}, P{"Index", I}}, TType::Void, [](THostCall& c) {
                     // An index below 1 inserts at the start, one past the end or more at the end.
                     const int at = std::max(1, ClampInt(c.args[2].integer));
                     std::string& s = c.args[1].text;
                     s = rtl::Copy(s, 1, at - 1) + c.args[0].text + rtl::Copy(s, at, INT32_MAX);
                 }});
    // Latin and Cyrillic letters both, as Russian users of either dialect expect.
    f.push_back({"UpperCase", {P{"S", S}}, S, [](THostCall& c) { c.result.text = rtl::AnsiUpperCase(c.args[0].text); }});
    f.push_back({"LowerCase", {P{"S", S}}, S, [](THostCall& c) { c.result.text = rtl::AnsiLowerCase(c.args[0].text); }});
    f.push_back({"Trim", {P{"S", S}}, S, [](THostCall& c) { c.result.text = rtl::Trim(c.args[0].text); }});
    f.push_back({"StringReplace", {P{"S", S}, P{"OldPattern", S}, P{"NewPattern", S}}, S,
                 [](THostCall& c) { c.result.text = Replace(c, true, false); }});
    // Flags: "[rfReplaceAll, rfIgnoreCase]", a set of the two constants (0 and 1).
    f.push_back({"StringReplace", {P{"S", S}, P{"OldPattern", S}, P{"NewPattern", S}, P{"Flags", TType::ConstArray}}, S,
                 [](THostCall& c) {
                     bool all = false;
                     bool ignoreCase = false;
                     for (const TValue& flag : c.args[3].items) {
                         if (flag.type == I && flag.integer == 0)
                             all = true;
                         else if (flag.type == I && flag.integer == 1)
                             ignoreCase = true;
                         else
                             throw TRangeError("StringReplace: " + ValueToText(flag) + " is no replace flag");
                     }
                     c.result.text = Replace(c, all, ignoreCase);
                 }});
    f.push_back({"StrToIntDef", {P{"S", S}, P{"Default", I}}, I, [](THostCall& c) {
                     if (!rtl::TryStrToInt(c.args[0].text, c.result.integer)) c.result.integer = c.args[1].integer;
                 }});
    f.push_back({"StrToFloatDef", {P{"S", S}, P{"Default", F}}, F, [](THostCall& c) {
                     if (!rtl::TryStrToFloat(c.args[0].text, c.result.real)) c.result.real = c.args[1].real;
                 }});
    f.push_back({"IntToHex", {P{"Value", I}, P{"Digits", I}}, S, [](THostCall& c) {
                     c.result.text = rtl::IntToHex(static_cast<std::uint64_t>(c.args[0].integer),
                                                   std::clamp(ClampInt(c.args[1].integer), 0, 16));
                 }});
    f.push_back({"Chr", {P{"X", I}}, S, [](THostCall& c) { c.result.text = CharOf(c.args[0].integer); }});
    f.push_back({"Ord", {P{"C", S}}, I, [](THostCall& c) { c.result.integer = CodeOf(c.args[0].text); }});
    f.push_back({"Ord", {P{"X", I}}, I, [](THostCall& c) { c.result.integer = c.args[0].integer; }});
    f.push_back({"Ord", {P{"X", B}}, I, [](THostCall& c) { c.result.integer = c.args[0].integer; }});
}

std::vector<THostFunction> Build() {
    std::vector<THostFunction> f;
    for (const TType t : {S, I, F, B}) {
        f.push_back({"Print", {P{"Value", t}}, TType::Void, [](THostCall& c) {
                         c.run.Write(ValueToText(c.args[0]));
                     }});
        f.push_back({"PrintLn", {P{"Value", t}}, TType::Void, [](THostCall& c) {
                         c.run.Write(ValueToText(c.args[0]));
                         c.run.Write("\n");
                     }});
    }
    f.push_back({"PrintLn", {}, TType::Void, [](THostCall& c) { c.run.Write("\n"); }});
    f.push_back({"IntToStr", {P{"Value", I}}, S, [](THostCall& c) {
                     c.result.text = rtl::IntToStr(c.args[0].integer);
                 }});
    f.push_back({"FloatToStr", {P{"Value", F}}, S, [](THostCall& c) {
                     c.result.text = rtl::FloatToStr(c.args[0].real);
                 }});
    f.push_back({"StrToInt", {P{"S", S}}, I, [](THostCall& c) {
                     if (!rtl::TryStrToInt(c.args[0].text, c.result.integer))
                         throw TConvertError("'" + c.args[0].text + "' is not a valid integer value");
                 }});
    f.push_back({"StrToFloat", {P{"S", S}}, F, [](THostCall& c) {
                     if (!rtl::TryStrToFloat(c.args[0].text, c.result.real))
                         throw TConvertError("'" + c.args[0].text + "' is not a valid floating point value");
                 }});
    f.push_back(
        {"Length", {P{"S", S}}, I, [](THostCall& c) { c.result.integer = rtl::Length(c.args[0].text); }});
    f.push_back({"Copy", {P{"S", S}, P{"Index", I}, P{"Count", I}}, S, [](THostCall& c) {
                     c.result.text =
                         rtl::Copy(c.args[0].text, ClampInt(c.args[1].integer), ClampInt(c.args[2].integer));
                 }});
    f.push_back({"Copy", {P{"S", S}, P{"Index", I}}, S, [](THostCall& c) {
                     c.result.text = rtl::Copy(c.args[0].text, ClampInt(c.args[1].integer), INT32_MAX);
                 }});
    f.push_back({"Pos", {P{"SubStr", S}, P{"S", S}}, I, [](THostCall& c) {
                     c.result.integer = LinearPos(c.args[0].text, c.args[1].text);
                 }});
    f.push_back({"ParamCount", {}, I, [](THostCall& c) {
                     c.result.integer = static_cast<std::int64_t>(c.run.params.size());
                 }});
    // 0-based, as the hosts hand parameters over: ParamStr(0) is the first.
    f.push_back({"ParamStr", {P{"Index", I}}, S, [](THostCall& c) {
                     const std::int64_t k = c.args[0].integer;
                     if (k >= 0 && static_cast<std::size_t>(k) < c.run.params.size())
                         c.result.text = c.run.params[static_cast<std::size_t>(k)];
                 }});
    f.push_back({"Inc", {P{"X", I, true}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) + 1);
                 }});
    f.push_back({"Inc", {P{"X", I, true}, P{"N", I}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) +
                                                   static_cast<std::uint64_t>(c.args[1].integer));
                 }});
    f.push_back({"Dec", {P{"X", I, true}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) - 1);
                 }});
    f.push_back({"Dec", {P{"X", I, true}, P{"N", I}}, TType::Void, [](THostCall& c) {
                     c.args[0].integer =
                         static_cast<std::int64_t>(static_cast<std::uint64_t>(c.args[0].integer) -
                                                   static_cast<std::uint64_t>(c.args[1].integer));
                 }});
    f.push_back(
        {"Trunc", {P{"X", F}}, I, [](THostCall& c) { c.result.integer = rtl::Trunc(c.args[0].real); }});
    f.push_back(
        {"Round", {P{"X", F}}, I, [](THostCall& c) { c.result.integer = rtl::Round(c.args[0].real); }});
    AddTextRoutines(f);
    AddMathRoutines(f);
    AddDateRoutines(f);
    return f;
}

}  // namespace

const std::vector<THostFunction>& StandardRoutines() {
    static const std::vector<THostFunction> routines = Build();
    return routines;
}

namespace {

// A byte string's part from `index` (from 1), at most `count` bytes; clamped as Copy is.
std::string ByteCopy(const std::string& s, std::int64_t index, std::int64_t count) {
    if (index < 1) index = 1;
    if (count <= 0 || index > static_cast<std::int64_t>(s.size())) return {};
    return s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// The ps dialect's routines: its strings are bytes of the ANSI code page. Length, Copy, Pos,
// Delete, Insert, Chr and Ord count bytes; every other routine takes and gives UTF-8 through
// AnsiBoundary, so case, formats and dates work on the characters.
std::vector<THostFunction> BuildAnsi() {
    std::vector<THostFunction> routines;
    for (const THostFunction& f : StandardRoutines()) {
        THostFunction a = f;
        const std::string& name = f.name;
        const bool text = !f.params.empty() && f.params[0].type == S;
        if (name == "Length") {
            a.call = [](THostCall& c) { c.result.integer = static_cast<std::int64_t>(c.args[0].text.size()); };
        } else if (name == "Copy") {
            a.call = [](THostCall& c) {
                c.result.text = ByteCopy(c.args[0].text, c.args[1].integer,
                                         c.args.size() > 2 ? c.args[2].integer : INT64_MAX);
            };
        } else if (name == "Pos") {
            a.call = [](THostCall& c) {
                const std::string& sub = c.args[0].text;
                const std::string& in = c.args[1].text;
                const void* at = sub.empty() ? nullptr : memmem(in.data(), in.size(), sub.data(), sub.size());
                c.result.integer = at == nullptr ? 0 : static_cast<const char*>(at) - in.data() + 1;
            };
        } else if (name == "Delete") {
            a.call = [](THostCall& c) {
                std::string& s = c.args[0].text;
                const std::int64_t index = c.args[1].integer;
                const std::int64_t count = c.args[2].integer;
                if (index < 1 || index > static_cast<std::int64_t>(s.size()) || count <= 0) return;
                s.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
            };
        } else if (name == "Insert") {
            a.call = [](THostCall& c) {
                std::string& s = c.args[1].text;
                const std::int64_t index = std::clamp<std::int64_t>(c.args[2].integer, 1, static_cast<std::int64_t>(s.size()) + 1);
                s.insert(static_cast<std::size_t>(index - 1), c.args[0].text);
            };
        } else if (name == "Chr") {
            a.call = [](THostCall& c) {
                const std::int64_t code = c.args[0].integer;
                if (code < 0 || code > 255)
                    throw TRangeError("Chr(" + std::to_string(code) + "): a character code is 0..255");
                c.result.text = std::string(1, static_cast<char>(code));
            };
        } else if (name == "Ord" && text) {
            a.call = [](THostCall& c) {
                if (c.args[0].text.size() != 1)
                    throw TRangeError("Ord needs one character, got '" + rtl::AnsiToUtf8(c.args[0].text) + "'");
                c.result.integer = static_cast<unsigned char>(c.args[0].text[0]);
            };
        } else if (name == "StrToInt") {
            // A ps Integer has 32 bits.
            a.call = [f](THostCall& c) {
                AnsiBoundary(f, c);
                if (c.result.integer != static_cast<std::int32_t>(c.result.integer))
                    throw TConvertError("'" + c.args[0].text + "' is not a valid integer value");
            };
        } else if (name == "StrToIntDef") {
            a.call = [f](THostCall& c) {
                AnsiBoundary(f, c);
                if (c.result.integer != static_cast<std::int32_t>(c.result.integer)) c.result.integer = c.args[1].integer;
            };
        } else {
            a.call = [f](THostCall& c) { AnsiBoundary(f, c); };
        }
        routines.push_back(std::move(a));
    }
    return routines;
}

}  // namespace

void AnsiBoundary(const THostFunction& f, THostCall& c) {
    for (TValue& v : c.args) {
        if (v.type == S) v.text = rtl::AnsiToUtf8(v.text);
        for (TValue& item : v.items)
            if (item.type == S) item.text = rtl::AnsiToUtf8(item.text);
    }
    f.call(c);
    for (std::size_t k = 0; k < f.params.size() && k < c.args.size(); ++k)
        if (f.params[k].isVar && c.args[k].type == S) c.args[k].text = rtl::Utf8ToAnsi(c.args[k].text);
    if (f.result == S) c.result.text = rtl::Utf8ToAnsi(c.result.text);
}

const std::vector<THostFunction>& StandardRoutines(TDialect dialect) {
    if (dialect == TDialect::Dws) return StandardRoutines();
    static const std::vector<THostFunction> routines = BuildAnsi();
    return routines;
}

}  // namespace tarvik::pascal

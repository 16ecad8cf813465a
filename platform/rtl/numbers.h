// Number texts. Numbers always use the decimal point "." whatever the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::rtl {

// General float text with 15 significant digits: "0.3", "1E15", "1E-5", "123456789012345678" is
// written "1.23456789012346E17"; integers up to 15 digits without exponent; "NAN", "INF", "-INF".
// The exponent form is used when the decimal exponent is 15 or more or below -4 ("0.0001", "1E-5").
std::string FloatToStr(double value);
std::string IntToStr(std::int64_t value);
// Upper-case hexadecimal digits of the value, at least `digits` of them: IntToHex(26, 4) is "001A".
std::string IntToHex(std::uint64_t value, int digits);
// The fixed form of printf's "%<width>.<decimals>f": rounded to `decimals` places and right-aligned
// in `width` characters (a longer text is kept whole); "nan", "inf", "-inf" for what is not finite.
std::string FormatFixed(double value, int decimals, int width = 0);

// Parse a decimal number with "." (leading and trailing blanks allowed, exponent allowed; no ",",
// no hexadecimal, no "INF"/"NAN"; a value beyond the double range is not a number).
// Never throws; false (or the default) when the text is not a number.
bool TryStrToFloat(std::string_view text, double& result);
double StrToFloatDef(std::string_view text, double def);
// Decimal, or hexadecimal after "$"/"0x" (a sign may precede either); blanks around are allowed.
// Hexadecimal may use the full unsigned width and wraps: "$FFFFFFFF" is -1 as an int.
// False when the text is not a number or out of range.
bool TryStrToInt(std::string_view text, std::int64_t& result);
bool TryStrToInt(std::string_view text, int& result);
int StrToIntDef(std::string_view text, int def);
std::int64_t StrToInt64Def(std::string_view text, std::int64_t def);

// Rounding half to even (2.5 -> 2, 3.5 -> 4) and truncation toward zero. Values beyond the
// 64-bit range give its limits, NaN gives 0.
std::int64_t Round(double value);
std::int64_t Trunc(double value);

// Picture formats "0", "0.00", "#,##0.0", "0.###E+00" as the system's format routine uses them:
// up to three sections "positive;negative;zero", quoted literal text, rounding half away from
// zero of the 15-digit decimal form. "," groups thousands with kThousandSeparator. NaN, INF,
// an empty format and values of 1E18 and more in a fixed format give FloatToStr's text.
inline constexpr char kThousandSeparator[] = " ";
std::string FormatFloat(std::string_view format, double value);

}  // namespace tarvik::rtl

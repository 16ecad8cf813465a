#include "scripting/exec_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvik::scripting {

std::string FloatToStrFormat(double value, int precision, int digits) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    digits = std::clamp(digits, 0, 18);
    precision = precision <= 0 ? 15 : std::min(precision, 17);
    // Rounded to `precision` significant digits; the exponent tells the digits before the point.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
    const double rounded = std::strtod(buf, nullptr);
    const char* e = std::strchr(buf, 'e');
    const int exponent = e ? std::atoi(e + 1) : 0;
    if (rounded != 0 && exponent + 1 > precision) {
        std::snprintf(buf, sizeof buf, "%.*E", precision - 1, value);
        return buf;
    }
    char out[512];
    std::snprintf(out, sizeof out, "%.*f", digits, rounded);
    std::string text = out;
    // No minus sign for a value that shows as zero.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

}  // namespace tarvik::scripting

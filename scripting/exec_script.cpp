#include "scripting/exec_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvik::scripting {

std::string FloatToStrFormat(double value, int precision, int digits) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    digits = std::clamp(digits, 0, 18);
    precision = precision <= 0 ? 15 : std::min(precision, 17);
    // The value's first `precision` significant digits, as decimal digits: d.ddd...e<exponent>.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
    const char* e = std::strchr(buf, 'e');
    const int exponent = e ? std::atoi(e + 1) : 0;
    std::string significant;
    for (const char* c = buf; c != e && *c; ++c)
        if (*c >= '0' && *c <= '9') significant += *c;
    const bool allZero = significant.find_first_not_of('0') == std::string::npos;
    if (!allZero && exponent + 1 > precision) {
        // Written from the digits, not by printf, whose separator follows the process locale.
        std::string text = std::signbit(value) ? "-" : "";
        text += significant[0];
        if (significant.size() > 1) text += "." + significant.substr(1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text += exponent < 0 ? "E-" : "E+";
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
        return text;
    }
    // Only these digits are used: they are rounded to `digits` places after the point, so the
    // digits of the binary value beyond the precision cannot tip the result. A half in the last
    // place goes to the even neighbour.
    const int keep = exponent + 1 + digits;  // significant digits that stay
    std::string kept;                         // the value times 10^digits, as decimal digits
    if (keep > 0) {
        kept = significant.substr(0, std::min<std::size_t>(keep, significant.size()));
        if (keep > static_cast<int>(significant.size())) kept.append(keep - significant.size(), '0');
    }
    if (keep >= 0 && keep < static_cast<int>(significant.size())) {
        const char next = significant[keep];
        const bool rest = significant.find_first_not_of('0', keep + 1) != std::string::npos;
        const bool lastOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
        if (next > '5' || (next == '5' && (rest || lastOdd))) {
            int i = static_cast<int>(kept.size()) - 1;
            for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
            if (i >= 0)
                ++kept[i];
            else
                kept.insert(kept.begin(), '1');
        }
    }
    if (kept.size() < static_cast<std::size_t>(digits) + 1) kept.insert(0, digits + 1 - kept.size(), '0');
    const std::size_t start = std::min(kept.find_first_not_of('0'), kept.size() - digits - 1);
    std::string text = kept.substr(start, kept.size() - digits - start);
    if (digits > 0) text += "." + kept.substr(kept.size() - digits);
    // No minus sign for a value that shows as zero.
    if (std::signbit(value) && kept.find_first_not_of('0') != std::string::npos) text.insert(0, "-");
    return text;
}

}  // namespace tarvik::scripting

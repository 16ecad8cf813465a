// Functions of the script library that every engine offers under the same rule.
#pragma once

#include <string>

namespace tarvik::scripting {

// `value` in fixed-point form with "." as separator: a minus sign when negative, at least one
// digit before the point, exactly `digits` digits after it (0..18, rounded). The value is first
// rounded to `precision` significant digits (1..17; 0 or less counts as 15); a value with more
// digits before the point than that comes out in scientific form ("1.23E+05"). Not-a-number and
// the infinities give "NAN", "INF" and "-INF".
std::string FloatToStrFormat(double value, int precision, int digits);

}  // namespace tarvik::scripting

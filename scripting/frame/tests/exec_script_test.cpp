#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripting/exec_script.h"

namespace tarvik::scripting {
namespace {

TEST(FloatToStrFormat, FixedPointWithAPointAndTheGivenDigits) {
    struct TCase {
        double value;
        int precision, digits;
        const char* text;
    };
    const TCase cases[] = {
        {2.5, 15, 2, "2.50"},
        {98.76, 15, 1, "98.8"},
        {-0.25, 15, 3, "-0.250"},
        {0.5, 15, 0, "0"},  // a half in the last place goes to the even neighbour
        {1.5, 15, 0, "2"},
        {0.125, 15, 2, "0.12"},
        // Only the first `precision` digits count: 2.675 is 2.67499999... in binary, but
        // 2.67500000000000 to 15 digits, a half that goes up to the even 8.
        {2.675, 15, 2, "2.68"},
        {-2.675, 15, 2, "-2.68"},
        {2.665, 15, 2, "2.66"},
        {9.995, 15, 2, "10.00"},
        {1.005, 15, 2, "1.00"},
        {0.0006, 15, 3, "0.001"},
        {0.0004, 15, 3, "0.000"},
        {99.96, 3, 1, "100.0"},
        {0.6, 15, 0, "1"},
        {1e-300, 15, 18, "0.000000000000000000"},
        {123456789012345.0, 15, 2, "123456789012345.00"},
        {-0.001, 15, 2, "0.00"},
        {1.0 / 3, 3, 5, "0.33300"},  // three significant digits, five after the point
        {123456.0, 3, 2, "1.23E+05"},  // more digits before the point than the precision
        {7, 0, 2, "7.00"},             // a precision of 0 counts as 15
        {1.5, 15, 40, "1.500000000000000000"},  // at most 18 digits
        {1.5, 15, -3, "2"},
        {std::numeric_limits<double>::quiet_NaN(), 15, 2, "NAN"},
        {-std::numeric_limits<double>::infinity(), 15, 2, "-INF"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FloatToStrFormat(c.value, c.precision, c.digits), c.text) << c.value << " " << c.precision << " " << c.digits;
}

}  // namespace
}  // namespace tarvik::scripting

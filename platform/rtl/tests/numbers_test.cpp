#include "platform/rtl/numbers.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarvik::rtl {
namespace {

TEST(FloatToStr, WritesGeneralFormWithFifteenDigits) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {0, "0"},
        {-0.0, "0"},
        {100, "100"},
        {-0.5, "-0.5"},
        {123.456, "123.456"},
        {1e15, "1E15"},
        {999999999999999, "999999999999999"},
        {123456789012345, "123456789012345"},
        {12345678901234567.0, "1.23456789012346E16"},
        {123456789012345678.0, "1.23456789012346E17"},
        {1.5e20, "1.5E20"},
        {1e-4, "0.0001"},
        {1.25e-4, "0.000125"},
        {1e-5, "1E-5"},
        {-2.5e-7, "-2.5E-7"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {9.9999999999999999e14, "1E15"},
        {std::nan(""), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

TEST(IntToStr, WritesDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(IntToHex, WritesUpperCaseWithAtLeastTheDigitsAsked) {
    EXPECT_EQ(IntToHex(0x1A, 4), "001A");
    EXPECT_EQ(IntToHex(0, 2), "00");
    EXPECT_EQ(IntToHex(0x12345, 2), "12345");
    EXPECT_EQ(IntToHex(0xFFFFFFFFu, 4), "FFFFFFFF");
}

TEST(FormatFixed, RoundsAndAlignsAsPrintfWithoutTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");  // a decimal comma, when the locale exists
    struct Case {
        double value;
        int decimals, width;
        const char* text;
    } cases[] = {
        {12.5, 3, 8, "  12.500"}, {-0.125, 2, 8, "   -0.12"}, {2.675, 2, 0, "2.67"},
        {123456.789, 2, 4, "123456.79"}, {50, 4, 10, "   50.0000"}, {7, 0, 0, "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals, c.width), c.text) << c.value;
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TryStrToFloat, ReadsNumbersWithPoint) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.3", 0.3}, {"  -12.5 ", -12.5}, {"1E15", 1e15}, {"1e-5", 1e-5},   {"2.5E+3", 2500},
        {".5", 0.5},  {"5.", 5},           {"+7", 7},      {"\t42\r\n", 42},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_TRUE(TryStrToFloat(c.text, v)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

TEST(TryStrToFloat, RejectsWhatIsNotANumberWithoutThrowing) {
    for (const char* text : {"", "  ", "1,5", "abc", "1.2.3", "0x1F", "$1F", "inf", "nan", "-", "1e", "1e+",
                             "e5", ".", "1 2", "1e999"}) {
        double v = 77;
        EXPECT_FALSE(TryStrToFloat(text, v)) << text;
        EXPECT_EQ(v, 77) << text;
        EXPECT_EQ(StrToFloatDef(text, -3), -3) << text;
    }
}

// The value is the correctly rounded one that strtod gives, to the last bit: long mantissas,
// halfway cases, subnormal values and exponents at the ends of the range.
TEST(TryStrToFloat, GivesStrtodsValueToTheLastBit) {
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::mt19937_64 random(7);
    std::vector<std::string> texts = {"9007199254740993",
                                      "2.2250738585072011e-308",
                                      "4.9e-324",
                                      "1e-320",
                                      "1.7976931348623157e308",
                                      "0.1",
                                      "123456789012345678901234567890",
                                      "-0",
                                      "+0.0000000000000000000000000001"};
    for (int i = 0; i < 20000; ++i) {
        std::string t = random() % 2 ? "-" : "";
        t += std::to_string(random() % 100000000000000000ULL);
        if (random() % 2) t += "." + std::to_string(random());
        if (random() % 2) t += "e" + std::to_string(static_cast<int>(random() % 640) - 330);
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        const double want = strtod_l(t.c_str(), nullptr, c);
        double v = 0;
        ASSERT_EQ(TryStrToFloat(t, v), std::isfinite(want)) << t;
        if (std::isfinite(want)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want)) << t;
        }
    }
    freelocale(c);
}

TEST(TryStrToFloat, IgnoresProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8") && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    double v = 0;
    const bool parsed = TryStrToFloat("1.5", v);
    const std::string text = FloatToStr(1.5);
    const std::string picture = FormatFloat("0.00", 1.5);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(parsed);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(text, "1.5");
    EXPECT_EQ(picture, "1.50");
}

TEST(TryStrToInt, ReadsDecimalAndHex) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {" 42 ", 42},
        {"-17", -17},
        {"$1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-$10", -16},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        std::int64_t v = -1;
        EXPECT_TRUE(TryStrToInt(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    for (const char* text : {"", "1.5", "12a", "$", "0x", "9223372036854775808", "1 2", "--1"}) {
        std::int64_t v = 5;
        EXPECT_FALSE(TryStrToInt(text, v)) << text;
        EXPECT_EQ(StrToInt64Def(text, -9), -9) << text;
    }
}

TEST(TryStrToInt, CheckesThirtyTwoBitRange) {
    int v = 0;
    EXPECT_TRUE(TryStrToInt("2147483647", v));
    EXPECT_EQ(v, 2147483647);
    EXPECT_FALSE(TryStrToInt("2147483648", v));
    EXPECT_TRUE(TryStrToInt("-2147483648", v));
    EXPECT_EQ(v, std::numeric_limits<int>::min());
    EXPECT_TRUE(TryStrToInt("$FFFFFFFF", v));  // hexadecimal takes the full 32 bits
    EXPECT_EQ(v, -1);
    EXPECT_FALSE(TryStrToInt("$100000000", v));
    EXPECT_EQ(StrToIntDef("x", 3), 3);
}

TEST(Round, RoundsHalfToEvenAndTruncTowardZero) {
    const struct {
        double value;
        std::int64_t rounded, truncated;
    } cases[] = {
        {2.5, 2, 2},
        {3.5, 4, 3},
        {-2.5, -2, -2},
        {-3.5, -4, -3},
        {2.4, 2, 2},
        {2.6, 3, 2},
        {-2.6, -3, -2},
        {0.5, 0, 0},
        {1.5, 2, 1},
        {-0.4, 0, 0},
        {1e10 + 0.5, 10000000000, 10000000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Round(c.value), c.rounded) << c.value;
        EXPECT_EQ(Trunc(c.value), c.truncated) << c.value;
    }
    EXPECT_EQ(Round(std::nan("")), 0);
    EXPECT_EQ(Trunc(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(FormatFloat, AppliesPictureFormats) {
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0", 0.4, "0"},
        {"0", -0.4, "0"},
        {"0.0", 1.25, "1.3"},
        {"0.00", 0.125, "0.13"},
        {"0.00", 3, "3.00"},
        {"0.00", -1.005, "-1.01"},  // the double is a hair below 1.005; its text is "1.005"
        {"0.00", 2.675, "2.68"},
        {"0.0", 1.45, "1.5"},
        {"0.00", 0.1 + 0.2, "0.30"},
        {"0.###", 1.5, "1.5"},
        {"0.###", 2, "2"},
        {"0.###", 1.23456, "1.235"},
        {"#.##", 0.5, ".5"},
        {"00", 7, "07"},
        {"000.0", 12.34, "012.3"},
        {"#", 0, ""},
        {"0", 12345, "12345"},
        {"#,##0.00", 1234567.891, "1 234 567.89"},
        {"#,##0", 999, "999"},
        {"#,##0", -1000, "-1 000"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.00E-00", 12345, "1.23E04"},
        {"0.###E+0", 1500, "1.5E+3"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.0 'кВт'", 3.14, "3.1 кВт"},
        {"0.0;(0.0)", -2, "(2.0)"},
        {"0.0;(0.0);'ноль'", 0, "ноль"},
        {"0.00", 1e20, "1E20"},
        {"", 1.5, "1.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
}

}  // namespace
}  // namespace tarvik::rtl

// Line forms of the project file: reals, number tokens, comma texts, scrambled script texts.

#include "core/project/project_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/project/project_comma_text.h"
#include "core/project/project_script_text.h"
#include "platform/rtl/text.h"

using namespace tarvik::core;

// Pins the text forms of a project file with worked examples, and with round trips of random
// values where a table can't cover the range. Reals and integers are read back through one line
// reader, which moves through its text, so the order of calls decides what a call returns. Comma
// texts join a list of lines into one string and split it again. Script texts go through UTF-16
// units, four hex digits for each, mixed with two keys.
TEST(ProjectReal, WritesTheTwentyThreeCharacterForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, " 0.00000000000000E+0000"},       {-0.0, " 0.00000000000000E+0000"},
        {12.5, " 1.25000000000000E+0001"},      {-12.5, "-1.25000000000000E+0001"},
        {0.25, " 2.50000000000000E-0001"},      {1.0, " 1.00000000000000E+0000"},
        {1e300, " 1.00000000000000E+0300"},     {-1.5e-300, "-1.50000000000000E-0300"},
        {0.1 + 0.2, " 3.00000000000000E-0001"},  // 15 significant digits
        {NAN, "                    NAN"},       {-INFINITY, "                   -INF"},
    };
    // Negative zero loses its sign, and NAN and -INF are padded on the left to the same 23
    // characters.
    for (const Case& c : cases) EXPECT_EQ(FormatProjectReal(c.value), c.text) << c.value;
}

TEST(ProjectReal, ReadsBackToTheSameText) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int i = 0; i < 2000; ++i) {
        const double v = mantissa(gen) * std::pow(10.0, exponent(gen));
        const std::string text = FormatProjectReal(v);
        TProjectLineReader rd(text);
        // Compares texts, not doubles: 15 digits can't hold every double, so the value may shift
        // slightly on reading, but its text must not.
        EXPECT_EQ(FormatProjectReal(rd.Real()), text);
    }
}

TEST(ProjectLineReader, TakesNumbersAcrossLinesAndTextsAsWholeLines) {
    TProjectLineReader rd("  12\t-3 \r\n\r\n+7 junk\r\n text with  blanks \nlast");
    EXPECT_EQ(rd.Int(), 12);
    EXPECT_EQ(rd.Int(), -3);
    EXPECT_EQ(rd.Int(), 7);  // blank line skipped
    // Int stops after its token, so the line has to be finished here before Text can return the
    // next one whole.
    rd.EndLine();            // "junk" dropped with the rest of the line
    EXPECT_EQ(rd.Text(), " text with  blanks ");
    EXPECT_FALSE(rd.AtEof());
    EXPECT_EQ(rd.Text(), "last");
    EXPECT_TRUE(rd.AtEof());
    EXPECT_EQ(rd.EofReads(), 0u);
    EXPECT_EQ(rd.IntLine(), 0);  // past the end: 0 and empty, counted
    EXPECT_EQ(rd.Text(), "");
    EXPECT_EQ(rd.Real(), 0.0);
    EXPECT_EQ(rd.EofReads(), 3u);
}

TEST(ProjectLineReader, RejectsWhatIsNoNumber) {
    // The whole token must be a number within 32 signed bits. "12abc" fails, while "+7 junk" reads
    // as 7 because a blank ends the token.
    for (const char* bad : {"abc", "12abc", "1.5", "-", "+-1", "2147483648", "-2147483649", "$10"}) {
        TProjectLineReader rd(bad);
        EXPECT_THROW(rd.Int(), TProjectReadError) << bad;
    }
    for (const char* good : {"2147483647", "-2147483648", "+5", "007"}) {
        TProjectLineReader rd(good);
        EXPECT_NO_THROW(rd.Int()) << good;
    }
    for (const char* bad : {"1.2.3", "E5", "x"}) {
        TProjectLineReader rd(bad);
        EXPECT_THROW(rd.Real(), TProjectReadError) << bad;
    }
    TProjectLineReader rd("1\n2\nwrong\n");
    rd.IntLine();
    rd.IntLine();
    try {
        rd.IntLine();
        // Ends the test if nothing was thrown, since the line check in the handler would be
        // skipped. Lines count from 1.
        FAIL();
    } catch (const TProjectReadError& e) {
        EXPECT_EQ(e.line(), 3);
    }
}

// An empty list and a list of one empty line must stay distinct, so the latter is written as a
// pair of quotes. With more items the commas alone mark the empty ones.
TEST(CommaText, WritesAndReadsTheListForms) {
    struct Case {
        std::vector<std::string> lines;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
        {{"begin", "  x := 1;", "end."}, "begin,\"  x := 1;\",end."},
        {{"say \"hi\"", "a,b"}, "\"say \"\"hi\"\"\",\"a,b\""},
        {{"Привет", "мир"}, "Привет,мир"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToCommaText(c.lines), c.text);
        EXPECT_EQ(FromCommaText(c.text), c.lines) << c.text;
    }
}

TEST(CommaText, ReadsBlanksOutsideQuotesAsSeparators) {
    using L = std::vector<std::string>;
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(FromCommaText("a b"), (L{"a", "b"}));
    EXPECT_EQ(FromCommaText("  a , b  "), (L{"a", "b"}));
    EXPECT_EQ(FromCommaText("\"ab\"cd"), (L{"ab", "cd"}));
    EXPECT_EQ(FromCommaText("\"open"), (L{"open"}));
    // A blank after the last comma drops the empty item that "a," alone would give.
    EXPECT_EQ(FromCommaText("a, "), (L{"a"}));
}

TEST(ScriptText, GoldenExamples) {
    // The digits fit (unit + first key) mod 65536, XOR second key: 0x41 + 100 = 0xA5, and 0xA5 XOR
    // 0x1234 = 0x1291.
    EXPECT_EQ(Encode_script_text(100, "Ab", 0x1234), "129112F2");
    EXPECT_EQ(Decode_script_text(100, "129112f2", 0x1234), "Ab");  // lower case reads alike
    EXPECT_EQ(Encode_script_text(123, "begin Я;", 54321), "D4ECD4D1D4D3D4D5D4D8D4AAD09BD487");
    EXPECT_EQ(Decode_script_text(123, "D4ECD4D1D4D3D4D5D4D8D4AAD09BD487", 54321), "begin Я;");
    // The sum wraps at 65536 and still takes four digits.
    EXPECT_EQ(Encode_script_text(354, "\xEF\xBF\xB0", 0), "0152");
    EXPECT_EQ(Decode_script_text(354, "0152", 0), "\xEF\xBF\xB0");
    EXPECT_EQ(Encode_script_text(200, "", 77), "");
    EXPECT_EQ(Decode_script_text(200, "", 77), "");
    EXPECT_EQ(Decode_script_text(100, "1291129", 0x1234), "A");  // a trailing part group is ignored
    EXPECT_EQ(Decode_script_text(100, "12G1", 0x1234), std::nullopt);
}

TEST(ScriptText, DecodeOfEncodeGivesTheTextBack) {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> key1(100, 354), key2(0, 65534), len(0, 60), pick(0, 5);
    // U+FFFD wraps with any first key drawn here: 65533 + 100 = 65633, which leaves 97.
    const std::u16string alphabet = u"az ,\"\r\u0416\u044F\u00A0\uFFFD";
    for (int i = 0; i < 500; ++i) {
        std::u16string text;
        for (int n = len(gen); n > 0; --n) {
            switch (pick(gen)) {
                case 0:
                    text += static_cast<char16_t>(0x20 + gen() % 0x5F);
                    break;
                case 1:
                    text += static_cast<char16_t>(0x400 + gen() % 0x60);
                    break;
                case 2:
                    // Starts above the surrogates, as a lone one would not survive the trip
                    // through UTF-8.
                    text += static_cast<char16_t>(0xE000 + gen() % 0x1FFF);
                    break;  // near the wrap
                case 3:
                    text += u"\U0001F600";
                    break;  // a surrogate pair
                default:
                    text += alphabet[gen() % alphabet.size()];
                    break;
            }
        }
        const std::string utf8 = tarvik::rtl::Utf16ToUtf8(text);
        const int k1 = key1(gen);
        const auto k2 = static_cast<std::uint16_t>(key2(gen));
        const std::string scrambled = Encode_script_text(k1, utf8, k2);
        // Length follows UTF-16 units, not bytes: the surrogate pair is two units and takes eight
        // digits.
        ASSERT_EQ(scrambled.size(), 4 * tarvik::rtl::Utf8ToUtf16(utf8).size());
        ASSERT_EQ(Decode_script_text(k1, scrambled, k2), utf8) << k1 << " " << k2;
    }
}

#include "platform/rtl/text.h"

#include <gtest/gtest.h>

namespace tarvik::rtl {
namespace {

// "😀" is one character of two UTF-16 code units.
constexpr const char* kEmoji = "😀";

TEST(Length, CountsUtf16Units) {
    EXPECT_EQ(Length(""), 0);
    EXPECT_EQ(Length("abc"), 3);
    EXPECT_EQ(Length("Привет"), 6);
    EXPECT_EQ(Length(std::string("a") + kEmoji + "б"), 4);
    EXPECT_EQ(Length("\xFF\xD0"), 2);  // invalid bytes count one each
}

TEST(Copy, CutsByUnitsLikeTheSystem) {
    const std::string s = std::string("Тег") + kEmoji + "ёж";  // Т е г 😀😀 ё ж
    const struct {
        int index, count;
        std::string text;
    } cases[] =
        {
            {1, 3, "Тег"},          {2, 2, "ег"}, {0, 2, "Те"}, {-5, 1, "Т"}, {4, 2, kEmoji},
            {6, 100, "ёж"},         {8, 1, ""},   {3, 0, ""},   {3, -1, ""},  {1, 0x7FFFFFFF, s},
            {4, 1, "\xEF\xBF\xBD"},  // half a pair becomes U+FFFD
        };
    for (const auto& c : cases) EXPECT_EQ(Copy(s, c.index, c.count), c.text) << c.index << "," << c.count;
}

TEST(Delete, RemovesRunByUnits) {
    EXPECT_EQ(Delete("Привет", 2, 3), "Пет");
    EXPECT_EQ(Delete("Привет", 5, 100), "Прив");
    EXPECT_EQ(Delete("Привет", 0, 2), "Привет");
    EXPECT_EQ(Delete("Привет", 7, 1), "Привет");
    EXPECT_EQ(Delete(std::string("a") + kEmoji + "b", 2, 2), "ab");
}

TEST(Pos, FindsUnitPosition) {
    const std::string s = std::string(kEmoji) + "ток=ток";
    EXPECT_EQ(Pos("ток", s), 3);
    EXPECT_EQ(Pos("ток", s, 4), 7);
    EXPECT_EQ(Pos("=", "а=б"), 2);
    EXPECT_EQ(Pos("x", "абв"), 0);
    EXPECT_EQ(Pos("", "абв"), 0);
    EXPECT_EQ(Pos("а", "абв", 0), 0);
    EXPECT_EQ(Pos("а", "абв", 4), 0);
}

TEST(Utf16, ConvertsBothWays) {
    const std::string s = std::string("Ёж ") + kEmoji;
    const std::u16string u = Utf8ToUtf16(s);
    EXPECT_EQ(u, u"Ёж \U0001F600");
    EXPECT_EQ(Utf16ToUtf8(u), s);
    EXPECT_EQ(Utf8ToUtf16("a\xC0\xAFz"), u"a\uFFFD\uFFFDz");  // an overlong form is invalid
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Trim, RemovesControlsAndBlanks) {
    EXPECT_EQ(Trim("\t  Текст \r\n"), "Текст");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a \x01"), "  a");
    EXPECT_EQ(Trim("   "), "");
}

TEST(CaseConversion, HandlesLatinAndCyrillic) {
    EXPECT_EQ(AnsiUpperCase("ёж abc Привет ґ é"), "ЁЖ ABC ПРИВЕТ Ґ É");
    EXPECT_EQ(AnsiLowerCase("ЁЖ ABC ПРИВЕТ Є"), "ёж abc привет є");
    EXPECT_EQ(UpperCase("abc ёж"), "ABC ёж");
    EXPECT_EQ(LowerCase("ABC ЁЖ"), "abc ЁЖ");
    EXPECT_TRUE(SameText("Tag1", "TAG1"));
    EXPECT_FALSE(SameText("тег", "ТЕГ"));
    EXPECT_TRUE(AnsiSameText("тёг", "ТЁГ"));
}

TEST(StringReplace, ReplacesAllOrFirst) {
    EXPECT_EQ(StringReplace("a-b-c", "-", "+"), "a+b+c");
    EXPECT_EQ(StringReplace("a-b-c", "-", "+", false), "a+b-c");
    EXPECT_EQ(StringReplace("Тег тЕГ", "ТЕГ", "x", true, true), "x x");
    EXPECT_EQ(StringReplace("Тег", "тег", "x"), "Тег");
    EXPECT_EQ(StringReplace("abc", "", "x"), "abc");
}

TEST(BytesToHex, WritesEachByteAsTwoDigitsAndABlank) {
    const std::uint8_t bytes[] = {0x01, 0xA0, 0xFF};
    EXPECT_EQ(BytesToHex(bytes), "01 A0 FF ");
    EXPECT_EQ(BytesToHex(std::span(bytes, 1), "rx: "), "rx: 01 ");
    EXPECT_EQ(BytesToHex({}, "x"), "x");
}

TEST(SplitString, KeepsEmptyParts) {
    EXPECT_EQ(SplitString("a;;b;", ';'), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(SplitString("один", ';'), (std::vector<std::string>{"один"}));
    EXPECT_TRUE(SplitString("", ';').empty());
}

TEST(TextTest, OneLineTextEscapesEveryControlCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain Текст 1.5", "plain Текст 1.5"},
        {"a\r\nb", "a\\r\\nb"},
        {"\t\x01\x1f\x7f", "\\t\\x01\\x1F\\x7F"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\xC2\x85\xC2\x9F\xC2\xA0", "\\u0085\\u009F\xC2\xA0"},  // C1 controls; NBSP stays
        {"C:\\dir\\x", "C:\\dir\\x"},                              // backslashes stay
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(OneLineText(in), want) << in;
}

}  // namespace
}  // namespace tarvik::rtl

#include "platform/rtl/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvik::rtl {
namespace {

// Restores the code page a test changes.
class CodePage : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = AnsiCodePage(); }
    void TearDown() override { SetAnsiCodePage(saved_); }
    std::string saved_;
};

TEST_F(CodePage, ConvertsCyrillicToCp1251AndBack) {
    SetAnsiCodePage("CP1251");
    EXPECT_FALSE(AnsiIsUtf8());
    const std::string ansi = Utf8ToAnsi("Привет, ёЁ №1");
    EXPECT_EQ(ansi,
              "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xA8 \xB9"
              "1");
    EXPECT_EQ(AnsiToUtf8(ansi), "Привет, ёЁ №1");
    EXPECT_EQ(Utf8ToAnsi("€"), "\x88");
}

TEST_F(CodePage, WritesQuestionMarkForWhatTheTargetLacks) {
    SetAnsiCodePage("CP1251");
    EXPECT_EQ(Utf8ToAnsi("a中b ğ конец"), "a?b ? \xEA\xEE\xED\xE5\xF6");
    // Invalid UTF-8 bytes are replaced one by one as well.
    EXPECT_EQ(Utf8ToAnsi("x\xFFy\xD0"), "x?y?");
    // CP1251 has no character at 0x98.
    EXPECT_EQ(AnsiToUtf8("a\x98z"), "a?z");
}

TEST_F(CodePage, Utf8SettingLeavesTextAsItIs) {
    SetAnsiCodePage("UTF-8");
    EXPECT_TRUE(AnsiIsUtf8());
    EXPECT_EQ(Utf8ToAnsi("Привет 中"), "Привет 中");
    EXPECT_EQ(AnsiToUtf8("\xCF\xF0"), "\xCF\xF0");
}

TEST_F(CodePage, UnknownNameFallsBackToCp1251AndIsReportedOnce) {
    ::testing::internal::CaptureStderr();
    SetAnsiCodePage("no-such-code-page");
    EXPECT_EQ(AnsiCodePage(), "CP1251");
    EXPECT_EQ(Utf8ToAnsi("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");  // never UTF-8 in an ANSI file
    EXPECT_EQ(AnsiToUtf8("\xCF\xF0"), "Пр");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto first = err.find("no-such-code-page");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("no-such-code-page", first + 1), std::string::npos);
}

TEST_F(CodePage, EmptyNameRestoresDefault) {
    SetAnsiCodePage("");
    const char* env = std::getenv("TARVIK_ANSI_CP");
    EXPECT_EQ(AnsiCodePage(), env && *env ? env : "CP1251");
}

TEST(ConvertEncoding, ConvertsBetweenAnyTwoEncodings) {
    EXPECT_EQ(ConvertEncoding("\xEF\xF0\xE8", "CP1251", "KOI8-R"), "\xD0\xD2\xC9");
    EXPECT_EQ(ConvertEncoding("я中", "UTF-8", "UTF-16LE"), std::string("\x4F\x04\x2D\x4E", 4));
    EXPECT_EQ(ConvertEncoding("я-b", "UTF-8", "ASCII"), "?-b");
    // "?" is written in the target encoding.
    EXPECT_EQ(ConvertEncoding("я\xFF", "UTF-8", "UTF-16LE"), std::string("\x4F\x04?\0", 4));
    EXPECT_EQ(ConvertEncoding(std::string("\x3F\x04\xD8", 3), "UTF-16LE", "UTF-8"), "п?");
    EXPECT_EQ(ConvertEncoding("abc", "no-such-encoding", "UTF-8"), "abc");
}

TEST(ConvertEncoding, WorksFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 500; ++i) {
                if (ConvertEncoding(ConvertEncoding("Строка ёж 中", "UTF-8", "CP1251"), "CP1251", "UTF-8") !=
                    "Строка ёж ?")
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Utf8, WellFormedSequencesOnly) {
    struct Case {
        std::string text;
        std::size_t first;  // Utf8SequenceAt(text, 0)
        bool whole;         // IsUtf8(text)
    } cases[] = {
        {"A", 1, true},
        {"д", 2, true},
        {"€", 3, true},
        {"\xF0\x9F\x98\x80", 4, true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", 4, true},   // U+10FFFF
        {"\xC1\xBF", 0, false},          // overlong
        {"\xE0\x9F\xBF", 0, false},      // overlong
        {"\xF0\x8F\xBF\xBF", 0, false},  // overlong
        {"\xED\xA0\x80", 0, false},      // surrogate
        {"\xF4\x90\x80\x80", 0, false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, false},
        {"\x80", 0, false},  // stray continuation byte
        {"\xD0", 0, false},  // cut short
        {"\xE2\x82", 0, false},
        {"\xD0\x41", 0, false},  // no continuation byte
        {"\xE4\xE0", 0, false},  // windows-1251 "да"
        {"ok\xFF", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8SequenceAt(c.text, 0), c.first) << c.text;
        EXPECT_EQ(IsUtf8(c.text), c.whole) << c.text;
    }
    EXPECT_TRUE(IsUtf8(""));
}

TEST(Bytes, KeepEveryByte) {
    const std::string raw("\x00\xFF\x10", 3);
    const TBytes bytes = ToBytes(raw);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(FromBytes(bytes), raw);
}

}  // namespace
}  // namespace tarvik::rtl

#include "iec/base/text_tools.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tarvik::iec {
namespace {

TEST(IecCrcCheck, AddsLowBytesOfCharactersAndStaysBelowTheLimit) {
    TCrcCheck crc;
    crc.Add("Ж");  // U+0416
    EXPECT_EQ(crc.value(), 0x16);
    crc.Add("AB");
    EXPECT_EQ(crc.value(), 0x16 + 0x41 + 0x42);
    EXPECT_EQ(crc.ToString(), "00000099");

    crc.Clear();
    crc.Add(0x0FFFFFFF);  // an integer is added without the reduction
    EXPECT_EQ(crc.value(), 0x0FFFFFFF);
    const std::uint8_t one[] = {1};
    crc.Add(one);  // 0x10000000 becomes 1
    EXPECT_EQ(crc.value(), 1);
    crc.Clear();
    crc.Add(0x0FFFFFFE);
    crc.Add(one);  // exactly the limit stays
    EXPECT_EQ(crc.value(), 0x0FFFFFFF);
}

TEST(IecSplitArray, SplitsOutsideQuotesAndTrimsFields) {
    struct Case {
        const char* line;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {" TS , 1 ,\"Q,1\", 7 ", {"TS", "1", "\"Q,1\"", "7"}},
        {"a,\"open", {"a"}},  // the field without its closing quote is not counted
        {"", {}},
        {"x", {"x"}},
        {"1,2,3,4,5,6", {"1", "2", "3", "4"}},  // at most the size of the array
    };
    TSplitArray split(4, ',');
    for (const Case& c : cases) {
        split.SplitString(c.line);
        std::vector<std::string> got;
        for (int i = 0; i < split.Count(); ++i) got.push_back(split.GetField(i));
        EXPECT_EQ(got, c.fields) << c.line;
    }
    split.SplitString("TS;x");  // another separator: one field
    EXPECT_EQ(split.Count(), 1);
}

TEST(IecSplitArray, FindsAndGetsFieldsWithinCount) {
    TSplitArray split(5, ';');
    split.SplitString("KP;1;Name;1");
    std::int32_t ind = 7;
    EXPECT_TRUE(split.FindField("1", ind));
    EXPECT_EQ(ind, 1);
    EXPECT_FALSE(split.FindField("name", ind));
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(split.GetField(4), "");
    EXPECT_EQ(split.GetField(-1), "");
}

TEST(IecTextHelpers, FitText) {
    EXPECT_EQ(FitText("abcdef", 5), "ab...");
    EXPECT_EQ(FitText("abcdef", 3), "abc");
    EXPECT_EQ(FitText("ab", 4), "ab  ");
    EXPECT_EQ(FitText("Привет мир", 7), "Прив...");  // counts characters, not bytes
    EXPECT_EQ(PadText("Щит", 5), "Щит  ");
    EXPECT_EQ(PadText("abcdef", 3), "abcdef");
}

TEST(IecTextHelpers, NumbersFromTexts) {
    EXPECT_EQ(TextToIntOrZero(""), 0);
    EXPECT_EQ(TextToIntOrZero("-42"), -42);
    EXPECT_THROW(TextToIntOrZero("4x"), std::invalid_argument);
    EXPECT_THROW(TextToIntOrZero("$10"), std::invalid_argument);

    EXPECT_DOUBLE_EQ(TextToFloatSep("3,5", '_'), 3.5);
    EXPECT_DOUBLE_EQ(TextToFloatSep("3.5", '_'), 3.5);
    EXPECT_DOUBLE_EQ(TextToFloatSep("3,5", ','), 3.5);
    EXPECT_DOUBLE_EQ(TextToFloatSep("", ','), 0);
    EXPECT_THROW(TextToFloatSep("3.5", ','), std::invalid_argument);
    EXPECT_THROW(TextToFloatSep("abc", '.'), std::invalid_argument);
}

TEST(IecTextHelpers, UnquoteAndCountMessage) {
    EXPECT_EQ(Unquote("\"Q1\""), "Q1");
    EXPECT_EQ(Unquote("\"\""), "");
    EXPECT_EQ(Unquote("\""), "\"");
    EXPECT_EQ(Unquote("\"Q1"), "\"Q1");
    std::int32_t counter = 1;
    CountMessage("x", counter, 2);
    CountMessage("x", counter, 2);
    EXPECT_EQ(counter, 2);
}

}  // namespace
}  // namespace tarvik::iec

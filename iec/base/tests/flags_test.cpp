#include "iec/base/flags.h"

#include <gtest/gtest.h>

namespace tarvik::iec {
namespace {

enum class TTestBit : std::uint8_t { b0, b1, b2 = 0x81 };  // 0x81 keeps bit 1 after the low 7 bits

TEST(IecFlag, OperationsSetClearAndTestBitsModulo32) {
    TFLAG f;
    EXPECT_FALSE(f.Operation(TFlagOperation::FSet, 3));
    EXPECT_EQ(f.Flags(), 8);
    EXPECT_TRUE(f.Operation(TFlagOperation::FYes, 3));
    EXPECT_TRUE(f.Operation(TFlagOperation::FYes, 35));  // 35 mod 32 = 3
    EXPECT_FALSE(f.Operation(TFlagOperation::FNo, 3));
    EXPECT_TRUE(f.Operation(TFlagOperation::FNo, 33));
    EXPECT_FALSE(f.Operation(TFlagOperation::FSet, 33));  // bit 1
    EXPECT_EQ(f.Flags(), 10);
    EXPECT_FALSE(f.Operation(TFlagOperation::FClear, 3));
    EXPECT_EQ(f.Flags(), 2);
    f.Operation(TFlagOperation::FSet, 31);
    EXPECT_LT(f.Flags(), 0);
    EXPECT_FALSE(f.Operation(TFlagOperation::FClearAll, 0));
    EXPECT_EQ(f.Flags(), 0);
}

TEST(IecFlag, DescendantKeepsLowSevenBitsOfItsMember) {
    TFlagOf<TTestBit> f;
    f.Op(TFlagOperation::FSet, TTestBit::b2);
    EXPECT_EQ(f.Flags(), 2);
    EXPECT_TRUE(f.Op(TFlagOperation::FYes, TTestBit::b1));
    EXPECT_TRUE(f.Yes(TTestBit::b1));
    EXPECT_FALSE(f.Yes(TTestBit::b0));
}

TEST(IecFlag, ShowsAtLeastFourUpperCaseHexDigits) {
    EXPECT_EQ(TFLAG(0x1A).ToString(), "(001Ah)");
    EXPECT_EQ(TFLAG(0x12345).ToString(), "(12345h)");
    EXPECT_EQ(TFLAG(-1).ToString(), "(FFFFFFFFh)");
}

TEST(IecFlag, RoutinesOnPlainWords) {
    EXPECT_TRUE(FlagTest(0x0C, 0x04));
    EXPECT_FALSE(FlagTest(0x0C, 0x03));
    EXPECT_TRUE(FlagTestClear(0x0C, 0x03));
    std::int32_t w = 0;
    FlagSetBits(w, 0x80000001u);
    EXPECT_EQ(w, static_cast<std::int32_t>(0x80000001u));
    FlagClearBits(w, 0x80000000u);
    EXPECT_EQ(w, 1);
    FlagBitSet(w, 0x10, 1);
    EXPECT_EQ(w, 0x11);
    FlagBitSet(w, 0x01, 2);  // anything but 1 clears
    EXPECT_EQ(w, 0x10);
    std::uint8_t b = 0x01;
    FlagSetByteBits(b, 0x80);
    EXPECT_EQ(b, 0x81);
}

}  // namespace
}  // namespace tarvik::iec

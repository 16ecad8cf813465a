#include "platform/opcda/stream.h"

#include <gtest/gtest.h>

namespace tarvik::plat::opcda {
namespace {

TDataStream Sample() {
    TDataStream s;
    s.hClientGroup = 7;
    s.dwTransactionID = 3;
    s.items = {{1, 0xC0, 1234, TOpcVariant::Real(12.5)},      {2, 0x40, 5678, TOpcVariant::Str("Давление")},
               {3, 0xC1, 9, TOpcVariant::Int(-7, VT_I2)},     {4, 0x00, 0, TOpcVariant::Bool(true)},
               {5, 0xC0, 0, TOpcVariant::Real(0.25f, VT_R4)}, {6, 0xC0, 0, TOpcVariant::Str("")}};
    return s;
}

TEST(DataStreamTest, EveryValueKindComesBackWithAndWithoutTheTime) {
    for (const bool withTime : {true, false}) {
        const TDataStream in = Sample();
        const std::vector<std::uint8_t> block = EncodeDataStream(in, withTime);
        TDataStream out;
        ASSERT_TRUE(DecodeDataStream(block, withTime, out));
        EXPECT_EQ(out.hClientGroup, 7u);
        EXPECT_EQ(out.dwTransactionID, 3u);
        ASSERT_EQ(out.items.size(), in.items.size());
        for (std::size_t k = 0; k < in.items.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(out.items[k].hClient, in.items[k].hClient);
            EXPECT_EQ(out.items[k].wQuality, in.items[k].wQuality);
            EXPECT_EQ(out.items[k].ftTimeStamp, withTime ? in.items[k].ftTimeStamp : 0);
            std::string a, b;
            ASSERT_TRUE(VariantToText(in.items[k].value, a));
            ASSERT_TRUE(VariantToText(out.items[k].value, b));
            EXPECT_EQ(a, b);
            EXPECT_EQ(out.items[k].value.vt, in.items[k].value.vt);
        }
    }
}

TEST(DataStreamTest, RefusesBlocksWhoseHeadersPointOutside) {
    const std::vector<std::uint8_t> good = EncodeDataStream(Sample(), true);
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = good;
        for (int k = 0; k < 4; ++k)
            b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        return b;
    };
    const std::size_t textOffset = good[20 + 20 + 4] | (good[20 + 20 + 5] << 8);
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 19),
        patched(0, static_cast<std::uint32_t>(good.size() + 1)),       // size past the block
        patched(4, 1000000),                                           // more items than headers fit
        patched(20 + 4, 5),                                            // value inside the group header
        patched(20 + 4, static_cast<std::uint32_t>(good.size() - 8)),  // VARIANT past the end
        patched(textOffset + 16, 100000),                              // text longer than the block
        patched(textOffset + 16, 3),                                   // odd byte count
    };
    for (std::size_t k = 0; k < bad.size(); ++k) {
        TDataStream out;
        EXPECT_FALSE(DecodeDataStream(bad[k], true, out)) << k;
    }
}

}  // namespace
}  // namespace tarvik::plat::opcda

// The pairing of double points at the slave's start: a direct tag and its inverse tag of one
// TS map row become one double point of the IEC slaves.
#include <gtest/gtest.h>

#include "core/store/store.h"
#include "modbus_slave/slave_server.h"

namespace tarvik::modbus_slave {
namespace {

constexpr std::int32_t kDouble = 3;

class DoublePoints : public ::testing::Test {
  protected:
    void SetUp() override {
        core::Store().Reset();
        core::TStore& s = core::Store();
        s.Total = 4;
        const char* names[] = {"", "Q1_on", "Q1_off", "Q2_on", "Single"};
        for (int t = 1; t <= 4; ++t) s.Tags[t].perem = names[t];
        for (int t = 1; t <= 3; ++t) {
            s.Tags[t].MB_TypeReg = 1;
            s.Tags[t].IEC_Type_TS = kDouble;
        }
        s.Tags[4].MB_TypeReg = 1;
        s.Tags[4].IEC_Type_TS = 1;
        // Row 1 pairs Q1_on with Q1_off; row 2 names Q2_on without an inverse that exists;
        // row 3 is a single point and is left alone.
        s.TS_map.resize(4);
        s.TS_map[1].Name_Perem = "Q1_on";
        s.TS_map[1].Name_Perem_Invers = "Q1_off";
        s.TS_map[1].Nomer_Reg = 70;
        s.TS_map[1].Type_Inf_TS = kDouble;
        s.TS_map[2].Name_Perem = "Q2_on";
        s.TS_map[2].Name_Perem_Invers = "Nowhere";
        s.TS_map[2].Nomer_Reg = 80;
        s.TS_map[2].Type_Inf_TS = kDouble;
        s.TS_map[3].Name_Perem = "Single";
        s.TS_map[3].Type_Inf_TS = 1;
        s.TS_map_count = 3;
    }
    void TearDown() override { core::Store().Reset(); }
};

TEST_F(DoublePoints, DirectAndInverseTagsArePaired) {
    // The inverse tag starts as something else: the pairing makes it a double point's second bit.
    core::Store().Tags[2].MB_TypeReg = 1;
    core::Store().Tags[2].MB_NomerReg = 5;
    Pair_double_points();
    const core::TStore& s = core::Store();
    EXPECT_EQ(s.TS_map[1].Nomer_Perem_prjamoj, 1);
    EXPECT_EQ(s.TS_map[2].Nomer_Perem_prjamoj, 3);
    EXPECT_EQ(s.TS_map[3].Nomer_Perem_prjamoj, 0);

    const core::Tx2& direct = s.Tags[1];
    EXPECT_EQ(direct.IEC_Type_Invers, 0);
    EXPECT_TRUE(direct.IEC_Value_pryamoe_First);
    EXPECT_FALSE(direct.IEC_Value_obratnoje_Firsts);

    const core::Tx2& inverse = s.Tags[2];
    EXPECT_EQ(inverse.IEC_Type_Invers, 1);
    EXPECT_EQ(inverse.IEC_Nomer_pryamoj, 1);
    EXPECT_EQ(inverse.MB_NomerReg, 70);
    EXPECT_EQ(inverse.IEC_Type_TS, kDouble);
    EXPECT_TRUE(inverse.IEC_Value_obratnoje_Firsts);

    // A row whose inverse names no tag still takes its direct tag.
    EXPECT_EQ(s.Tags[3].IEC_Type_Invers, 0);
    EXPECT_TRUE(s.Tags[3].IEC_Value_pryamoe_First);
    // A single point is no part of any pair.
    EXPECT_EQ(s.Tags[4].IEC_Type_TS, 1);
    EXPECT_FALSE(s.Tags[4].IEC_Value_pryamoe_First);
}

TEST_F(DoublePoints, ARowNamingOneTagTwiceIsNoPair) {
    core::Store().TS_map[1].Name_Perem_Invers = "Q1_on";
    Pair_double_points();
    EXPECT_EQ(core::Store().TS_map[1].Nomer_Perem_prjamoj, 0);
    EXPECT_EQ(core::Store().Tags[2].IEC_Type_Invers, 0);
}

}  // namespace
}  // namespace tarvik::modbus_slave

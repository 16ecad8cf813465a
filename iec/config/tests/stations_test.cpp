#include "iec/config/stations.h"

#include <gtest/gtest.h>

namespace tarvik::iec {
namespace {

class IecStations : public ::testing::Test {
  protected:
    void SetUp() override { IecConfig().Reset(); }
    void TearDown() override { IecConfig().Reset(); }
};

TEST_F(IecStations, KpListRefusesThe61stEntryWithMessage1001) {
    TKpList& list = IecConfig().IecKpList;
    for (int i = 1; i <= kKpListSize; ++i)
        EXPECT_EQ(list.Add(std::make_unique<TKpEthernet>(i, 100 + i, KpTypeAddr::kpta_CPPS,
                                                         "КП" + std::to_string(i),
                                                         "10.0.0." + std::to_string(i), 2404)),
                  "");
    EXPECT_EQ(list.Add(std::make_unique<TKpEthernet>(61, 161, KpTypeAddr::kpta_KP, "x", "y", 1)),
              "1001: Мала константа MAX_KPLIST");
    EXPECT_EQ(list.Count(), kKpListSize);
    EXPECT_EQ(TKpList(kKpListSizeMaster).Capacity(), 990);
}

TEST_F(IecStations, KpListLookupsAndWalk) {
    TKpList list;
    EXPECT_EQ(list.FirstKp(), nullptr);
    list.Add(std::make_unique<TKpEthernet>(1, 10, KpTypeAddr::kpta_CPPS, "Север", "10.0.0.1", 2404));
    list.Add(std::make_unique<TKpEthernet>(2, 20, KpTypeAddr::kpta_UDP, "Юг", "10.0.0.2", 2405));
    EXPECT_EQ(list.FindKP_sstID(20)->ID, 2);
    EXPECT_EQ(list.FindKP_KpID(1)->Name, "Север");
    EXPECT_EQ(list.FindKP_KpName("Юг")->sstID, 20);
    EXPECT_EQ(list.FindKP_KpName("юг"), nullptr);
    TKpEthernet* first = list.FirstKp();
    EXPECT_EQ(list.NextKp(first), list.GetIndKP(1));
    EXPECT_EQ(list.NextKp(list.GetIndKP(1)), nullptr);
    TKpEthernet stranger(3, 30, KpTypeAddr::kpta_KP, "", "", 0);
    EXPECT_EQ(list.NextKp(&stranger), nullptr);
    EXPECT_EQ(first->ToString(), " 1 ( 10) IECСевер                   10.0.0.1        2404");
    EXPECT_EQ(list.GetIndKP(1)->ToStringFile(), "KP,2,20,2,Юг,10.0.0.2");
    EXPECT_FALSE(first->prPresent);
}

TEST_F(IecStations, StationTableMarksReceivedOnce) {
    TSstTable& table = IecConfig().SstTable;
    EXPECT_EQ(table.Add(std::make_unique<TSst>(7, "1")), "");
    EXPECT_EQ(FindSstIndex(7), 1);
    EXPECT_EQ(FindSstIndex(8), 0);
    TSst* sst = table.Get(0);
    EXPECT_EQ(sst->ToStringFile(), "SST,7,1");
    EXPECT_EQ(sst->flss.Flags(), 0x80E);  // no files, no KPP1, changed
    sst->flss.Op(TFlagOperation::FClear, TBitFlagSst::bflssChanged);
    ArmMarkReceived(7);
    EXPECT_TRUE(sst->flss.Yes(TBitFlagSst::bflssReceiveTsTit));
    EXPECT_TRUE(sst->flss.Yes(TBitFlagSst::bflssChanged));
    sst->flss.Op(TFlagOperation::FClear, TBitFlagSst::bflssChanged);  // the owner took the change
    ArmMarkReceived(7);
    EXPECT_FALSE(sst->flss.Yes(TBitFlagSst::bflssChanged));
    ArmMarkReceived(99);  // no such station: nothing

    for (int i = 1; i < kSstTableSize; ++i) table.Add(std::make_unique<TSst>(100 + i, "s"));
    EXPECT_EQ(table.Add(std::make_unique<TSst>(999, "s")), "Мала константа MAX_SST");
}

TEST_F(IecStations, FlagsErrorCountsRepeatedKksOnlyWithOption8) {
    TFlagSst f;
    EXPECT_FALSE(f.FlagsError());
    f.Op(TFlagOperation::FSet, TBitFlagSst::bflssRepCCS);
    EXPECT_FALSE(f.FlagsError());
    IecConfig().ArmOptions = 8;
    EXPECT_TRUE(f.FlagsError());
    for (TBitFlagSst b : {TBitFlagSst::bflssNoKPP1, TBitFlagSst::bflssErrTypeEl, TBitFlagSst::bflssRepAddr,
                          TBitFlagSst::bflssRepCtrAddr, TBitFlagSst::bflssRepName}) {
        TFlagSst g;
        g.Op(TFlagOperation::FSet, b);
        EXPECT_TRUE(g.FlagsError()) << static_cast<int>(b);
    }
    TFlagSst other;
    other.Op(TFlagOperation::FSet, TBitFlagSst::bflssNewTs);
    EXPECT_FALSE(other.FlagsError());
}

}  // namespace
}  // namespace tarvik::iec

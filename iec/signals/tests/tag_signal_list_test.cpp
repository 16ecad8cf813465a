#include "iec/signals/tag_signal_list.h"

#include <gtest/gtest.h>

#include "iec/signals/tests/signal_fixture.h"

namespace tarvik::iec {
namespace {

using IecTagSignalList = IecSignalTest;

TEST_F(IecTagSignalList, AddRefusesEmptyNamesAndRepeatedAddresses) {
    TTagSignalList list;
    EXPECT_TRUE(list.AddTag(Signal("A", 10)));
    EXPECT_EQ(list.CheckAdd(Signal("", 11)), "Не задано имя тега");
    EXPECT_FALSE(list.AddTag(Signal("", 11)));
    EXPECT_EQ(list.CheckAdd(Signal("B", 10)),
              "Повтор адреса. имя1=B имя2=A AsduAddress=0001 ObjAddress=00000A");
    EXPECT_FALSE(list.AddTag(Signal("B", 10)));
    EXPECT_TRUE(list.AddTag(Signal("C", 0)));  // address 0 is never a repeat
    EXPECT_TRUE(list.AddTag(Signal("D", 0)));
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(IecTagSignalList, FindsByAddressesRecordAndStationName) {
    TTagSignalList list;
    list.AddTag(Signal("A", 10));
    list.AddTag(Signal("B", 20));
    TTagSignal* ptg = list.GetTag(0);
    EXPECT_EQ(list.FindTag(1, 20, ptg), 1);
    EXPECT_EQ(ptg->Name(), "B");
    EXPECT_EQ(list.FindTag(1, 30, ptg), -1);
    EXPECT_EQ(ptg, nullptr);  // cleared
    ptg = list.GetTag(0);
    EXPECT_EQ(list.FindTag(1, ptg), 1);  // record index 1
    EXPECT_EQ(ptg->Name(), "B");
    EXPECT_EQ(list.FindTag(7, ptg), -1);
    EXPECT_EQ(ptg->Name(), "B");  // unchanged
    EXPECT_EQ(list.FindTag(1, std::string_view("A"), ptg), 0);
    EXPECT_EQ(ptg->Name(), "A");
    EXPECT_EQ(list.FindTag(2, std::string_view("A"), ptg), -1);
    EXPECT_EQ(list.GetTag(2), nullptr);
}

TEST_F(IecTagSignalList, StationsOfOneLineKeepTheirOwnSignalsAtTheSameAddresses) {
    TTagSignalList list;
    TTagSignal a = Signal("A", 10), b = Signal("B", 10), c = Signal("C", 10);
    b.SetKpAddress(5);
    c.SetKpAddress(5);
    EXPECT_TRUE(list.AddTag(a));
    EXPECT_TRUE(list.AddTag(b));   // same addresses, another station
    EXPECT_FALSE(list.AddTag(c));  // a repeat within station 5
    TTagSignal* ptg = nullptr;
    EXPECT_EQ(list.FindTag(5, 1, 10, ptg), 1);
    EXPECT_EQ(ptg->KpAddress(), 5);
    EXPECT_EQ(list.FindTag(1, 10, ptg), 0);  // station address 0
    EXPECT_EQ(list.FindTag(6, 1, 10, ptg), -1);
    TTagSignal copy(*list.GetTag(1));
    EXPECT_EQ(copy.KpAddress(), 5);
    list.Change(0, copy);  // takes the station address too
    EXPECT_EQ(list.FindTag(1, 10, ptg), -1);
    EXPECT_EQ(list.FindTag(5, 1, 10, ptg), 0);
}

TEST_F(IecTagSignalList, ChangedSignalsAreCollectedInOrderOnce) {
    TTagSignalList list;
    for (int i = 1; i <= 3; ++i) list.AddTag(Signal("S" + std::to_string(i), i));
    list.GetTag(2)->SetArmValueTS(1, 0, 0, 1);
    list.GetTag(0)->SetArmValueTS(1, 0, 0, 1);
    TTagSignal* ptg = nullptr;
    ASSERT_TRUE(list.GetChangedTag(ptg));
    EXPECT_EQ(ptg->Name(), "S1");
    ASSERT_TRUE(list.GetChangedTag(ptg));
    EXPECT_EQ(ptg->Name(), "S3");
    EXPECT_FALSE(list.GetChangedTag(ptg));
}

TEST_F(IecTagSignalList, DeleteSwapAndChangeKeepLookupsRight) {
    TTagSignalList list;
    for (int i = 1; i <= 4; ++i) list.AddTag(Signal("S" + std::to_string(i), i));
    TTagSignal* ptg = nullptr;
    EXPECT_TRUE(list.Delete(1));
    EXPECT_EQ(list.ChangeWord(), 8);
    EXPECT_FALSE(list.Delete(3));
    EXPECT_EQ(list.FindTag(1, 2, ptg), -1);
    EXPECT_EQ(list.FindTag(1, 4, ptg), 2);
    list.Swap(0, 2);
    EXPECT_EQ(list.FindTag(1, 4, ptg), 0);
    EXPECT_EQ(list.FindTag(1, 1, ptg), 2);
    list.GetTag(0)->SetArmValueTS(1, 0, 0, 1);
    list.Change(0, Signal("Z", 9));
    EXPECT_EQ(list.FindTag(1, 9, ptg), 0);
    EXPECT_EQ(ptg->Name(), "Z");
    EXPECT_EQ(ptg->ValueStr(), "вкл ");  // the value stays
    EXPECT_EQ(list.FindTag(1, 4, ptg), -1);
}

TEST_F(IecTagSignalList, SpreadsAnEightBitStringOverTheFollowingSignals) {
    TTagSignalList& list = IecTagSignals();
    for (int a = 100; a <= 107; ++a) list.AddTag(Signal("B" + std::to_string(a), a));
    TTagSignal* source = nullptr;
    list.FindTag(1, 100, source);
    const std::uint8_t element[] = {0xA5};
    ASSERT_EQ(source->ChangeVal(Type(NameTypeIdent::M_BO_TC), element, 0, 45000), "");
    EXPECT_EQ(list.RaspakNewTag(Type(NameTypeIdent::M_BO_TC), *source), "");
    const int expected[] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) {
        TTagSignal* s = nullptr;
        list.FindTag(1, 100 + i, s);
        const TValue1 v = s->Value();
        EXPECT_EQ(v.bv[0], expected[i]) << 100 + i;
        EXPECT_EQ(v.pdc->tcName, TagCategName::dcn_TS8a);
        EXPECT_EQ(v.dt, 45000);
        EXPECT_TRUE(s->prNew());
    }
}

TEST_F(IecTagSignalList, SpreadStopsWritingAtTheFirstMissingOrWrongTarget) {
    TTagSignalList& list = IecTagSignals();
    list.AddTag(Signal("B100", 100));
    list.AddTag(Signal("B101", 101));
    list.AddTag(Signal("M103", 103, TagCategName::tcn_TIT));
    list.AddTag(Signal("B104", 104));
    TTagSignal* source = nullptr;
    list.FindTag(1, 100, source);
    const std::uint8_t element[] = {0xFF};
    source->ChangeVal(Type(NameTypeIdent::M_BO_TC), element, 0, 0);
    // 102 is missing, 103 is a measured value, 105-107 are missing: the text names the last
    EXPECT_EQ(list.RaspakNewTag(Type(NameTypeIdent::M_BO_TC), *source),
              "RaspakNewTag1()Нет тега с адресом=107 Код=136");
    TTagSignal* s = nullptr;
    list.FindTag(1, 101, s);
    EXPECT_EQ(s->Value().bv[0], 1);  // written before the first problem
    list.FindTag(1, 104, s);
    EXPECT_FALSE(s->prReceive());  // not written after it

    // A target of the wrong class after the last missing one leaves the missing one named.
    list.AddTag(Signal("B105", 105));
    list.AddTag(Signal("B106", 106));
    list.AddTag(Signal("M107", 107, TagCategName::tcn_TIT));
    EXPECT_EQ(list.RaspakNewTag(Type(NameTypeIdent::M_BO_TC), *source),
              "RaspakNewTag1()Нет тега с адресом=102 Код=136");
    EXPECT_EQ(list.RaspakNewTag(Type(NameTypeIdent::M_ME_NC), *source),
              "RaspakNewTag1()это не многопозиционная команда! Код=13");
}

}  // namespace
}  // namespace tarvik::iec

#include "modbus/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tarvik::modbus {
namespace {

TEST(ModelTest, TablesHaveTheirCapacitiesAndGroupsOwnTagSlots0To128) {
    TModbusTables t;
    EXPECT_EQ(t.ModBus_dev.size(), 161u);
    EXPECT_EQ(t.NomerTelefona_dev.size(), 1241u);
    EXPECT_EQ(t.Sootv_Tag_REG.size(), 15001u);
    EXPECT_EQ(t.Indent.size(), 15001u);
    EXPECT_EQ(t.Spisok_GSMmodem.size(), 21u);
    EXPECT_EQ(t.AT_komandy.size(), 41u);
    EXPECT_EQ(t.List_Of_Sootv.size(), 901u);
    // Every channel has locks of its own.
    EXPECT_NE(t.List_Of_Sootv[1].crit_sect_ls, t.List_Of_Sootv[2].crit_sect_ls);

    TREG_MB g;
    EXPECT_EQ(g.TagS[128].Name_Tag, "");  // never written: an empty tag
    g.TagS[128].Name_Tag = "last";
    EXPECT_EQ(g.TagS[128].Name_Tag, "last");
    EXPECT_THROW(g.TagS[129], std::out_of_range);
    EXPECT_THROW(g.TagS[-1], std::out_of_range);
}

TBuferWrite Request(std::int32_t dev, double value) {
    TBuferWrite w;
    w.Nomer_dev_WRITE = dev;
    w.Type_REG_WRITE = kHoldingRegisters;
    w.NOMER_REG_WRITE = 7;
    w.nomer_Group_of_REG = 3;
    w.VALUE_TO_WRITE = value;
    w.Rasp_Word_r = 2;
    w.Data_for_On_WRITE_buff = {1, 2};
    return w;
}

TEST(ModelTest, WriteQueueFillsTheFreeSlotFirstAndDropsBeyond999) {
    TWriteQueue q;
    ASSERT_TRUE(q.Put(Request(5, 1)));
    EXPECT_EQ(q.SlotDevice(), 5);
    EXPECT_EQ(q.Kol_BuferWrite(), 0);  // straight into the slot, the queue untouched
    for (int k = 1; k <= kWriteQueueLimit; ++k) ASSERT_TRUE(q.Put(Request(k, k))) << k;
    EXPECT_EQ(q.Kol_BuferWrite(), 999);
    EXPECT_FALSE(q.Put(Request(1, 0)));  // dropped
    EXPECT_EQ(q.Kol_BuferWrite(), 999);

    q.MoveOldestToSlot();  // the slot is busy: nothing moves
    EXPECT_EQ(q.Kol_BuferWrite(), 999);
    q.FreeSlot();
    q.MoveOldestToSlot();  // the server takes the oldest
    EXPECT_EQ(q.SlotDevice(), 1);
    EXPECT_EQ(q.Slot().nomer_Group_of_REG, 0);  // the group number is not copied
    EXPECT_EQ(q.Slot().Rasp_Word_r, 2);         // the entry's own word order is
    EXPECT_EQ(q.Slot().Data_for_On_WRITE_buff, (TBytes{1, 2}));
    EXPECT_EQ(q.Entry(1).Nomer_dev_WRITE, 2);
    q.FreeSlot();
    q.MoveOldestToSlot(true);  // the configurator takes the oldest, the whole entry
    EXPECT_EQ(q.SlotDevice(), 2);
    EXPECT_EQ(q.Slot().nomer_Group_of_REG, 3);
    EXPECT_EQ(q.Slot().Rasp_Word_r, 2);
    EXPECT_EQ(q.Slot().Data_for_On_WRITE_buff, (TBytes{1, 2}));
    EXPECT_EQ(q.Kol_BuferWrite(), 997);
    q.Clear();
    EXPECT_EQ(q.Kol_BuferWrite(), 0);
    EXPECT_EQ(q.SlotDevice(), 2);  // the request being served stays
}

// Three commands in quick succession to one register reach the slot in the order given, so the
// device ends on the last value.
TEST(ModelTest, WriteQueueKeepsOrderWhenTheSlotFreesWhileCommandsWait) {
    TWriteQueue q;
    ASSERT_TRUE(q.Put(Request(5, 1)));
    ASSERT_TRUE(q.Put(Request(5, 2)));
    q.FreeSlot();                        // served while 2 still waits
    ASSERT_TRUE(q.Put(Request(5, 3)));  // does not overtake 2
    std::vector<double> served;
    q.MoveOldestToSlot();  // the write timer
    for (int pass = 0; pass < 3 && q.SlotDevice() != 0; ++pass) {
        served.push_back(q.Slot().VALUE_TO_WRITE);
        q.FreeSlot();
        q.MoveOldestToSlot();
    }
    EXPECT_EQ(served, (std::vector<double>{2, 3}));
    EXPECT_EQ(q.SlotDevice(), 0);
}

TEST(ModelTest, FreeingAServedWriteNeverFreesANewerOne) {
    TWriteQueue q;
    ASSERT_TRUE(q.Put(Request(5, 1)));
    std::uint64_t first = 0;
    q.Slot(&first);
    q.FreeSlot();  // freed elsewhere (e.g. stop of polling) while being served
    ASSERT_TRUE(q.Put(Request(5, 2)));
    EXPECT_FALSE(q.FreeSlot(first));  // the newer command stays
    ASSERT_EQ(q.SlotDevice(), 5);
    std::uint64_t second = 0;
    EXPECT_EQ(q.Slot(&second).VALUE_TO_WRITE, 2);
    EXPECT_NE(second, first);
    EXPECT_TRUE(q.FreeSlot(second));
    EXPECT_EQ(q.SlotDevice(), 0);
    EXPECT_FALSE(q.FreeSlot(second));
}

}  // namespace
}  // namespace tarvik::modbus

// The register binding on the main thread: a group read reaches the source path for a register
// tag only when its words or its quality changed since the last read of the group, so every
// change, every quality change and every alarm transition still reaches the tags.
#include "links/modbus_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/values/value_consumers.h"

namespace tarvik::links {
namespace {

class ModbusBindingTest : public ::testing::Test {
  protected:
    ModbusBindingTest() {
        core::Store().Reset();
        core::ResetValueConsumers();
        modbus::TModBus_dev& dev = tables_.ModBus_dev[1];
        tables_.Kol_ModBus_dev = 1;
        dev.Name = "PLC";
        dev.Kol_Groups_REG_MB = 2;
        dev.Group_of_REG.resize(4);
        modbus::TREG_MB& group = dev.Group_of_REG[1];
        group.Type_OF_REG = modbus::kHoldingRegisters;
        group.NachReg_Xxxx = 1;
        group.DlinaZaprosa_Xxxx = 3;
        for (const auto& [name, reg, type] : {std::tuple{"u16", 1, 0}, {"u32", 2, 2}}) {
            modbus::TTAG_REG& r = group.TagS[++group.Kol_TagS];
            r.Name_Tag = name;
            r.Nomer_Regist = reg;
            r.Type_4xxx = type;
            r.Mnogitel = 1;
        }
        modbus::TREG_MB& bits = dev.Group_of_REG[2];
        bits.Type_OF_REG = modbus::kHoldingBits;
        bits.NachReg_Xxxx = 20;
        bits.DlinaZaprosa_Xxxx = 1;
        for (const auto& [name, bit] : {std::pair{"b3", 3}, {"b16", 16}}) {
            modbus::TTAG_REG& r = bits.TagS[++bits.Kol_TagS];
            r.Name_Tag = name;
            r.Nomer_Regist = 20;
            r.Nomer_bita = static_cast<std::uint8_t>(bit);
        }
        for (const char* topic : {"u16", "u32", "Alarm", "b3", "b16"}) {
            core::Tx2& t = core::Store().Tags[++core::Store().Total];
            t.perem = std::string("PLC.") + topic;
            t.slot = core::kSlotModbus;
            t.AppName = "PLC";
            t.TopicName = topic;
        }
        binding_.BindModbusRegistersToTags();
    }
    ~ModbusBindingTest() override { core::Store().Reset(); }

    // A read of the bit register sent now (it shows the writes that have left the queue).
    modbus::TGroupReadResult BitsRead(int word) const {
        modbus::TGroupReadResult r;
        r.WritesDone = tables_.Writes.DoneThrough();
        r.NomerPC = 1;
        r.Tekush_Nomer_REGISTRA_MB = 2;
        r.Kol_REG = 1;
        r.REG_TO_OPC[1] = word;
        return r;
    }
    // The write in the slot, sent.
    double Sent() {
        const double value = tables_.Writes.Slot().VALUE_TO_WRITE;
        tables_.Writes.FreeSlot();
        return value;
    }

    modbus::TModbusTables tables_;
    TModbusBinding binding_{tables_};
};

TEST_F(ModbusBindingTest, AReadIsStoredOnlyWhenItsWordsOrItsQualityChanged) {
    struct TRead {
        const char* what;
        std::vector<int> words;  // empty: the read failed
        bool storesU16, storesU32, storesAlarm;
        const char* u16;
        const char* u32;
        const char* alarm;
    };
    // clang-format off
    const TRead reads[] = {
        {"the first read",                {7, 1, 2}, true,  true,  true,  "7",  "131073", "0"},
        {"the same words",                {7, 1, 2}, false, false, false, "7",  "131073", "0"},
        {"the first word changed",        {8, 1, 2}, true,  false, false, "8",  "131073", "0"},
        {"the high word of u32 changed",  {8, 1, 3}, false, true,  false, "8",  "196609", "0"},
        {"a failed read",                 {},        true,  true,  true,  "??", "??",     "1"},
        {"another failed read",           {},        false, false, false, "??", "??",     "1"},
        {"the words of before the fault", {8, 1, 3}, true,  true,  true,  "8",  "196609", "0"},
        {"an answer one word short",      {8, 1},    false, true,  false, "8",  "??",     "0"},
        {"the whole answer again",        {8, 1, 3}, false, true,  false, "8",  "196609", "0"},
    };
    // clang-format on
    core::TStore& store = core::Store();
    const auto stored = [&](std::int32_t n) {
        return store.Tags[n].ReadValue([](const core::Tx2& t) { return t.is_set_val; });
    };
    for (const TRead& r : reads) {
        SCOPED_TRACE(r.what);
        for (std::int32_t n = 1; n <= 3; ++n)
            store.Tags[n].UpdateValue([](core::Tx2& t) { t.is_set_val = false; });
        modbus::TGroupReadResult result;
        result.NomerPC = 1;
        result.Tekush_Nomer_REGISTRA_MB = 1;
        result.Tekush_Alarm = r.words.empty();
        result.Kol_REG = static_cast<std::int32_t>(r.words.size());
        for (std::size_t k = 0; k < r.words.size(); ++k) result.REG_TO_OPC[k + 1] = r.words[k];
        binding_.StoreModbusGroupResult(result);
        EXPECT_EQ(stored(1), r.storesU16);
        EXPECT_EQ(stored(2), r.storesU32);
        EXPECT_EQ(stored(3), r.storesAlarm);
        EXPECT_EQ(store.Tags[1].GetText(), r.u16);
        EXPECT_EQ(store.Tags[2].GetText(), r.u32);
        EXPECT_EQ(store.Tags[3].GetText(), r.alarm);
    }
}

// Reads reach the main loop some time after they were sent. A read sent before a bit command
// left the queue but stored after it does not undo the command's bit, so the next command builds
// on it; a read sent after the write shows the device's own bits again.
TEST_F(ModbusBindingTest, AReadSentBeforeABitCommandLeftKeepsTheCommandedBit) {
    binding_.StoreModbusGroupResult(BitsRead(0x0000));
    binding_.WriteModbusTag(4, "1");
    const modbus::TGroupReadResult sentBefore = BitsRead(0x0000);
    EXPECT_EQ(Sent(), 0x2000);
    binding_.StoreModbusGroupResult(sentBefore);
    binding_.WriteModbusTag(5, "1");
    EXPECT_EQ(Sent(), 0x2001);
    binding_.StoreModbusGroupResult(BitsRead(0x0000));  // the device's bits were cleared since
    binding_.WriteModbusTag(5, "1");
    EXPECT_EQ(Sent(), 0x0001);
}

}  // namespace
}  // namespace tarvik::links

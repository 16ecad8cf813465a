// The value of a register tag from its words, and the write requests that commands for Modbus
// tags put into the write queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/store/store.h"
#include "core/store/tx2.h"
#include "core/values/value_consumers.h"
#include "links/modbus_binding.h"
#include "links/register_values.h"
#include "platform/home.h"
#include "platform/rtl/textfile.h"

namespace tarvik::links {
namespace {

TEST(RegisterValues, WordTypesAndOrders) {
    struct Case {
        int type, order, first, second;
        double expected;
    };
    const Case cases[] = {
        {2, 1, 0x0001, 0x0002, 131073},  // low word at the tag's register
        {2, 0, 0x0001, 0x0002, 131073},
        {2, 2, 0x0001, 0x0002, 65538},   // high word at the tag's register
        {0, 1, 0x8000, 0, 32768},
        {1, 1, 0x8000, 0, -32768},
        {4, 1, 0x8000, 0, 0},
        {4, 1, 0x0000, 0, -32768},
        {3, 1, 0xFFFF, 0xFFFF, -1},
        {3, 2, 0xFFFE, 0x0000, -131072},
        {2, 2, 0xFFFF, 0xFFFF, 4294967295.0},
        {5, 2, 0x3FC0, 0x0000, 1.5},
        {5, 1, 0x0000, 0x3FC0, 1.5},
        {5, 2, 0xC2C8, 0x0000, -100},
    };
    for (const Case& c : cases) {
        double value = 0;
        ASSERT_TRUE(RegisterValue(c.type, c.order, c.first, c.second, value)) << c.type;
        EXPECT_EQ(value, c.expected) << "type " << c.type << " order " << c.order;
    }
    double value = 7;
    EXPECT_FALSE(RegisterValue(6, 1, 1, 2, value));
}

TEST(RegisterValues, BitsInversionAndScaling) {
    EXPECT_EQ(BitValue(5, 0x8000, 1, 0), 1);
    EXPECT_EQ(BitValue(5, 0x8000, 16, 0), 0);
    EXPECT_EQ(BitValue(5, 0x8000, 0, 0), 1);   // bit 0 counts as bit 1
    EXPECT_EQ(BitValue(5, 0x0001, 16, 0), 1);
    EXPECT_EQ(BitValue(5, 0x0004, 20, 0), 1);  // no such bit: the whole word, above 0 gives 1
    EXPECT_EQ(BitValue(0, 1, 0, 2), 0);        // inverted coil
    EXPECT_EQ(BitValue(1, 0, 0, 2), 1);
    EXPECT_EQ(BitValue(0, 1, 0, 1), 1);
    EXPECT_EQ(Scaled(10, 0, 1), 11);  // a factor of 0 acts as 1
    EXPECT_EQ(Scaled(10, 0.5, -1), 4);
}

// Commands for tags bound to registers, as they reach the write queue.
class ModbusWriteTest : public ::testing::Test {
  protected:
    ModbusWriteTest() {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_links_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Store().Reset();
        core::ResetValueConsumers();
        modbus::TModBus_dev& dev = tables_.ModBus_dev[1];
        tables_.Kol_ModBus_dev = 1;
        dev.Name = "PLC";
        dev.Kol_Groups_REG_MB = 2;
        dev.Group_of_REG.resize(4);
        dev.Takt_Oprosa.resize(4);
        auto& regs = dev.Group_of_REG[1];
        regs.Type_OF_REG = modbus::kHoldingRegisters;
        regs.NachReg_Xxxx = 1;
        regs.DlinaZaprosa_Xxxx = 10;
        regs.Kol_TagS = 2;
        regs.TagS[1] = Reg("f", 1, 5, 2);
        regs.TagS[2] = Reg("i", 3, 3, 1);
        auto& bits = dev.Group_of_REG[2];
        bits.Type_OF_REG = modbus::kHoldingBits;
        bits.NachReg_Xxxx = 20;
        bits.DlinaZaprosa_Xxxx = 1;
        bits.Kol_TagS = 2;
        bits.TagS[1] = Reg("b3", 20, 0, 0, 3);
        bits.TagS[2] = Reg("b16", 20, 0, 0, 16);
        for (const char* name : {"f", "i", "b3", "b16"}) AddTag(name);
        binding_.BindModbusRegistersToTags();
    }
    ~ModbusWriteTest() override {
        core::Store().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    static modbus::TTAG_REG Reg(const char* name, int reg, int type, int order, int bit = 0) {
        modbus::TTAG_REG t;
        t.Name_Tag = name;
        t.Nomer_Regist = reg;
        t.Type_4xxx = type;
        t.Rasp_WORDS_r = order;
        t.Nomer_bita = static_cast<std::uint8_t>(bit);
        return t;
    }
    static void AddTag(const std::string& topic) {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = "PLC." + topic;
        t.slot = core::kSlotModbus;
        t.AppName = "PLC";
        t.TopicName = topic;
    }
    // A read of group g of device 1, sent now: failed, or `count` words from its first register.
    void Result(int g, bool failed, int count, const std::vector<int>& words = {}) {
        modbus::TGroupReadResult r;
        r.WritesDone = tables_.Writes.DoneThrough();
        r.NomerPC = 1;
        r.Tekush_Nomer_REGISTRA_MB = g;
        r.Tekush_Alarm = failed;
        r.Kol_REG = count;
        for (int k = 1; k <= count; ++k) r.REG_TO_OPC[k] = k <= static_cast<int>(words.size()) ? words[k - 1] : 0;
        binding_.StoreModbusGroupResult(r);
    }
    // A good read of the bit register 20.
    void ReadBits(int image) { Result(2, false, 1, {image}); }
    modbus::TBuferWrite Take() {
        const modbus::TBuferWrite w = tables_.Writes.Slot();
        tables_.Writes.FreeSlot();
        binding_.TakeQueuedModbusWrite();
        return w;
    }

    std::filesystem::path home_;
    modbus::TModbusTables tables_;
    TModbusBinding binding_{tables_};
};

TEST_F(ModbusWriteTest, RequestsCarryTheTagsFormatWordOrderAndOwnValue) {
    binding_.WriteModbusTag(1, "1.5");
    binding_.WriteModbusTag(2, "-100000");
    binding_.WriteModbusTag(2, "??");    // ignored
    binding_.WriteModbusTag(2, "True");  // 1
    modbus::TBuferWrite w = Take();
    EXPECT_EQ(w.Nomer_dev_WRITE, 1);
    EXPECT_EQ(w.Type_REG_WRITE, modbus::kHoldingRegisters);
    EXPECT_EQ(w.NOMER_REG_WRITE, 1);
    EXPECT_EQ(w.Type_REG_4XXXX_WRITE, 5);
    EXPECT_EQ(w.Rasp_Word_r, 2);  // written in the order the tag reads
    EXPECT_EQ(w.VALUE_TO_WRITE, 1.5);
    w = Take();
    EXPECT_EQ(w.Type_REG_4XXXX_WRITE, 3);
    EXPECT_EQ(w.Rasp_Word_r, 1);
    EXPECT_EQ(w.VALUE_TO_WRITE, -100000);
    w = Take();
    EXPECT_EQ(w.VALUE_TO_WRITE, 1);
    EXPECT_EQ(Take().Nomer_dev_WRITE, 0);
}

TEST_F(ModbusWriteTest, BitCommandsWriteTheWholeRegisterImageOfTheLastRead) {
    struct Case {
        int tag;
        std::int32_t image;
        const char* value;
        double expected;
    };
    const Case cases[] = {
        {3, 0x2000, "0", 0x0000},  // bit 3 cleared
        {3, 0x0000, "0", 0x0000},
        {4, 0x0000, "1", 0x0001},  // bit 16 set
        {3, 0x0001, "1", 0x2001},
    };
    for (const Case& c : cases) {
        ReadBits(c.image);
        binding_.WriteModbusTag(c.tag, c.value);
        const modbus::TBuferWrite w = Take();
        EXPECT_EQ(w.Type_REG_WRITE, modbus::kHoldingRegisters);
        EXPECT_EQ(w.Type_REG_4XXXX_WRITE, 0);
        EXPECT_EQ(w.NOMER_REG_WRITE, 20);
        EXPECT_EQ(w.VALUE_TO_WRITE, c.expected) << c.tag << " " << c.image;
    }
    // Two bit commands before the next read build on each other.
    ReadBits(0);
    binding_.WriteModbusTag(3, "1");
    binding_.WriteModbusTag(4, "1");
    EXPECT_EQ(Take().VALUE_TO_WRITE, 0x2000);
    EXPECT_EQ(Take().VALUE_TO_WRITE, 0x2001);
}

TEST_F(ModbusWriteTest, BitCommandWithoutARegisterImageIsNotWrittenButLogged) {
    binding_.WriteModbusTag(3, "1");  // never read
    EXPECT_EQ(tables_.Writes.SlotDevice(), 0);
    ReadBits(0x0001);
    Result(2, true, 0);  // the last read failed: the image is no longer the device's
    binding_.WriteModbusTag(4, "0");
    EXPECT_EQ(tables_.Writes.SlotDevice(), 0);
    std::string log;
    ASSERT_TRUE(rtl::ReadTextFile(home_ / "write_to_tags.txt", log));
    EXPECT_NE(log.find("Запись в тэг PLC.b3 Val=1 не выполнена: регистр 20 не прочитан"), std::string::npos) << log;
    EXPECT_NE(log.find("Запись в тэг PLC.b16 Val=0 не выполнена"), std::string::npos) << log;
}

// What a group read gives the tags: the words the answer carried are good, the others bad.
TEST_F(ModbusWriteTest, TagsTheAnswerDidNotCarryAreBadAndAGroupNeverAskedForLeavesTheAlarmAlone) {
    AddTag("Alarm");
    binding_.BindModbusRegistersToTags();
    const auto text = [](int n) { return core::Store().Tags[n].GetText(); };
    Result(1, false, 3, {0x3FC0, 0x0000, 0x0007});  // three of ten registers
    EXPECT_EQ(text(1), "1.5");                      // FLOAT32 at 1..2, high word first
    EXPECT_EQ(text(2), "??");                       // INT32 at 3..4: register 4 was not carried
    EXPECT_EQ(core::Store().Tags[2].GetValue().Quality, core::kQualityBad);
    EXPECT_EQ(text(5), "0");                        // the device answered
    Result(1, true, 0);
    EXPECT_EQ(text(1), "??");
    EXPECT_EQ(text(5), "1");
    modbus::TGroupReadResult r;
    r.NomerPC = 1;
    r.Tekush_Nomer_REGISTRA_MB = 1;
    r.NotSent = true;
    binding_.StoreModbusGroupResult(r);
    EXPECT_EQ(text(5), "1");  // no exchange: the alarm stays as it was
}

// A register tag reaches the source path only when its words or its quality changed since the
// last read of its group, so every change, quality change and alarm transition still does.
TEST_F(ModbusWriteTest, AReadIsStoredOnlyWhenItsWordsOrItsQualityChanged) {
    AddTag("Alarm");
    binding_.BindModbusRegistersToTags();
    struct TRead {
        const char* what;
        std::vector<int> words;  // empty: the read failed
        bool storesF, storesI, storesAlarm;
        const char* f;
        const char* i;
        const char* alarm;
    };
    // clang-format off
    const TRead reads[] = {
        {"the first read",               {0x3FC0, 0, 7, 0}, true,  true,  true,  "1.5",  "7",     "0"},
        {"the same words",               {0x3FC0, 0, 7, 0}, false, false, false, "1.5",  "7",     "0"},
        {"the first word of f changed",  {0x4000, 0, 7, 0}, true,  false, false, "2",    "7",     "0"},
        {"the high word of i changed",   {0x4000, 0, 7, 1}, false, true,  false, "2",    "65543", "0"},
        {"a failed read",                {},                true,  true,  true,  "??",   "??",    "1"},
        {"another failed read",          {},                false, false, false, "??",   "??",    "1"},
        {"the words of before the fault", {0x4000, 0, 7, 1}, true,  true,  true,  "2",    "65543", "0"},
        {"an answer one word short",     {0x4000, 0, 7},    false, true,  false, "2",    "??",    "0"},
        {"the whole answer again",       {0x4000, 0, 7, 1}, false, true,  false, "2",    "65543", "0"},
    };
    // clang-format on
    core::TStore& store = core::Store();
    const auto stored = [&](std::int32_t n) {
        return store.Tags[n].ReadValue([](const core::Tx2& t) { return t.is_set_val; });
    };
    for (const TRead& r : reads) {
        SCOPED_TRACE(r.what);
        for (std::int32_t n : {1, 2, 5}) store.Tags[n].UpdateValue([](core::Tx2& t) { t.is_set_val = false; });
        Result(1, r.words.empty(), static_cast<int>(r.words.size()), r.words);
        EXPECT_EQ(stored(1), r.storesF);
        EXPECT_EQ(stored(2), r.storesI);
        EXPECT_EQ(stored(5), r.storesAlarm);
        EXPECT_EQ(store.Tags[1].GetText(), r.f);
        EXPECT_EQ(store.Tags[2].GetText(), r.i);
        EXPECT_EQ(store.Tags[5].GetText(), r.alarm);
    }
}

// Reads reach the main loop some time after they were sent. A read sent before a bit command
// left the queue but stored after it does not undo the command's bit, so the next command builds
// on it; a read sent after the write shows the device's own bits again.
TEST_F(ModbusWriteTest, AReadSentBeforeABitCommandLeftKeepsTheCommandedBit) {
    const auto sentNow = [&](int word) {
        modbus::TGroupReadResult r;
        r.WritesDone = tables_.Writes.DoneThrough();
        r.NomerPC = 1;
        r.Tekush_Nomer_REGISTRA_MB = 2;
        r.Kol_REG = 1;
        r.REG_TO_OPC[1] = word;
        return r;
    };
    ReadBits(0x0000);
    binding_.WriteModbusTag(3, "1");
    const modbus::TGroupReadResult sentBefore = sentNow(0x0000);
    EXPECT_EQ(Take().VALUE_TO_WRITE, 0x2000);
    binding_.StoreModbusGroupResult(sentBefore);
    binding_.WriteModbusTag(4, "1");
    EXPECT_EQ(Take().VALUE_TO_WRITE, 0x2001);
    ReadBits(0x0000);  // sent after both writes: the device's bits were cleared since
    binding_.WriteModbusTag(4, "1");
    EXPECT_EQ(Take().VALUE_TO_WRITE, 0x0001);
}

}  // namespace
}  // namespace tarvik::links

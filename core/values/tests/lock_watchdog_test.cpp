// The per-tag lock across threads: the 2 s take-over of the source path, the 30 s watchdog,
// and many threads writing values at once (run under ThreadSanitizer too).
#include "core/values/lock_watchdog.h"

#include <chrono>
#include <future>
#include <thread>

#include "core/values/command_path.h"
#include "core/values/source_path.h"
#include "core/values/tests/value_paths_fixture.h"

namespace tarvik::core::test {
namespace {

using namespace std::chrono_literals;

using LockTest = ValuePathsTest;

void Put(const std::string& name, std::int32_t n, const std::string& text) {
    SetNewValueToPeremNomer(name, n, text, 0, 0, 192, 45000, 45000);
}

TEST_F(LockTest, TheWatchdogFreesALockHeldOverThirtySecondsAndLogsIt) {
    Tx2& stuck = AddTag("Насос.Стоп", kSlotInternal);
    Tx2& young = AddTag("young", kSlotInternal);
    const auto token = stuck.section_tx.Acquire(0);
    Advance(10);
    young.section_tx.Acquire(0);
    Advance(21);  // stuck: 31 s, young: 21 s
    Check_crit_sections();
    EXPECT_FALSE(stuck.section_tx_is_entered());
    EXPECT_TRUE(young.section_tx_is_entered());
    EXPECT_FALSE(stuck.section_tx.Release(token));  // the late release of the old holder does nothing
    EXPECT_EQ(Lines("crit_sect.txt"),
              (std::vector<std::string>{"01-03-2024 10:16:01.007  Обнаружена несброшенная критическая секция Насос.Стоп",
                                        "01-03-2024 10:16:01.007  сброшена критическая секция Насос.Стоп"}));

    Advance(30);  // young is now 51 s old, but the scan runs at most once a minute
    Check_crit_sections();
    EXPECT_TRUE(young.section_tx_is_entered());
    Advance(31);
    Check_crit_sections();
    EXPECT_FALSE(young.section_tx_is_entered());
    EXPECT_EQ(Lines("crit_sect.txt").size(), 4u);
}

TEST_F(LockTest, AWriterOfAnInternalTagTakesOverALockHeldOverTwoSeconds) {
    for (const std::uint8_t slot : {kSlotInternal, kSlotOpcUaClient}) {
        Store().Reset();
        Tx2& t = AddTag("t", slot);
        const auto token = t.section_tx.Acquire(0);
        auto writer = std::async(std::launch::async, [] { Put("t", 1, "5"); });
        EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout) << int(slot);  // waits for the holder
        EXPECT_EQ(t.GetText(), "");
        Advance(2.5);
        ASSERT_EQ(writer.wait_for(10s), std::future_status::ready) << int(slot);
        EXPECT_EQ(t.GetText(), "5");
        EXPECT_FALSE(t.section_tx.Release(token));
        EXPECT_FALSE(t.section_tx_is_entered());
    }
}

TEST_F(LockTest, ACommandWaitsForTheLockAndTakesOverOnlyAfterThirtySeconds) {
    Tx2& t = AddTag("t", kSlotInternal);
    const auto token = t.section_tx.Acquire(0);
    auto command = std::async(std::launch::async, [] { SetNewValueToPerem("t", "5"); });
    Advance(2.5);  // a source-path writer would take over now; a command goes on waiting
    EXPECT_EQ(command.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(t.GetText(), "");
    Advance(28);
    ASSERT_EQ(command.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(t.GetText(), "5");
    EXPECT_FALSE(t.section_tx.Release(token));
}

TEST_F(LockTest, ModbusValuesFreeAStaleLockAndOtherKindsIgnoreIt) {
    struct Case {
        std::uint8_t slot;
        double age;
        bool heldAfter;
    };
    const Case cases[] = {
        {kSlotModbus, 0.5, true},   // young: left alone, the value is stored without waiting
        {kSlotModbus, 2.5, false},  // stale: freed
        {kSlotMqtt, 2.5, true},     // kinds without the lock never touch it
        {kSlotOpcDa, 40, true},
    };
    for (const Case& c : cases) {
        Store().Reset();
        Tx2& t = AddTag("t", c.slot);
        t.section_tx.Acquire(0);
        Advance(c.age);
        Put("t", 1, "7");
        EXPECT_EQ(t.GetText(), "7") << int(c.slot);
        EXPECT_EQ(t.section_tx_is_entered(), c.heldAfter) << int(c.slot) << " " << c.age;
    }
}

TEST_F(LockTest, ManyThreadsWriteValuesAndCommandsWithoutLosingConsistency) {
    constexpr int kThreads = 4;
    constexpr int kValues = 2000;
    for (int i = 0; i < kThreads; ++i) {
        Tx2& t = AddTag("own" + std::to_string(i), i % 2 ? kSlotModbus : kSlotInternal);
        t.analog_perem = true;
    }
    Tx2& shared = AddTag("shared", kSlotInternal);
    shared.Arch_Izmen = true;
    ResetValueConsumers();  // the fake records on one thread only
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i] {
            const std::string own = "own" + std::to_string(i);
            for (int k = 0; k < kValues; ++k) {
                Put(own, i + 1, std::to_string(k));
                Put("shared", kThreads + 1, std::to_string(i * kValues + k));
                if (k % 10 == 0) SetNewValueToPerem("shared", "c" + std::to_string(k));
                TFind_Val r;
                FindValByName("shared", r);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 1; i <= kThreads + 1; ++i) {
        Tx2& t = Store().Tags[i];
        EXPECT_FALSE(t.section_tx_is_entered());
        EXPECT_EQ(Store().Prev_texts[i], t.GetText()) << i;
    }
    EXPECT_EQ(Store().Tags[1].GetText(), std::to_string(kValues - 1));
}

}  // namespace
}  // namespace tarvik::core::test

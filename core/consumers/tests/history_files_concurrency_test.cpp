// Writers of one history file, of the journal and of the recent-alarm ring on several threads at
// once lose nothing, and readers of the alarm document see whole documents.
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/consumers/alarms.h"
#include "core/consumers/history_files.h"
#include "core/consumers/tests/alarms_events_fixture.h"
#include "tests/peers/wait.h"

namespace tarvik::core::test {
namespace {

constexpr int kThreads = 8;

class HistoryWritersTest : public AlarmsEventsTest {};

// Each value encodes its writer and its place: thread t writes t*1000 + i. With 300 records per
// thread, i stays below 1000, so the two parts never run into each other.
TEST_F(HistoryWritersTest, ThreadsWritingOneTagsFileLoseNoRecord) {
    constexpr int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) Write_history_file("P1", 1, true, t * 1000 + i);
        });
    for (auto& th : threads) th.join();

    std::ifstream in(History_day_folder(rtl::Now()) / "P1.dtx", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The exact size comes first: a lost or partly written record would change it and would also
    // shift the offsets used below.
    ASSERT_EQ(bytes.size(), kThreads * kPerThread * kHistoryRecordSize);
    std::vector<int> next(kThreads, 0);  // each thread's records appear whole and in its order
    for (std::size_t i = 0; i < bytes.size(); i += kHistoryRecordSize) {
        double v;
        // The value is the second double of a record, after the time. It is copied out because the
        // bytes of a string need not be aligned for a double.
        std::memcpy(&v, bytes.data() + i + 8, 8);
        const int t = static_cast<int>(v) / 1000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // For example 2150 is record 150 of thread 2, and next[2] must stand at 150. Threads may
        // interleave freely, but within one thread a gap, repeat or swap fails here.
        EXPECT_EQ(static_cast<int>(v) % 1000, next[t]++);
        EXPECT_EQ(bytes[i + 16], 1);
    }
}

TEST_F(HistoryWritersTest, ThreadsWritingTheJournalLoseNoLine) {
    constexpr int kPerThread = 100;
    Tx2& q = AddTag("Q1", kSlotInternal);
    q.Arch_Ghurnal = true;
    q.Obj_Rus_Name = "Подстанция";
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                Write_history_file_at("Q1", 1, "", "Команда " + std::to_string(t) + "." + std::to_string(i),
                                      true);
        });
    for (auto& th : threads) th.join();
    const auto lines = Lines("history/2024/03/01/reg.txt");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // A line that starts with the time and the message word was not mixed with another at its
    // start. The order of the threads' lines is left open.
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("10:15:30 Команда ", 0), 0u) << l;
}

TEST_F(HistoryWritersTest, TheRingAndTheDocumentAreSharedSafely) {
    for (int c = 1; c <= 6; ++c) ProjectSettings().History_alarm_classes[c] = {1000, true};
    TStore& s = Store();
    Tx2& t = AddTag("P1", kSlotInternal);
    t.Is_control_Diapazon = true;
    t.analog_perem = true;
    t.HiLevel = 4;
    t.HiHiLevel = 6;
    t.Rus_name = "Давление";
    s.Current_alarms.resize(2);
    // The tag and its alarm slot refer to each other by number: slot 1 names tag 1, and the tag's
    // Nomer_Alarm names slot 1. The vector has two elements for one alarm because slots are
    // counted from 1 here.
    s.Current_alarms[1].nomer_tx = 1;
    s.Current_alarm_count = 1;
    t.Nomer_Alarm = 1;

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r)
        threads.emplace_back([&] {
            // Buffer and id belong to one thread, so each reader keeps its own position in the
            // ring.
            std::vector<THistory_Alarms> entries;
            std::int32_t id = 0;
            while (!done) {
                const auto lines = Alarms_document_lines();
                EXPECT_EQ(lines.front(), "{");
                EXPECT_EQ(lines.back(), "}");
                Read_recent_alarms(entries, id);
                EXPECT_GE(id, 0);
                EXPECT_LE(id, kRecentAlarmIds);
                THistory_Alarms e;
                // The readers also add entries, so the ring has several writers at once besides
                // the alarm updates of the main thread.
                e.importance = 1;
                Add_history_alarm(e);
            }
        });
    for (int i = 0; i < 300; ++i) {
        // The value swings between 7, above HiHiLevel, and 1, below HiLevel, so the alarm state
        // keeps changing under the readers.
        SetTagValue(t, i % 2 ? "7" : "1");
        Update_Alarms();
        if (i % 10 == 0) Kvitir_all_alarms(0);
    }
    // The readers loop until this flag is set, so it has to come before the joins.
    done = true;
    for (auto& th : threads) th.join();
}

TEST_F(HistoryWritersTest, AReaderDuringARebuildGetsTheLockedDocument) {
    std::vector<std::string> seen;
    {
        // The rebuild waits for the slots while the test holds them.
        std::unique_lock slots(Alarm_slots_lock());
        std::thread builder([] { Build_alarms_json(); });
        peers::WaitUntil(
            [&] {
                seen = Alarms_document_lines();
                if (seen.size() == 6 && seen[4] == "\"locked\": \"true\"") return true;
                // Clearing a document that does not match leaves seen empty on a timeout, and the
                // comparison after the block then fails.
                seen.clear();
                return false;
            },
            peers::kWaitBound, std::chrono::milliseconds(1));
        // The builder is waiting for this lock, so joining it first would deadlock.
        slots.unlock();
        builder.join();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"{", "\"records\": [", "],", "\"total\": 0,",
                                              "\"locked\": \"true\"", "}"}));
    // Once the builder has finished, the placeholder must have given way to a complete document,
    // here with an empty record list.
    EXPECT_EQ(Alarms_document_lines().back(), "}");
    EXPECT_EQ(Alarms_document_lines()[2], "],");
}

}  // namespace
}  // namespace tarvik::core::test

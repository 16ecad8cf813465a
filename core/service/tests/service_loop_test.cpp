// The 100 ms service loop, one pass at a time, on a clock that the test moves.
#include <stdexcept>

#include "core/service/tests/service_fixture.h"

namespace tarvik::core::testing {
namespace {

class ServiceLoopTest : public ServiceFixture {
  protected:
    // One pass, 100 ms after the previous one.
    void Pass() {
        Advance(kServiceLoopMs);
        service_.Service_loop();
    }
    void QueueOpcWrite(const std::string& name, const std::string& value) {
        TStore& store = Store();
        ++store.OPC_write_count;
        store.OPC_write_queue[store.OPC_write_count] = {name, value};
    }

    plat::TMainLoop loop_;
    TRecordingCalls calls_;
    Ttarvikscada service_{loop_, calls_};
};

TEST_F(ServiceLoopTest, PassCounterWrapsAfter65000AndStatusIsReportedInBothPasses) {
    while (service_.PassCounter() != kPassCounterMax - 1) Pass();
    EXPECT_EQ(calls_.Count("ReportStatus"), (kPassCounterMax - 1) / kStatusEveryPasses);
    calls_.log.clear();

    std::vector<std::int32_t> counters;
    std::vector<int> reports;
    for (int i = 0; i < 3; ++i) {
        Pass();
        counters.push_back(service_.PassCounter());
        reports.push_back(calls_.Count("ReportStatus"));
    }
    EXPECT_EQ(counters, (std::vector<std::int32_t>{65000, 0, 1}));
    EXPECT_EQ(reports, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(Shell().Main_life_counter, kPassCounterMax + 2);
}

TEST_F(ServiceLoopTest, QueuedOpcWritesAreRetriedMostRecentFirstEachOnce) {
    QueueOpcWrite("t1", "1");
    QueueOpcWrite("t2", "2");
    QueueOpcWrite("t3", "3");
    // A retry that raises still leaves the queue: it is not tried a third time.
    calls_.throwers["Set_New_Value t2 2 retry"] = [] { throw std::runtime_error("write failed"); };

    for (int i = 0; i < 5; ++i) Pass();

    std::vector<std::string> writes;
    for (const auto& entry : calls_.log)
        if (entry.starts_with("Set_New_Value")) writes.push_back(entry);
    EXPECT_EQ(writes, (std::vector<std::string>{"Set_New_Value t3 3 retry", "Set_New_Value t2 2 retry",
                                                "Set_New_Value t1 1 retry"}));
    EXPECT_EQ(Store().OPC_write_count, 0);
}

TEST_F(ServiceLoopTest, ACountPastTheUsedEntriesIsCutBackAndTheQueueDrains) {
    for (std::int32_t count : {20, 21, 25, 1000}) {
        SCOPED_TRACE(count);
        calls_.log.clear();
        for (int i = 1; i <= 19; ++i) Store().OPC_write_queue[i] = {"t" + std::to_string(i), "v"};
        Store().OPC_write_count = count;

        Pass();
        EXPECT_EQ(calls_.Count("Set_New_Value t19 v retry"), 1);
        EXPECT_EQ(Store().OPC_write_count, 18);
        for (int i = 0; i < 18; ++i) Pass();
        EXPECT_EQ(Store().OPC_write_count, 0);
        EXPECT_EQ(calls_.Count("Set_New_Value t1 v retry"), 1);
    }
}

TEST_F(ServiceLoopTest, SavelogTracesEachOpcRetry) {
    Shell().savelog = true;
    QueueOpcWrite("t1", "1");
    Pass();
    EXPECT_NE(FileText("OPC_log_m.txt").find(" Set_New_Value_to_OPC_str main thred "), std::string::npos);
}

TEST_F(ServiceLoopTest, LockWatchdogRunsAtMostEveryFiveMinutes) {
    const rtl::TDateTime start = gClock;
    Shell().Last_watchdog_run = start;
    for (int i = 0; i < 21 * 600; ++i) Pass();  // 21 minutes

    const auto& times = calls_.watchdog_times;
    ASSERT_EQ(times.size(), 4u);
    rtl::TDateTime previous = start;
    for (rtl::TDateTime t : times) {
        const double gap = (t - previous) * rtl::kSecsPerDay;
        EXPECT_GT(gap, 300.0 - 1e-3);
        EXPECT_LE(gap, 300.0 + 4.0 + 1e-3);  // checked every 40 passes
        previous = t;
    }
}

TEST_F(ServiceLoopTest, NewSecondRunsTheOpcTickOnce) {
    // The clock starts on a whole second; each pass adds 100 ms.
    std::vector<int> ticks;
    for (int i = 0; i < 25; ++i) {
        Pass();
        ticks.push_back(calls_.Count("Second_tick_OPC"));
    }
    // Pass 1 is the first (always new); passes 10 and 20 reach 12:00:01 and 12:00:02.
    EXPECT_EQ(ticks[0], 1);
    EXPECT_EQ(ticks[8], 1);
    EXPECT_EQ(ticks[9], 2);
    EXPECT_EQ(ticks[18], 2);
    EXPECT_EQ(ticks[19], 3);
    EXPECT_EQ(ticks[24], 3);
}

TEST_F(ServiceLoopTest, OpcRestartRequestRebuildsTheClientOnce) {
    Shell().OPC_restart_request = true;
    Pass();
    Pass();
    EXPECT_EQ(calls_.Count("DeleteOPC"), 1);
    EXPECT_EQ(calls_.Count("CreateOpcConnections"), 1);
    EXPECT_FALSE(Shell().OPC_restart_request);
    EXPECT_NE(FileText("log_service.txt").find("restart_OPC"), std::string::npos);
}

TEST_F(ServiceLoopTest, AFailingPassIsAbandonedAndTheNextGoesOn) {
    calls_.throwers["Second_tick_OPC"] = [] { throw std::runtime_error("tick failed"); };
    Pass();  // raises in its new-second step
    EXPECT_EQ(Shell().Main_life_counter, 0);
    calls_.throwers.clear();
    Pass();
    EXPECT_EQ(service_.PassCounter(), 2);
    EXPECT_EQ(Shell().Main_life_counter, 1);
}

TEST_F(ServiceLoopTest, Timer1StateIsCopiedWithTheStatus) {
    service_.Timer1.SetEnabled(true);
    for (int i = 0; i < kStatusEveryPasses - 1; ++i) Pass();
    EXPECT_FALSE(Shell().Timer1_running);
    Pass();
    EXPECT_TRUE(Shell().Timer1_running);
    service_.Timer1.SetEnabled(false);
}

}  // namespace
}  // namespace tarvik::core::testing

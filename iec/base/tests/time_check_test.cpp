#include "iec/base/time_check.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tarvik::iec {
namespace {

// The clock of these tests: a date-time the test sets.
std::atomic<double> gNow{0};
rtl::TDateTime TestNow() {
    return gNow.load();
}

class IecTimeCheck : public ::testing::Test {
  protected:
    void SetUp() override { rtl::SetNowSource(&TestNow); }
    void TearDown() override { rtl::SetNowSource(nullptr); }
    static void Set(int y, int mo, int d, int h, int mi, int s, int ms) {
        gNow = rtl::EncodeDateTime(y, mo, d, h, mi, s, ms);
    }
};

TEST_F(IecTimeCheck, TimeFromStartAddsOneDayOnceAcrossMidnight) {
    Set(2024, 3, 15, 23, 59, 59, 900);
    TTimeChecker t(true);
    EXPECT_TRUE(t.Started());
    rtl::TDateTime dt = 0;
    Set(2024, 3, 16, 0, 0, 0, 100);
    EXPECT_EQ(t.TimeFromStart(dt), 200);
    EXPECT_EQ(dt, gNow.load());
    Set(2024, 3, 17, 0, 0, 0, 100);  // two days later: still one day added
    EXPECT_EQ(t.TimeFromStart(dt), 200);
    t.Stop();
    EXPECT_FALSE(t.Started());
    EXPECT_EQ(t.TimeFromStart(dt), 200);  // the stamp stays
}

TEST_F(IecTimeCheck, CheckExpireNeedsMoreThanThePause) {
    Set(2024, 3, 15, 10, 0, 0, 0);
    TTimeCheckPause p;
    EXPECT_FALSE(p.Started());
    p.Start();
    Set(2024, 3, 15, 10, 0, 1, 0);
    EXPECT_FALSE(p.CheckExpire(1000, true));  // exactly 1000 ms
    Set(2024, 3, 15, 10, 0, 1, 1);
    EXPECT_TRUE(p.CheckExpire(1000, true));  // 1001 ms: restarted now
    EXPECT_TRUE(p.Started());
    rtl::TDateTime dt = 0;
    EXPECT_EQ(p.TimeFromStart(dt), 0);
    Set(2024, 3, 15, 10, 0, 2, 2);
    EXPECT_TRUE(p.CheckExpire(1000, false));  // stopped
    EXPECT_FALSE(p.Started());
}

TEST_F(IecTimeCheck, TraceReportsOnlyWhenStarted) {
    Set(2024, 3, 15, 10, 0, 0, 0);
    TTimeTrace t;
    std::int32_t delta = -7;
    EXPECT_EQ(t.Check(delta), "");
    EXPECT_EQ(delta, -7);
    t.Start();
    Set(2024, 3, 15, 10, 0, 0, 250);
    EXPECT_EQ(t.Check(delta), "t=250ms");
    EXPECT_EQ(delta, 250);
    Set(2024, 3, 15, 10, 0, 0, 300);
    EXPECT_EQ(t.Check(delta), "t=50ms");  // restarted at the last check
}

TEST_F(IecTimeCheck, TrafficIsBytesPerSecondBetweenReadings) {
    Set(2024, 3, 15, 10, 0, 0, 0);
    TTraceTraffic traffic;
    traffic.AddBytes(3000);
    Set(2024, 3, 15, 10, 0, 2, 0);
    EXPECT_EQ(traffic.GetTraffic(), 1500);
    traffic.AddBytes(10);
    EXPECT_EQ(traffic.GetTraffic(), 1500);  // no time passed: the previous value, bytes kept
    Set(2024, 3, 15, 10, 0, 2, 3);
    EXPECT_EQ(traffic.GetTraffic(), 3333);  // truncated toward zero
}

}  // namespace
}  // namespace tarvik::iec

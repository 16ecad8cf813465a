// The БЗП-03 relay: its password and the synchronisation of its clock.
#include <gtest/gtest.h>

#include "modbus/relay_clock.h"
#include "modbus/tests/fake_relay.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {
namespace {

// A namespace variable because the lambda given to SetNowSource captures nothing and could not
// reach a local of the test.
rtl::TDateTime gNow = 0;

// The relay's clock as registers 266..272: second, minute, hour, day of week, day, month, year.
void SetRelayClock(TFakeRelay& relay, int year, int month, int day, int hour, int minute, int second) {
    // The weekday starts as 1 although the dates used are not Mondays, so a correct weekday in the
    // relay has to come from a write.
    const int values[] = {second, minute, hour, 1, day, month, year};
    for (int k = 0; k < 7; ++k) relay.Registers[kRelayClockRegister + k] = values[k];
}

TEST(RelayClockTest, PasswordIsTheDecimalSettingOrTheDefault) {
    EXPECT_EQ(RelayPassword("1234", 9317), 1234);
    // The text must be decimal as a whole: the leading 12 is not used, and the second argument is
    // returned.
    EXPECT_EQ(RelayPassword("12a", 9317), 9317);
    EXPECT_EQ(RelayPassword("", 9317), 9317);
    EXPECT_EQ(RelayPassword("-5", 42), 42);
}

TEST(RelayClockTest, ClockIsSetWhenMoreThanTwoSecondsOffAndNeverAtAMinuteChange) {
    struct Case {
        const char* name;
        int relayYear, relaySecond, pcSecond;
        bool alarm, failRead;
        int writes;  // registers written after the password: 0 = nothing written at all
    };
    const Case cases[] = {
        {"two seconds off", 2024, 30, 32, false, false, 0},
        {"three seconds off", 2024, 30, 33, false, false, 6},  // 266..271, the year is the same
        {"another year", 2023, 30, 30, false, false, 7},
        {"second 0", 2023, 30, 0, false, false, 0},
        {"second 59", 2023, 30, 59, false, false, 0},
        {"last exchange failed", 2023, 30, 30, true, false, 0},
        {"clock not read", 2023, 30, 30, false, true, 0},
    };
    for (const Case& c : cases) {
        TFakeRelay relay;
        SetRelayClock(relay, c.relayYear, 3, 7, 10, 15, c.relaySecond);
        relay.FailReads = c.failRead;
        // Only the second differs from the relay's time, so 33 against 30 is three seconds off.
        gNow = rtl::EncodeDateTime(2024, 3, 7, 10, 15, c.pcSecond, 0);  // a Thursday
        rtl::SetNowSource([] { return gNow; });
        Synchr_Time_BZP(relay, 5, 4321, c.alarm);
        // Reset before the checks, since a failing ASSERT leaves the test at once and would keep
        // the replaced clock.
        rtl::SetNowSource(nullptr);
        // After a failed exchange the clock is not even read; a read that fails still counts as
        // one.
        EXPECT_EQ(relay.Reads, c.alarm ? 0 : 1) << c.name;
        if (c.writes == 0) {
            EXPECT_TRUE(relay.Writes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(relay.Writes.size(), static_cast<std::size_t>(c.writes) + 1) << c.name;
        EXPECT_EQ(relay.Writes[0], (TWrite{kRelayPasswordRegister, {4321}, true, false})) << c.name;
        const int expected[] = {c.pcSecond, 15, 10, 4, 7, 3, 2024};  // Thursday is 4
        // With six writes the comparison stops before the year, the last element.
        for (int k = 0; k < c.writes; ++k)
            EXPECT_EQ(relay.Writes[k + 1], (TWrite{kRelayClockRegister + k, {expected[k]}, false, false})) << c.name << k;
    }
}

}  // namespace
}  // namespace tarvik::modbus

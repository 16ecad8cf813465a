/*
 * Checks when a periodic history row is due, using a table of times, and how far one pass of the
 * timer work gets with file history on and off.
 */
#include <gtest/gtest.h>

#include "core/shell_calls.h"
#include "core/start_stop_flags.h"
#include "core/tag_preparation.h"
#include "platform/rtl/datetime.h"
#include "start_stop_fixture.h"

namespace tarvik::core::testing {
namespace {

using Timer1Test = StartStopFixture;

TEST(PeriodicHistoryDue, FollowsUnitAndPeriod) {
    struct TCase {
        int unit, period, h, m, s;
        bool due;
    };
    // Units 0, 1 and 2 count seconds, minutes and hours, and the smaller parts of the time must be
    // zero: with unit 1 and period 15, 9:45:00 is due but 9:45:01 and 9:20:00 are not. A zero
    // period or unit 3 gives no due time.
    const TCase cases[] = {
        {0, 10, 12, 5, 30, true},  {0, 10, 12, 5, 31, false}, {0, 7, 0, 0, 0, true},
        {1, 15, 9, 0, 0, true},    {1, 15, 9, 15, 0, true},   {1, 15, 9, 30, 0, true},
        {1, 15, 9, 45, 0, true},   {1, 15, 9, 45, 1, false},  {1, 15, 9, 20, 0, false},
        {2, 2, 14, 0, 0, true},    {2, 2, 13, 0, 0, false},   {2, 2, 14, 1, 0, false},
        {0, 0, 12, 0, 0, false},   {3, 1, 0, 0, 0, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Periodic_history_due(c.unit, c.period, c.h, c.m, c.s), c.due)
            << c.unit << " " << c.period << " " << c.h << ":" << c.m << ":" << c.s;
}

TEST_F(Timer1Test, RunsEveryStepAndDefaultsThePeriod) {
    File_history_any = true;
    ProjectSettings().File_history_period = 0;
    ProjectSettings().File_history_unit = 1;
    Timer1_work();
    EXPECT_EQ(Timer1_step.load(), 6);
    EXPECT_GT(Timer1_stamp.load(), 0);
    // The pass writes the default back into the settings in place of the zero set above.
    EXPECT_EQ(ProjectSettings().File_history_period, 10);

    File_history_any = false;
    Timer1_work();
    EXPECT_EQ(Timer1_step.load(), 4);
}

}  // namespace
}  // namespace tarvik::core::testing

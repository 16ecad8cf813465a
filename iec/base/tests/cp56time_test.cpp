#include "iec/base/cp56time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvik::iec {
namespace {

TEST(IecCp56Time, PacksTheExampleOfTheSystem) {
    const rtl::TDateTime dt = rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456);
    EXPECT_EQ(PackCp56Time(dt), (TCp56Time{0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x03, 0x18}));
}

TEST(IecCp56Time, PacksPlainNumbersAndFallsBackForDatesWithoutCalendar) {
    struct Case {
        rtl::TDateTime dt;
        TCp56Time bytes;
    } cases[] = {
        // 31.12.1999 23:59:59.999: no day of week, no summer-time or invalid bit
        {rtl::EncodeDateTime(1999, 12, 31, 23, 59, 59, 999), {0x5F, 0xEA, 59, 23, 31, 12, 99}},
        {rtl::EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), {0, 0, 0, 0, 1, 1, 0}},
        {std::numeric_limits<double>::quiet_NaN(), {0, 0, 0, 0, 3, 4, 0}},  // 3 April 1900
        {1e12, {0, 0, 0, 0, 3, 4, 0}},
        {-1e9, {0, 0, 0, 0, 3, 4, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(PackCp56Time(c.dt), c.bytes) << c.dt;
}

TEST(IecCp56Time, UnpacksWithMasksAndFallsBackForInvalidTags) {
    struct Case {
        TCp56Time bytes;
        rtl::TDateTime dt;
    } cases[] = {
        {{0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x03, 0x18}, rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456)},
        // invalid bit, summer time, day of week and reserved bits are masked away
        {{0xF8, 0x76, 0x94, 0xEA, 0xEF, 0xF3, 0x98}, rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456)},
        {{0x60, 0xEA, 0, 0, 1, 1, 0}, 2},  // 60000 ms is no second of a minute
        {{0, 0, 0, 0, 31, 2, 24}, 2},      // 31 February
        {{0, 0, 0, 24, 1, 1, 24}, 2},      // hour 24
        {{0, 0, 0, 0, 0, 1, 24}, 2},       // day 0
    };
    for (const Case& c : cases) {
        rtl::TDateTime dt = -1;
        UnpackCp56Time(c.bytes, dt);
        EXPECT_NEAR(dt, c.dt, 1e-9) << int(c.bytes[4]) << "." << int(c.bytes[5]);
    }
}

TEST(IecCp56Time, PackThenUnpackGivesTheSameMillisecond) {
    for (rtl::TDateTime dt = rtl::EncodeDate(2000, 1, 1); dt < rtl::EncodeDate(2099, 12, 31);
         dt += 397.123457) {
        rtl::TDateTime back = 0;
        UnpackCp56Time(PackCp56Time(dt), back);
        EXPECT_NEAR(back, dt, 0.5 / rtl::kMSecsPerDay) << dt;
    }
}

}  // namespace
}  // namespace tarvik::iec

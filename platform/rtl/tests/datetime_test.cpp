#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace tarvik::rtl {
namespace {

TEST(EncodeDate, CountsDaysFromThirtiethOfDecember1899) {
    const struct {
        int y, m, d;
        double value;
    } cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 31, 1},   {1900, 1, 1, 2},
        {1899, 12, 29, -1},    {1970, 1, 1, 25569}, {2000, 2, 29, 36585},
        {2026, 12, 17, 46373}, {1, 1, 1, -693593},  {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.value, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    TDateTime r = 5;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, r));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, r));
    EXPECT_EQ(r, 5);
    EXPECT_EQ(EncodeDate(2023, 4, 31), 0);
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, r));
}

TEST(DecodeDateTime, RoundTripsToTheMillisecond) {
    const int times[][4] = {{12, 0, 0, 123}, {0, 0, 0, 1}, {23, 59, 59, 999}, {9, 5, 3, 0}};
    for (int year : {1899, 1950, 2026, 2100}) {
        for (const auto& t : times) {
            const TDateTime dt = EncodeDateTime(year, 12, 31, t[0], t[1], t[2], t[3]);
            int y, mo, d, h, mi, s, ms;
            DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
            EXPECT_EQ(y, year);
            EXPECT_EQ(mo * 100 + d, 1231);
            EXPECT_EQ(h, t[0]);
            EXPECT_EQ(mi, t[1]);
            EXPECT_EQ(s, t[2]);
            EXPECT_EQ(ms, t[3]);
        }
    }
}

TEST(DecodeDateTime, TakesTimeOfNegativeValuesWithoutSign) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(-1.25, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    // A value a hair below midnight rounds to the next day, not to 23:59:59.1000.
    DecodeDateTime(2.0 - 1e-10, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 19000101);
    EXPECT_EQ(h + mi + s + ms, 0);
}

TEST(DayOfWeek, StartsWithSunday) {
    EXPECT_EQ(DayOfWeek(0), 7);                         // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 17)), 5);  // Thursday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 20) + 0.9), 1);
    EXPECT_EQ(DayOfWeek(-1), 6);
}

TEST(FormatDateTime, FollowsPatterns) {
    const TDateTime dt = EncodeDateTime(2026, 3, 7, 9, 5, 3, 42);
    const TDateTime pm = EncodeDateTime(2026, 12, 17, 21, 45, 0, 0);
    const struct {
        const char* format;
        TDateTime value;
        const char* text;
    } cases[] = {
        {"dd-mm-yyyy hh:nn:ss.zzz", dt, "07-03-2026 09:05:03.042"},
        {"d.m.yy h:n:s.z", dt, "7.3.26 9:5:3.42"},
        {"yyyy\\mm\\dd", dt, "2026\\03\\07"},
        {"yyyymmdd", dt, "20260307"},
        {"hh:mm", dt, "09:05"},
        {"h:mm dd/mm", dt, "9:05 07.03"},
        {"mm:ss", dt, "03:03"},
        {"ddd dddd", dt, "Сб суббота"},
        {"mmm mmmm", pm, "дек Декабрь"},
        {"ddddd", dt, "07.03.2026"},
        {"dddddd", dt, "7 марта 2026 г."},
        {"t", dt, "9:05"},
        {"tt", dt, "9:05:03"},
        {"c", dt, "07.03.2026 9:05:03"},
        {"c", EncodeDate(2026, 12, 17), "17.12.2026"},
        {"'yyyy' \"hh\" yyyy", dt, "yyyy hh 2026"},
        {"hh:nn am/pm", pm, "09:45 pm"},
        {"h a/p", dt, "9 a"},
        {"HH:NN AM/PM", EncodeTime(0, 30, 0, 0), "12:30 AM"},
        {"[hh:nn]", pm, "[21:45]"},
        {"", EncodeDate(2026, 12, 17), "17.12.2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value), c.text) << c.format;
}

TEST(DateTimeToStr, LeavesOutTimeAtMidnight) {
    EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 17)), "17.12.2026");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2026, 12, 17, 9, 5, 3, 0)), "17.12.2026 9:05:03");
    EXPECT_EQ(DateTimeToStr(0), "30.12.1899");
    EXPECT_EQ(DateToStr(EncodeDateTime(2026, 1, 2, 23, 0, 0, 0)), "02.01.2026");
    EXPECT_EQ(TimeToStr(EncodeTime(0, 0, 7, 0)), "0:00:07");
}

TEST(TryStrToDateTime, ReadsTheSystemForms) {
    const struct {
        const char* text;
        TDateTime value;
    } cases[] = {
        {"17.12.2026", EncodeDate(2026, 12, 17)},
        {" 7.3.2026 9:05 ", EncodeDateTime(2026, 3, 7, 9, 5, 0, 0)},
        {"17.12.2026 9:05:03", EncodeDateTime(2026, 12, 17, 9, 5, 3, 0)},
        {"17.12.2026 09:05:03.042", EncodeDateTime(2026, 12, 17, 9, 5, 3, 42)},
        {"2026-12-17", EncodeDate(2026, 12, 17)},
        {"2026-12-17 21:45:00.5", EncodeDateTime(2026, 12, 17, 21, 45, 0, 500)},
        {"2026-12-17T21:45:00", EncodeDateTime(2026, 12, 17, 21, 45, 0, 0)},
        {"12:30", EncodeTime(12, 30, 0, 0)},
        {"12:30:15", EncodeTime(12, 30, 15, 0)},
    };
    for (const auto& c : cases) {
        TDateTime v = -1;
        EXPECT_TRUE(TryStrToDateTime(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    for (const char* text : {"", "31.02.2026", "17.12", "12:60", "25:00", "2026-13-01", "abc", "17.12.2026 x",
                             "17.12.2026 12", "17.12-2026"}) {
        TDateTime v = 3;
        EXPECT_FALSE(TryStrToDateTime(text, v)) << text;
        EXPECT_EQ(StrToDateTimeDef(text, 3), 3) << text;
    }
}

TDateTime FixedNow() {
    return EncodeDateTime(2026, 12, 17, 9, 5, 3, 250);
}

TEST(Now, UsesInstalledSource) {
    SetNowSource(FixedNow);
    EXPECT_EQ(Now(), FixedNow());
    EXPECT_EQ(Date(), EncodeDate(2026, 12, 17));
    EXPECT_NEAR(Time(), EncodeTime(9, 5, 3, 250), 1e-9);
    SetNowSource(nullptr);
    const TDateTime fromClock = UnixMsToDateTime(static_cast<std::int64_t>(std::time(nullptr)) * 1000);
    EXPECT_NEAR(Now(), fromClock, 5 * kOneSecond);
}

class UnixTime : public ::testing::Test {
  protected:
    // A zone with daylight saving, so the local-time conversion is exercised.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) oldTz_ = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(UnixTime, ConvertsLocalTime) {
    if (!std::ifstream("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data";
    EXPECT_EQ(UnixToDateTime(0), EncodeDateTime(1970, 1, 1, 1, 0, 0, 0));
    // 2026-07-01 12:00:00 UTC is 14:00 summer time.
    EXPECT_EQ(UnixToDateTime(1782907200), EncodeDateTime(2026, 7, 1, 14, 0, 0, 0));
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2026, 7, 1, 14, 0, 0, 0)), 1782907200);
    const std::int64_t ms = 1782907200123;
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(ms)), ms);
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(-1)), -1);
}

}  // namespace
}  // namespace tarvik::rtl

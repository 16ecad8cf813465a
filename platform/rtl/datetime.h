// Date-time values as the system counts them: a double of days since 30 December 1899,
// local time, the fraction being the time of day. Text forms follow the Russian locale:
// short date "dd.mm.yyyy", long time "h:nn:ss".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::rtl {

using TDateTime = double;

constexpr double kHoursPerDay = 24.0;
constexpr double kSecsPerDay = 86400.0;
constexpr double kMSecsPerDay = 86400000.0;
constexpr TDateTime kOneSecond = 1.0 / kSecsPerDay;
constexpr TDateTime kOneMinute = 60.0 / kSecsPerDay;
constexpr TDateTime kOneHour = 3600.0 / kSecsPerDay;

// The current local date and time. Tests may replace the clock with SetNowSource.
TDateTime Now();
TDateTime Date();  // today, time of day 0
TDateTime Time();  // time of day only

// Replaces the clock behind Now(); nullptr restores the system clock. For tests.
using NowSource = TDateTime (*)();
void SetNowSource(NowSource source);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);          // 0 when invalid
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // 0 when invalid
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
// Decoding rounds to the nearest millisecond. For values below 0 the date is the whole days
// toward zero and the time of day is the fraction without its sign (-1.25 is 29.12.1899 6:00);
// EncodeDateTime builds such values the same way.
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday .. 7 = Saturday
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Conversions to and from Unix time (seconds or milliseconds since 1970-01-01 UTC);
// the date-time side is local time (the zone of TZ / the system). A local time that a
// daylight-saving change skips or repeats takes the offset the C library picks.
TDateTime UnixToDateTime(std::int64_t unixSeconds);
std::int64_t DateTimeToUnix(TDateTime dt);
TDateTime UnixMsToDateTime(std::int64_t unixMs);
std::int64_t DateTimeToUnixMs(TDateTime dt);

// A local date-time as an OPC UA time: 100-nanosecond units since 1 January 1601 UTC, with the
// zone's offset at that very instant (daylight saving included); dates before 1970 convert like
// any other. A date-time not above 1.0 means now.
std::int64_t LocalTimeToUaTime(TDateTime dt);
// The same, writing its progress into `step` (1000, 1001 and 1020 for a given time; 1021, 1022
// and 1023 for now), which the lock watchdog shows when a tag's lock hangs.
std::int64_t DateTimeToUaTime(std::atomic<std::int32_t>& step, TDateTime dt);

// Format patterns: d dd ddd dddd (day), m mm mmm mmmm (month; after h/hh it means minutes),
// yy yyyy, h hh, n nn, s ss, z zzz, t tt (short/long time), c (date-time text), ddddd (short date),
// dddddd (long date), am/pm a/p ampm (12-hour clock), "/" (date separator "."), ":" (time separator),
// quoted text '...' and "..."; every other character is copied. An empty format is "c".
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string DateToStr(TDateTime dt);      // "dd.mm.yyyy"
std::string TimeToStr(TDateTime dt);      // "h:nn:ss"
std::string DateTimeToStr(TDateTime dt);  // "dd.mm.yyyy h:nn:ss"; the time is left out at exactly midnight

// Parse "dd.mm.yyyy", "dd.mm.yyyy h:nn[:ss[.zzz]]", "h:nn[:ss]" and "yyyy-mm-dd[ hh:nn:ss[.zzz]]"
// ("/" or "-" may separate day, month and year; "T" may separate ISO date and time; a two-digit
// year lies within 50 years before and 49 after the current one; digits after the seconds'
// point are a fraction of a second; a time alone gives day 0).
bool TryStrToDateTime(std::string_view text, TDateTime& result);
TDateTime StrToDateTimeDef(std::string_view text, TDateTime def);

}  // namespace tarvik::rtl

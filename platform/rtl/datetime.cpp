#include "platform/rtl/datetime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace tarvik::rtl {

namespace {

constexpr std::int64_t kMSecsPerDayInt = 86400000;
// Days from 1970-01-01 back to 1899-12-30, the day 0 of date-time values.
constexpr std::int64_t kUnixDateDelta = 25569;

std::atomic<NowSource> gNowSource{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Splits a date-time value into whole days (toward zero) and milliseconds of the day, rounded
// to the nearest millisecond. The time of a negative value is its fraction without the sign.
void Split(TDateTime dt, std::int64_t& days, int& msOfDay) {
    if (!(std::fabs(dt) < 1e8)) {
        days = 0, msOfDay = 0;
        return;
    }
    const std::int64_t ms = std::llround(dt * kMSecsPerDay);
    days = ms / kMSecsPerDayInt;
    msOfDay = static_cast<int>(std::llabs(ms % kMSecsPerDayInt));
}

TDateTime FromTm(const std::tm& t, int ms) {
    return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

const char* const kShortMonthNames[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                          "июл", "авг", "сен", "окт", "ноя", "дек"};
const char* const kLongMonthNames[12] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                         "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
const char* const kGenitiveMonthNames[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                             "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
const char* const kShortDayNames[7] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
const char* const kLongDayNames[7] = {"воскресенье", "понедельник", "вторник", "среда",
                                      "четверг",     "пятница",     "суббота"};

constexpr std::string_view kShortDateFormat = "dd/mm/yyyy";
constexpr std::string_view kShortTimeFormat = "h:nn";
constexpr std::string_view kLongTimeFormat = "h:nn:ss";

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Upper(s[at + i]) != prefix[i]) return false;
    }
    return true;
}

void AppendNumber(std::string& out, int value, int digits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < digits) out.append(digits - s.size(), '0');
    out += s;
}

struct TParts {
    int year, month, day, hour, min, sec, msec, dow;
};

void AppendFormat(std::string& out, std::string_view f, const TParts& p, int depth) {
    if (depth > 2) return;
    char lastToken = ' ';
    bool use12Hour = false;
    std::size_t i = 0;
    while (i < f.size()) {
        const char starter = f[i];
        char token = Upper(starter);
        if (token >= 'A' && token <= 'Z') {
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
        }
        std::size_t count = 1;
        while (i + count < f.size() && Upper(f[i + count]) == Upper(starter)) ++count;
        switch (token) {
            case 'Y':
                i += count;
                if (count <= 2) {
                    AppendNumber(out, p.year % 100, 2);
                } else {
                    AppendNumber(out, p.year, 4);
                }
                break;
            case 'M':
                i += count;
                if (count <= 2) {
                    AppendNumber(out, p.month, static_cast<int>(count));
                } else if (count == 3) {
                    out += kShortMonthNames[p.month - 1];
                } else {
                    out += kLongMonthNames[p.month - 1];
                }
                break;
            case 'D':
                i += count;
                if (count <= 2) {
                    AppendNumber(out, p.day, static_cast<int>(count));
                } else if (count == 3) {
                    out += kShortDayNames[p.dow - 1];
                } else if (count == 4) {
                    out += kLongDayNames[p.dow - 1];
                } else if (count == 5) {
                    AppendFormat(out, kShortDateFormat, p, depth + 1);
                } else {
                    AppendNumber(out, p.day, 1);
                    out += ' ';
                    out += kGenitiveMonthNames[p.month - 1];
                    out += ' ';
                    AppendNumber(out, p.year, 4);
                    out += " г.";
                }
                break;
            case 'H': {
                i += count;
                // A 12-hour clock when an am/pm marker follows before the next hour.
                bool quoted = false;
                for (std::size_t k = i; k < f.size(); ++k) {
                    const char c = Upper(f[k]);
                    if (c == '\'' || c == '"') {
                        quoted = !quoted;
                    } else if (!quoted && c == 'A') {
                        if (StartsWithNoCase(f, k, "AM/PM") || StartsWithNoCase(f, k, "A/P") ||
                            StartsWithNoCase(f, k, "AMPM"))
                            use12Hour = true;
                        break;
                    } else if (!quoted && c == 'H') {
                        break;
                    }
                }
                int hour = p.hour;
                if (use12Hour) {
                    hour %= 12;
                    if (hour == 0) hour = 12;
                }
                AppendNumber(out, hour, count > 2 ? 2 : static_cast<int>(count));
                break;
            }
            case 'N':
                i += count;
                AppendNumber(out, p.min, count > 2 ? 2 : static_cast<int>(count));
                break;
            case 'S':
                i += count;
                AppendNumber(out, p.sec, count > 2 ? 2 : static_cast<int>(count));
                break;
            case 'Z':
                i += count;
                AppendNumber(out, p.msec, count > 3 ? 3 : static_cast<int>(count));
                break;
            case 'T':
                i += count;
                AppendFormat(out, count == 1 ? kShortTimeFormat : kLongTimeFormat, p, depth + 1);
                break;
            case 'C':
                i += count;
                AppendFormat(out, kShortDateFormat, p, depth + 1);
                if (p.hour != 0 || p.min != 0 || p.sec != 0 || p.msec != 0) {
                    out += ' ';
                    AppendFormat(out, kLongTimeFormat, p, depth + 1);
                }
                break;
            case 'A':
                if (StartsWithNoCase(f, i, "AM/PM")) {
                    out.append(f.substr(i + (p.hour >= 12 ? 3 : 0), 2));
                    i += 5;
                    use12Hour = true;
                } else if (StartsWithNoCase(f, i, "A/P")) {
                    out.append(f.substr(i + (p.hour >= 12 ? 2 : 0), 1));
                    i += 3;
                    use12Hour = true;
                } else if (StartsWithNoCase(f, i, "AMPM")) {
                    out += p.hour < 12 ? "AM" : "PM";
                    i += 4;
                    use12Hour = true;
                } else if (StartsWithNoCase(f, i, "AAAA")) {
                    out += kLongDayNames[p.dow - 1];
                    i += 4;
                } else if (StartsWithNoCase(f, i, "AAA")) {
                    out += kShortDayNames[p.dow - 1];
                    i += 3;
                } else {
                    out += starter;
                    ++i;
                }
                break;
            case '/':
                out += '.';
                ++i;
                break;
            case '\'':
            case '"': {
                const std::size_t end = f.find(starter, i + 1);
                const std::size_t stop = end == std::string_view::npos ? f.size() : end;
                out.append(f.substr(i + 1, stop - i - 1));
                i = stop == f.size() ? stop : stop + 1;
                break;
            }
            default:
                out += starter;
                ++i;
                break;
        }
    }
}

// ---- parsing ----

struct TScanner {
    std::string_view s;
    std::size_t i = 0;

    bool AtEnd() const { return i >= s.size(); }
    bool Char(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // 1..maxDigits decimal digits; returns the count read (0 when none).
    int Number(int maxDigits, int& value) {
        int n = 0;
        value = 0;
        while (i < s.size() && n < maxDigits && s[i] >= '0' && s[i] <= '9') {
            value = value * 10 + (s[i] - '0');
            ++i, ++n;
        }
        return n;
    }
    bool Blanks() {
        const std::size_t from = i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        return i > from;
    }
};

// "h:nn[:ss[.zzz]]"; the digits after the point are a fraction of a second.
bool ScanTime(TScanner& sc, TDateTime& time) {
    int h, n, s = 0, ms = 0;
    if (sc.Number(2, h) == 0 || !sc.Char(':') || sc.Number(2, n) == 0) return false;
    if (sc.Char(':')) {
        if (sc.Number(2, s) == 0) return false;
        if (sc.Char('.') || sc.Char(',')) {
            const int digits = sc.Number(3, ms);
            if (digits == 0) return false;
            for (int k = digits; k < 3; ++k) ms *= 10;
            int ignored;
            sc.Number(9, ignored);  // finer digits are dropped
        }
    }
    return TryEncodeTime(h, n, s, ms, time);
}

int ExpandYear(int year, int digits) {
    if (digits > 2) return year;
    // Two-digit years fall in the window of 50 years before the current year and 49 after.
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    const int century = y - 50;
    year += century / 100 * 100;
    if (year < century) year += 100;
    return year;
}

bool ScanDate(TScanner& sc, TDateTime& date) {
    const std::size_t start = sc.i;
    int a, b, c;
    // yyyy-mm-dd
    if (sc.Number(4, a) == 4 && sc.Char('-') && sc.Number(2, b) > 0 && sc.Char('-') && sc.Number(2, c) > 0)
        return TryEncodeDate(a, b, c, date);
    sc.i = start;
    // dd.mm.yyyy (also with "/" or "-")
    if (sc.Number(2, a) == 0) return false;
    const char sep = sc.AtEnd() ? 0 : sc.s[sc.i];
    if (sep != '.' && sep != '/' && sep != '-') return false;
    ++sc.i;
    if (sc.Number(2, b) == 0 || !sc.Char(sep)) return false;
    const int yearDigits = sc.Number(4, c);
    if (yearDigits != 2 && yearDigits != 4) return false;
    return TryEncodeDate(ExpandYear(c, yearDigits), b, a, date);
}

}  // namespace

TDateTime Now() {
    if (const NowSource source = gNowSource.load(std::memory_order_acquire)) return source();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local fields of the current second are kept per thread: localtime_r takes a process-wide
    // lock, and values are stamped many thousand times a second. A change of the time zone
    // shows from the next second on.
    thread_local std::time_t second = -1;
    thread_local std::tm local{};
    if (ts.tv_sec != second) {
        if (!localtime_r(&ts.tv_sec, &local)) return 0;
        second = ts.tv_sec;
    }
    return FromTm(local, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() {
    return std::trunc(Now());
}

TDateTime Time() {
    const TDateTime now = Now();
    return now - std::trunc(now);
}

void SetNowSource(NowSource source) {
    gNowSource.store(source, std::memory_order_release);
}

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    result = static_cast<TDateTime>(DaysFromCivil(year, month, day) + kUnixDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    result = (((hour * 60 + min) * 60 + sec) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r = 0;
    return TryEncodeDate(year, month, day, r) ? r : 0;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r = 0;
    return TryEncodeTime(hour, min, sec, msec, r) ? r : 0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) return 0;
    // Before day 0 the time of day counts away from zero, as the fraction's sign is dropped on decode.
    return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    std::int64_t days;
    int ms;
    Split(dt, days, ms);
    CivilFromDays(days - kUnixDateDelta, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    std::int64_t days;
    int ms;
    Split(dt, days, ms);
    hour = ms / 3600000;
    min = ms / 60000 % 60;
    sec = ms / 1000 % 60;
    msec = ms % 1000;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt) {
    std::int64_t days;
    int ms;
    Split(dt, days, ms);
    // Day 0 (30 December 1899) was a Saturday.
    return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

TDateTime UnixToDateTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return FromTm(tm, 0);
}

std::int64_t DateTimeToUnix(TDateTime dt) {
    return FloorDiv(DateTimeToUnixMs(dt) + 500, 1000);
}

TDateTime UnixMsToDateTime(std::int64_t unixMs) {
    const std::int64_t secs = FloorDiv(unixMs, 1000);
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return FromTm(tm, static_cast<int>(unixMs - secs * 1000));
}

std::int64_t DateTimeToUnixMs(TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    return static_cast<std::int64_t>(t) * 1000 + ms;
}

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUaTime1970 = 116444736000000000LL;

std::int64_t UaTimeNow() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    return static_cast<std::int64_t>(since1970) * 10 + kUaTime1970;
}

}  // namespace

std::int64_t LocalTimeToUaTime(TDateTime dt) {
    if (!(dt > 1.0)) return UaTimeNow();
    return DateTimeToUnixMs(dt) * 10000 + kUaTime1970;
}

std::int64_t DateTimeToUaTime(std::atomic<std::int32_t>& step, TDateTime dt) {
    if (!(dt > 1.0)) {
        step.store(1021, std::memory_order_relaxed);
        const std::int64_t now = UaTimeNow();
        step.store(1022, std::memory_order_relaxed);
        step.store(1023, std::memory_order_relaxed);
        return now;
    }
    step.store(1000, std::memory_order_relaxed);
    step.store(1001, std::memory_order_relaxed);
    const std::int64_t t = LocalTimeToUaTime(dt);
    step.store(1020, std::memory_order_relaxed);
    return t;
}

std::string FormatDateTime(std::string_view format, TDateTime dt) {
    TParts p{};
    DecodeDateTime(dt, p.year, p.month, p.day, p.hour, p.min, p.sec, p.msec);
    p.dow = DayOfWeek(dt);
    std::string out;
    AppendFormat(out, format.empty() ? std::string_view("c") : format, p, 0);
    return out;
}

std::string DateToStr(TDateTime dt) {
    return FormatDateTime(kShortDateFormat, dt);
}
std::string TimeToStr(TDateTime dt) {
    return FormatDateTime(kLongTimeFormat, dt);
}
std::string DateTimeToStr(TDateTime dt) {
    return FormatDateTime("c", dt);
}

bool TryStrToDateTime(std::string_view text, TDateTime& result) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    TScanner sc{text};
    TDateTime date = 0, time = 0;
    if (ScanDate(sc, date)) {
        if (!sc.AtEnd()) {
            if (!sc.Blanks() && !sc.Char('T')) return false;
            if (!ScanTime(sc, time)) return false;
        }
    } else {
        sc.i = 0;
        if (!ScanTime(sc, time)) return false;
    }
    if (!sc.AtEnd()) return false;
    result = date < 0 ? date - time : date + time;
    return true;
}

TDateTime StrToDateTimeDef(std::string_view text, TDateTime def) {
    TDateTime r;
    return TryStrToDateTime(text, r) ? r : def;
}

}  // namespace tarvik::rtl

// Clock: calendar arithmetic, names, zone abbreviations and the formatter of
// the Solar block and the sun module. Pure functions on the caller's storage
// apart from g_Clock (the cached zone and the time override). Numbers are
// written by hand in the formatter's hot letters: it runs on every block pass
// that shows a time.
#include "logics/Clock.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/portability.h"

// Turns epoch seconds into calendar fields and text, and dates back into epoch seconds. An instant
// is floored to a day number, Civil splits that into year, month and day, and MakeFields gathers
// what Expand needs to write one conversion letter; Format walks a format string over these steps.
// Clock_Print and Clock_Print2 shift the instant to zone time first, so the code below them treats
// it as if it were UTC. Clock_GetTimeZone fills the cached zone on demand, which AbsTime and
// Clock_Print then use, and Clock_SetSeconds stores the override that Clock_Seconds prefers to the
// system clock. No setup call is needed before any of this.
Clock_State g_Clock;

const char* const g_Clock_Weekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
const char* const g_Clock_Months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
const char* const g_Clock_Months3[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// First 0-based day of year of each month, common and leap year.
static const int kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

static int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division truncates toward zero, so a quotient with a remainder and operands of opposite
    // sign is one too high: -1 / 4 gives 0, and the correction makes it -1. Dates before 1970 and
    // negative years depend on this.
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool Clock_IsLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int Clock_Weekday(int64_t dayNumber) {
    // The + 4 puts day 0 on a Thursday. The remainder can be negative for early days: day -5 gives
    // -1, which becomes 6, a Saturday. Callers index g_Clock_Weekdays with the result, so it must
    // stay within 0..6.
    int64_t w = (dayNumber + 4) % 7;
    return (int)(w < 0 ? w + 7 : w);
}

// Leap years in [1, y] of the proleptic calendar (y may be negative).
static int64_t LeapsUpTo(int64_t y) {
    return FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// Day number of 1 January of year y.
static int64_t DayOfJan1(int64_t y) {
    // Counts 365 days a year plus the leap days of the years completed since 1970. For 1973 that
    // is 3 * 365 = 1095 plus the leap day of 1972, so 1096. Using y - 1 leaves out the leap day of
    // y itself, which comes after 1 January.
    return 365 * (y - 1970) + LeapsUpTo(y - 1) - LeapsUpTo(1969);
}

// Day number of an instant; 0 for an instant with none (NaN, infinite, beyond
// any calendar the callers use).
static int64_t DayNumberOf(double t) {
    if (!std::isfinite(t) || std::fabs(t) > 1e15) return 0;
    // Rounds down, not toward zero: t = -1 belongs to day -1, and the time of day measured from
    // that day's start is then 86399, not a negative number.
    return (int64_t)std::floor(t / 86400.0);
}

// Day number to year, month and day (the days-from-civil inverse on March-based
// years); whole 400-year cycles are taken off first so the arithmetic stays small.
struct CivilDate {
    long year;
    int month, day, dayOfYear;
};
static CivilDate Civil(int64_t n) {
    int64_t base = 0;
    // Small day numbers skip the reduction, negative ones included, since the era step below
    // handles them. The calendar repeats exactly after 400 years, so adding base back to the year
    // changes neither month, day nor leap status.
    if (n > CLOCK_DAYS_PER_400_YEARS - 1 || n < -(CLOCK_DAYS_PER_400_YEARS - 1)) {
        int64_t cycles = FloorDiv(n, CLOCK_DAYS_PER_400_YEARS);
        n -= cycles * CLOCK_DAYS_PER_400_YEARS;
        base = 400 * cycles;
    }
    // Years are counted from 1 March here, which puts the leap day at the end of the year, where
    // it cannot shift the other months. Day 59 of 1970 gives z = 719527, era 4, doe 135139, yoe
    // 370 and doy 0, which is 1 March 1970.
    int64_t z = n + 719468; // days from 0000-03-01
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // The three corrections remove the leap days gathered within the 400-year era, so that
    // dividing by 365 gives the year 0..399 even on the last day of a leap year.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month lengths from March on follow a 153-days-per-5-months pattern, so integer division
    // finds the month with no table. mp is 0 for March and 11 for February.
    int64_t mp = (5 * doy + 2) / 153;
    int day = (int)(doy - (153 * mp + 2) / 5 + 1);
    int month = (int)(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the previous March-based year. Day 58 comes out as 28
    // February of 1969 in that count, and this step makes it 1970. It must come before the
    // leap-year lookup for dayOfYear.
    if (month <= 2) y++;
    CivilDate date;
    date.year = (long)(y + base);
    date.month = month;
    date.day = day;
    date.dayOfYear = kMonthStart[Clock_IsLeapYear(date.year) ? 1 : 0][month - 1] + day - 1;
    return date;
}

void Clock_Epoch2YearDay(int64_t n, int* dayOfYear, long* year) {
    CivilDate date = Civil(n);
    if (dayOfYear) *dayOfYear = date.dayOfYear;
    if (year) *year = date.year;
}

int Clock_MonthNum(int dayOfYear, long year) {
    const int* start = kMonthStart[Clock_IsLeapYear(year) ? 1 : 0];
    int month = 1;
    // start[month] is the first day of the following month, because the table is 0-based and month
    // is 1-based. Day 59 gives March in a common year but February in a leap year, where March
    // starts at 60. Days past the year's end stay in December, and negative days give January.
    while (month < 12 && dayOfYear >= start[month])
        month++;
    return month;
}

int Clock_NumDay(int month, int day, long year, int mode) {
    bool leap = Clock_IsLeapYear(year);
    // Mode 0 ignores day and returns 0 for an invalid month. Mode 1 does no range check on month
    // or day; Clock_ScanDate checks the month before using it, and MakeFields clamps it.
    if (mode == 0) {
        if (month < 1 || month > 12) return 0;
        return kMonthStart[leap][month] - kMonthStart[leap][month - 1];
    }
    if (month == 1) return day - 1;
    if (month == 2) return day + 30;
    // The same 153/5 month pattern, offset to count from 1 January. For 1 March of a common year,
    // 4 * 153 / 5 is 122, and 1 + 122 - 64 gives 59; a leap year gives 60.
    return day + (month + 1) * 153 / 5 - (leap ? 63 : 64);
}

void Clock_PrintDate(long* year, int* month, int* day, int* hour, int* minute, int* second, double t) {
    int64_t n = DayNumberOf(t);
    CivilDate date = Civil(n);
    // Measured from the floored day, so truncation works the same way before 1970: t = -1.5 is day
    // -1 with 86398.5 seconds, which prints as 23:59:58. A NaN or infinite t gives 1970-01-01
    // 00:00:00. Output pointers may be null.
    long s = std::isfinite(t) ? (long)(t - (double)n * 86400.0) : 0;
    if (s < 0) s = 0;
    if (s > 86399) s = 86399;
    if (year) *year = date.year;
    if (month) *month = date.month;
    if (day) *day = date.day;
    if (hour) *hour = (int)(s / 3600);
    if (minute) *minute = (int)(s % 3600 / 60);
    if (second) *second = (int)(s % 60);
}

int Clock_ScanDate(double* t, long year, int month, int day) {
    if (!t) return -1;
    *t = 0;
    if (month < 1 || month > 12 || day < 0 || day >= 32 || day > Clock_NumDay(month, 1, year, 0)) return -1;
    // Adds the offset of the month's first day and then day - 1, which is how day 0 reaches the
    // last day of the month before. For 1970-02-01 this is 0 + 31 + 0, day 31, so t is 2678400.
    int64_t n = DayOfJan1(year) + Clock_NumDay(month, 1, year, 1) + day - 1;
    *t = (double)n * 86400.0;
    return 0;
}

int Clock_ScanDateNumber(double* t, const char* text) {
    if (!t) return 1;
    *t = 0;
    if (!text) return 1;
    size_t length = strlen(text);
    // An even length from 4 to 14 means no field is cut in half. The digit check that follows also
    // keeps signs and blanks away from atoi.
    if (length < 4 || length > 14 || length % 2 != 0) return 1;
    for (size_t i = 0; i < length; i++)
        if (!isdigit((unsigned char)text[i])) return 1;
    char part[5] = {};
    // Fields past the end of the text take their defaults, so "2024" reads as 2024-01-01 00:00:00.
    // The buffer part holds the widest field, the four-digit year, and its terminator.
    auto field = [&](size_t at, size_t width, int def) {
        if (at + width > length) return def;
        memcpy(part, text + at, width);
        part[width] = '\0';
        return atoi(part);
    };
    int year = field(0, 4, 1970), month = field(4, 2, 1), day = field(6, 2, 1);
    int hour = field(8, 2, 0), minute = field(10, 2, 0), second = field(12, 2, 0);
    double date = 0;
    // An impossible date is refused rather than read as a time of 1970-01-01.
    if (Clock_ScanDate(&date, year, month, day) != 0) return 1;
    *t = date + hour * 3600.0 + minute * 60.0 + second;
    return 0;
}

int Clock_GetTimeZone() {
    if (g_Clock.timeZone != CLOCK_ZONE_UNSET) return g_Clock.timeZone;
    struct tm local = {};
    local.tm_year = 70;
    local.tm_mon = 0;
    // 2 January keeps the instant positive even for zones far east of UTC, so a result of -1 from
    // mktime can only mean failure. Setting tm_isdst to 0 asks for standard time.
    local.tm_mday = 2;
    local.tm_isdst = 0;
    time_t midnight = mktime(&local);
    struct tm utc = {};
    if (midnight == (time_t)-1 || !gmtime_r(&midnight, &utc)) return 0; // not cached: try again next call
    int zone = utc.tm_hour;
    // East of UTC, local midnight falls on the previous UTC day: one hour east it is 23:00 on the
    // 1st, and 23 - 24 gives -1. Five hours west it is 05:00 on the 2nd, which gives 5.
    if (utc.tm_mday == 1) zone -= 24;
    g_Clock.timeZone = zone;
    return zone;
}

time_t AbsTime(long year, int month, int day, int hour, int minute) {
    struct tm local = {};
    local.tm_year = (int)(year - 1900);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = 0;
    // mktime reads the fields as local standard time, and taking off the hours behind UTC cancels
    // that. Five hours west, 1970-01-02 00:00 gives 104400 - 18000 = 86400, the UTC midnight.
    return mktime(&local) - (time_t)Clock_GetTimeZone() * 3600;
}

void Clock_DaylightWindow(int w, bool leap, long* start, long* end) {
    int april1 = 90 + (leap ? 1 : 0), october31 = 303 + (leap ? 1 : 0);
    // (w + april1) % 7 is the weekday of 1 April, and the outer % 7 keeps 1 April itself when it
    // is a Sunday. In 1970, w is 4, so 1 April is a Wednesday (3) and the first Sunday is day 90 +
    // 4 = 94, 5 April. w must not be negative.
    int firstSunday = april1 + (7 - (w + april1) % 7) % 7;
    int lastSunday = october31 - (w + october31) % 7;
    if (start) *start = firstSunday * 86400L + 7200;
    // The window is in standard time throughout, so it closes at 01:00, which a clock running one
    // hour ahead shows as 02:00.
    if (end) *end = lastSunday * 86400L + 3600;
}

int Clock_IsDaylightSaving2(int zone, double t) {
    double local = t - zone * 3600.0;
    int64_t n = DayNumberOf(local);
    int dayOfYear = 0;
    long year = 1970;
    Clock_Epoch2YearDay(n, &dayOfYear, &year);
    // Going back dayOfYear days gives the day number of 1 January, and from it the weekday that
    // the window rule needs.
    int64_t jan1 = n - dayOfYear;
    long start = 0, end = 0;
    Clock_DaylightWindow(Clock_Weekday(jan1), Clock_IsLeapYear(year), &start, &end);
    double s = local - (double)jan1 * 86400.0;
    // For a NaN or infinite t, s is not finite either and one of the comparisons fails, so the
    // answer is 0.
    return s >= (double)start && s <= (double)end ? 1 : 0;
}

// ---- zones ----

struct ZoneName {
    int zone;
    const char* standard;
    const char* summer;
};
// Zones are hours behind UTC, the same sign as g_Clock.timeZone. Each abbreviation must keep to
// three letters to fit CLOCK_ZONE_NAME_SIZE, and zones must not be negative, because
// Clock_ScanZone2 uses -1 for no match.
static const ZoneName kZones[] = {
    {0, "UTC", "UTC"}, {5, "EST", "EDT"}, {6, "CST", "CDT"},
    {7, "MST", "MDT"}, {8, "PST", "PDT"}, {9, "YST", "YDT"},
};

int Clock_PrintZone2(char* text, int zone, int summer) {
    if (!text) return -1;
    for (const ZoneName& z : kZones) {
        if (z.zone != zone) continue;
        snprintf(text, CLOCK_ZONE_NAME_SIZE, "%s", summer ? z.summer : z.standard);
        return 0;
    }
    text[0] = '\0';
    return -1;
}

int Clock_ScanZone2(const char* text, int* zone, int* summer) {
    if (!text) return -1;
    int z = -1, s = 0;
    if (!strcmp(text, "GMT") || !strcmp(text, "UTC") || !strcmp(text, "Z")) {
        z = 0;
    } else {
        for (const ZoneName& row : kZones) {
            if (row.zone == 0) continue;
            if (!strcmp(text, row.standard)) z = row.zone;
            if (!strcmp(text, row.summer)) z = row.zone, s = 1;
        }
    }
    // On failure the outputs keep their old values. Matching is case-sensitive, so "est" is
    // refused.
    if (z < 0) return -1;
    if (zone) *zone = z;
    if (summer) *summer = s;
    return 0;
}

// ---- names ----

static int ThirdMonday(int w) {
    // In these helpers w is the weekday of the 1st, 0..6, and the result is a day of the month. If
    // the 1st is a Tuesday (2), the first Monday is the 7th and the third is 23 - 2 = 21.
    return w == 0 ? 16 : w == 1 ? 15 : 23 - w;
}
static int Memorialday(int w) {
    // The last Monday of a 31-day month. With the 1st on a Saturday, Mondays fall on 3, 10, 17, 24
    // and 31, hence the separate case.
    return w == 0 ? 30 : w == 6 ? 31 : 30 - w;
}
static int Laborday(int w) {
    return w == 0 ? 2 : w == 1 ? 1 : 9 - w;
}
static int Columbusday(int w) {
    // The second Monday: the 9th or 8th when the month starts on a Sunday or Monday, otherwise 16
    // - w, such as the 14th for a Tuesday start.
    return w <= 1 ? 9 - w : 16 - w;
}
static int Thanksgivingday(int w) {
    // The fourth Thursday. A month starting on a Thursday (4) gives 26 - 4 = 22; starting on a
    // Friday the first Thursday is the 7th, so the fourth is the 28th.
    return w <= 4 ? 26 - w : w == 5 ? 28 : 27;
}

// Returns a string literal and never null; an ordinary day gives "". The 'v' letter tests the
// first character to choose between the holiday and the weekday name.
static const char* HolidayName(int month, int day, int w) {
    switch (month) {
    case 1:
        if (day == 1) return "New Years Day";
        if (day == ThirdMonday(w)) return "Martin Luther King Jr Day";
        break;
    case 2:
        if (day == ThirdMonday(w)) return "Presidents Day";
        break;
    case 5:
        if (day == Memorialday(w)) return "Memorial Day";
        break;
    case 7:
        if (day == 4) return "Independence Day";
        break;
    case 9:
        if (day == Laborday(w)) return "Labor Day";
        break;
    case 10:
        if (day == Columbusday(w)) return "Columbus Day";
        break;
    case 11:
        if (day == 11) return "Veterans Day";
        if (day == Thanksgivingday(w)) return "Thanksgiving Day";
        break;
    case 12:
        if (day == 25) return "Christmas Day";
        break;
    }
    return "";
}

void Clock_Holiday(int month, int day, int w, char* name) {
    // Any integer w is brought into 0..6 first, since the day helpers assume that range. The
    // longest name, "Martin Luther King Jr Day", has 25 characters and just fits with its
    // terminator.
    if (name) snprintf(name, CLOCK_HOLIDAY_SIZE, "%s", HolidayName(month, day, ((w % 7) + 7) % 7));
}

int Clock_ScanMonth(const char* text) {
    if (!text) return -1;
    for (int i = 0; i < 12; i++) {
        if (!strcmp(text, g_Clock_Months3[i])) return i + 1;
        const char* full = g_Clock_Months[i];
        size_t n = strlen(full);
        if (strlen(text) != n) continue;
        size_t j = 0;
        // Only the table's name is converted to upper case, so "JANUARY" matches and "January"
        // does not. The lengths are already known to be equal, which keeps the index inside both
        // strings.
        while (j < n && text[j] == toupper((unsigned char)full[j]))
            j++;
        if (j == n) return i + 1;
    }
    return -1;
}

void Clock_PrintMonth(int month, char* text) {
    if (text) snprintf(text, CLOCK_MONTH_NAME_SIZE, "%s", month >= 1 && month <= 12 ? g_Clock_Months[month - 1] : "");
}

void Clock_PrintMonth3(int month, char* text) {
    if (text) snprintf(text, 4, "%s", month >= 1 && month <= 12 ? g_Clock_Months3[month - 1] : "");
}

int GetIndexFromStr(const char* text, const char* const* list, int* index) {
    int found = -1;
    if (text && list)
        for (int i = 0; list[i]; i++)
            if (!strcmp(text, list[i])) {
                found = i;
                break;
            }
    if (index) *index = found;
    return found;
}

// ---- formatting ----

// printf's "%0<width>ld" / "%<width>ld" for a long, without printf.
static int PutNumber(char* out, long value, int width, char pad) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest long, whose positive counterpart
    // does not fit in a long.
    unsigned long v = negative ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    int length = n + (negative ? 1 : 0);
    int fill = width > length ? width - length : 0;
    int at = 0;
    // Blanks go before the sign and zeros after it, as in printf: -5 in width 4 becomes "  -5" or
    // "-005".
    if (pad == ' ')
        while (fill-- > 0)
            out[at++] = ' ';
    if (negative) out[at++] = '-';
    if (pad == '0')
        while (fill-- > 0)
            out[at++] = '0';
    while (n > 0)
        out[at++] = digits[--n];
    out[at] = '\0';
    return at;
}

// Two digits, zero-padded: the common case of the letters.
static inline int Put2(char* out, int value) {
    if (value < 0 || value > 99) return PutNumber(out, value, 2, '0');
    out[0] = (char)('0' + value / 10);
    out[1] = (char)('0' + value % 10);
    out[2] = '\0';
    return 2;
}

// Copies at most max characters and then a terminator, so out needs max + 1 bytes. The default
// fits one CLOCK_FIELD_SIZE buffer; the three-letter names pass 3.
static int PutText(char* out, const char* text, int max = CLOCK_FIELD_SIZE - 1) {
    int n = 0;
    while (text[n] && n < max) {
        out[n] = text[n];
        n++;
    }
    out[n] = '\0';
    return n;
}

// What the letters read of one instant, worked out once per format.
struct Fields {
    int64_t dayNumber;
    long year;
    int month, dayOfYear, mday, weekday, hour, minute, second;
    double fraction;
};

static Fields MakeFields(long secondsOfDay, int64_t dayNumber, long year, int month, int dayOfYear, double fraction) {
    Fields f;
    f.dayNumber = dayNumber;
    f.year = year;
    // Expand indexes the month names with month - 1, so a month out of range is replaced by
    // January before it can be used.
    f.month = month >= 1 && month <= 12 ? month : 1;
    f.dayOfYear = dayOfYear;
    // The day of the month is derived, not passed in: day of year 59 in March 1970 is 59 - 59 + 1
    // = 1. Month, year and dayOfYear must therefore describe the same date.
    f.mday = dayOfYear - Clock_NumDay(f.month, 1, year, 1) + 1;
    f.weekday = Clock_Weekday(dayNumber);
    f.hour = (int)(secondsOfDay / 3600);
    f.minute = (int)(secondsOfDay % 3600 / 60);
    f.second = (int)(secondsOfDay % 60);
    f.fraction = fraction;
    return f;
}

// One letter's expansion into text (CLOCK_FIELD_SIZE of room): its length.
static int Expand(char* text, const Fields& f, char letter) {
    int n = 0;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    switch (letter) {
    case '%':
        return PutText(text, "%");
    case 'A':
        return PutText(text, g_Clock_Weekdays[f.weekday]);
    case 'a':
        return PutText(text, g_Clock_Weekdays[f.weekday], 3);
    case 'B':
        return PutText(text, g_Clock_Months[f.month - 1]);
    case 'b':
    case 'h':
        return PutText(text, g_Clock_Months[f.month - 1], 3);
    case 'D':
        n = Put2(text, f.month);
        text[n++] = '/';
        n += Put2(text + n, f.mday);
        text[n++] = '/';
        return n + PutNumber(text + n, f.year, 4, '0');
    case 'd':
        return Put2(text, f.mday);
    case 'e':
        return PutNumber(text, f.mday, 0, ' ');
    case 'E':
        return PutNumber(text, f.month, 2, ' ');
    case 'f':
        return snprintf(text, CLOCK_FIELD_SIZE, "%05.2f", (double)(float)(f.second + f.fraction));
    case 'G':
        return PutNumber(text, f.hour, 2, ' ');
    case 'H':
        return Put2(text, f.hour);
    case 'I':
        return Put2(text, hour12);
    case 'j':
        return PutNumber(text, f.dayOfYear + 1, 3, '0');
    case 'M':
        return Put2(text, f.minute);
    case 'm':
        return Put2(text, f.month);
    case 'n':
        return PutText(text, "\n");
    case 't':
        return PutText(text, "\t");
    case 'p':
        return PutText(text, f.hour < 12 ? "AM" : "PM");
    case 'R':
        n = Put2(text, f.hour);
        text[n++] = ':';
        return n + Put2(text + n, f.minute);
    case 'r':
        n = Put2(text, hour12);
        text[n++] = ':';
        n += Put2(text + n, f.minute);
        text[n++] = ':';
        n += Put2(text + n, f.second);
        return n + PutText(text + n, f.hour < 12 ? " AM" : " PM");
    case 'S':
        return Put2(text, f.second);
    case 'T':
        n = Put2(text, f.hour);
        text[n++] = ':';
        n += Put2(text + n, f.minute);
        text[n++] = ':';
        return n + Put2(text + n, f.second);
    case 'U': {
        // v is the weekday of 1 January. Weeks start on Sunday, and the one holding 1 January is
        // week 1. In 1970 v is 4, so 3 January is still in week 1, and Sunday the 4th gives (3 +
        // 4) / 7 + 1 = 2.
        int v = Clock_Weekday(f.dayNumber - f.dayOfYear);
        return Put2(text, (f.dayOfYear + v) / 7 + 1);
    }
    case 'W': {
        // Weeks start on Monday here. In 1970 k is -3, so Monday 5 January gives (4 + 3) / 7 + 1 =
        // 2. Only when 1 January is a Sunday is k equal to 1, and that single day becomes week
        // "00".
        int k = 1 - Clock_Weekday(f.dayNumber - f.dayOfYear);
        if (f.dayOfYear < k) return PutText(text, "00");
        return Put2(text, (f.dayOfYear - k) / 7 + 1);
    }
    case 'v': {
        // Going back mday - 1 days reaches the 1st of the month, whose weekday the holiday rules
        // expect; the weekday of the date itself would give wrong Mondays and Thursdays.
        const char* holiday = HolidayName(f.month, f.mday, Clock_Weekday(f.dayNumber - (f.mday - 1)));
        return PutText(text, *holiday ? holiday : g_Clock_Weekdays[f.weekday]);
    }
    case 'w':
        return PutNumber(text, f.weekday, 0, ' ');
    case 'Y':
        return PutNumber(text, f.year, 4, '0');
    case 'y':
        return Put2(text, (int)(f.year % 100));
    default:
        return snprintf(text, CLOCK_FIELD_SIZE, "unknown %c", letter);
    }
}

int Clock_FormatParse(char* text, long secondsOfDay, int64_t dayNumber, long year, int month, int dayOfYear,
                      double fraction, char letter) {
    if (!text) return 0;
    return Expand(text, MakeFields(secondsOfDay, dayNumber, year, month, dayOfYear, fraction), letter);
}

// The formatter's walk over t (already shifted).
static int Format(char* text, size_t size, const char* format, double t) {
    if (!text || size == 0) return 0;
    text[0] = '\0';
    if (!format) return 0;
    int64_t dayNumber = DayNumberOf(t);
    CivilDate date = Civil(dayNumber);
    double ofDay = std::isfinite(t) ? t - (double)dayNumber * 86400.0 : 0;
    if (ofDay < 0) ofDay = 0;
    long secondsOfDay = (long)ofDay;
    // For a tiny negative t, adding back a whole day can round to exactly 86400 seconds. The clamp
    // keeps the hour at 23 instead of 24.
    if (secondsOfDay > 86399) secondsOfDay = 86399;
    Fields fields = MakeFields(secondsOfDay, dayNumber, date.year, date.month, date.dayOfYear,
                               ofDay - (double)secondsOfDay);
    // One byte is held back for the terminator. The loop keeps at <= room, so room - at cannot
    // wrap around.
    size_t at = 0, room = size - 1;
    char field[CLOCK_FIELD_SIZE];
    for (const char* p = format; *p && at < room; p++) {
        if (*p != '%') {
            text[at++] = *p;
            continue;
        }
        // A lone % at the end of the format is dropped, and the text written so far is kept.
        if (!p[1]) break;
        p++;
        if (room - at >= (size_t)CLOCK_FIELD_SIZE) {
            at += (size_t)Expand(text + at, fields, *p); // room for any expansion: in place
            continue;
        }
        // Near the end of the buffer the letter is expanded aside and only the part that fits is
        // copied, because Expand itself knows nothing of the remaining room.
        size_t length = (size_t)Expand(field, fields, *p);
        if (length > room - at) length = room - at;
        memcpy(text + at, field, length);
        at += length;
    }
    text[at] = '\0';
    return (int)at;
}

int Clock_Print(char* text, size_t size, const char* format, int mode, double t) {
    if (mode != 0) {
        t -= Clock_GetTimeZone() * 3600.0;
        // t is already in standard time, so the window test gets zone 0; passing the zone again
        // would shift it twice. The test must also come before the extra hour is added, since the
        // window is defined in standard time.
        if (mode == 1 && Clock_IsDaylightSaving2(0, t)) t += 3600.0;
    }
    return Format(text, size, format, t);
}

int Clock_Print2(char* text, size_t size, const char* format, int zone, int summer, double t) {
    // The zone comes from the caller, so the cached process zone plays no part here. For zone 5, t
    // = 18000 prints as 1970-01-01 00:00:00.
    t -= zone * 3600.0;
    if (summer && Clock_IsDaylightSaving2(0, t)) t += 3600.0;
    return Format(text, size, format, t);
}

// ---- clocks ----

clock_t Clock_Clicks() {
    return clock();
}

// Once set, the override can be replaced but is not cleared by this function. A null value changes
// nothing, and reading before an override exists leaves *value as it was, so the returned flag
// tells whether it was filled.
int Clock_SetSeconds(double* value, int set) {
    if (set) {
        if (value) {
            g_Clock.ans = *value;
            g_Clock.f_ansSet = 1;
        }
    } else if (g_Clock.f_ansSet && value) {
        *value = g_Clock.ans;
    }
    return g_Clock.f_ansSet;
}

double Clock_Seconds() {
    if (g_Clock.f_ansSet) return g_Clock.ans;
    // The division by 1000u comes before the conversion to double, so the result carries no
    // fraction.
    return (double)(SystemTimeMS() / 1000u);
}

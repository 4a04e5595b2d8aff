// time_text: the system's own time formatter and parser (locale-free English
// names, ISO 8601 weeks), UTC epoch conversion, and the duration and
// timestamp texts of logs, dumps and block outputs. Stateless apart from the
// shared g_TimeBuffer.
#include "Libs/time_text.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Libs/wString.h"

// Converts between broken-down times, epoch values and text. Formatting goes through a bounded
// output cursor, and composite conversions recurse into that same cursor; parsing walks text and
// format side by side and stores fields as it meets them. ms_time_to_string lets the system break
// down the time and passes the result to my_strftime. Texts placed in g_TimeBuffer last only until
// the next call that writes there, so a caller must use or copy them first.
char g_TimeBuffer[TIME_BUFFER_SIZE];

// Indexed by tm_wday, where 0 is Sunday; the month tables are indexed by tm_mon, where 0 is
// January. Reordering entries would change both the formatted and the computed meaning of a field.
const char* const wday_name[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const wday_abbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const mon_name[12] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const mon_abbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month offsets modulo 7 for day_of_week. From March on they are one less than the plain day
// count, because January and February are computed with the previous year: March is 59 % 7 = 3,
// less 1.
constexpr int t4[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};

// Floor division and modulo: the calendar rules below must hold for years
// before 0 too, where C's truncating division would be off by one.
constexpr long long FloorDiv(long long a, long long b) {
    // Steps the quotient down when there is a remainder and the signs differ: -1 / 12 is 0 in C
    // but -1 here, which makes FloorMod(-1, 12) equal 11.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr long long FloorMod(long long a, long long b) {
    return a - FloorDiv(a, b) * b;
}

// Names for out-of-range fields are "?" rather than a read past the table.
const char* Name(const char* const* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "?";
}

// pos is the next byte to write. It stays below size, so my_strftime can still put the terminator
// at buf[pos].
struct Out {
    char* buf;
    size_t size;
    size_t pos;
};

// Each step keeps one byte free for the terminator.
bool append_char(Out& o, char c) {
    if (o.pos + 1 >= o.size) return false;
    o.buf[o.pos++] = c;
    return true;
}

bool append_str(Out& o, const char* s) {
    for (; *s; ++s)
        if (!append_char(o, *s)) return false;
    return true;
}

// The width is a minimum, so a longer value is written in full. The local array holds any long
// long at the small widths used here.
bool append_num(Out& o, long long value, int width, char pad) {
    char digits[32];
    if (pad == '0')
        std::snprintf(digits, sizeof digits, "%0*lld", width, value);
    else
        std::snprintf(digits, sizeof digits, "%*lld", width, value);
    return append_str(o, digits);
}

bool append_format(Out& o, const char* format, const struct tm* tm) {
    const long long year = static_cast<long long>(tm->tm_year) + 1900;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            if (!append_char(o, *f)) return false;
            continue;
        }
        ++f;
        // The E and O modifiers are skipped, so "%Ey" formats like "%y".
        if (*f == 'E' || *f == 'O') ++f;
        // Returning here also keeps the loop's ++f from stepping past the format's terminator.
        if (!*f) return append_char(o, '%');
        bool ok = true;
        switch (*f) {
        case '%':
            ok = append_char(o, '%');
            break;
        case 'a':
            ok = append_str(o, Name(wday_abbr, 7, tm->tm_wday));
            break;
        case 'A':
            ok = append_str(o, Name(wday_name, 7, tm->tm_wday));
            break;
        case 'b':
        case 'h':
            ok = append_str(o, Name(mon_abbr, 12, tm->tm_mon));
            break;
        case 'B':
            ok = append_str(o, Name(mon_name, 12, tm->tm_mon));
            break;
        case 'C':
            ok = append_num(o, year / 100, 2, '0');
            break;
        case 'd':
            ok = append_num(o, tm->tm_mday, 2, '0');
            break;
        case 'e':
            ok = append_num(o, tm->tm_mday, 2, ' ');
            break;
        case 'D':
        case 'x':
            ok = append_format(o, "%m/%d/%y", tm);
            break;
        case 'F':
            ok = append_format(o, "%Y-%m-%d", tm);
            break;
        case 'G':
        case 'g':
        case 'V': {
            // The ISO year can differ from the calendar year: for Friday 2021-01-01 "%G-%V" gives
            // 2020-53, while "%Y" gives 2021.
            int week = 0, isoYear = 0;
            iso_week_and_year(tm, &week, &isoYear);
            if (*f == 'G')
                ok = append_num(o, isoYear, 4, '0');
            else if (*f == 'g')
                ok = append_num(o, isoYear % 100, 2, '0');
            else
                ok = append_num(o, week, 2, '0');
            break;
        }
        case 'H':
            ok = append_num(o, tm->tm_hour, 2, '0');
            break;
        case 'I': {
            // Hours 0 and 12 both show as 12, and 13 shows as 01.
            int h = tm->tm_hour % 12;
            ok = append_num(o, h == 0 ? 12 : h, 2, '0');
            break;
        }
        case 'j':
            ok = append_num(o, static_cast<long long>(tm->tm_yday) + 1, 3, '0');
            break;
        case 'm':
            ok = append_num(o, static_cast<long long>(tm->tm_mon) + 1, 2, '0');
            break;
        case 'M':
            ok = append_num(o, tm->tm_min, 2, '0');
            break;
        case 'n':
            ok = append_char(o, '\n');
            break;
        case 't':
            ok = append_char(o, '\t');
            break;
        case 'p':
            ok = append_str(o, tm->tm_hour > 11 ? "PM" : "AM");
            break;
        case 'r':
            ok = append_format(o, "%I:%M:%S %p", tm);
            break;
        case 'R':
            ok = append_format(o, "%H:%M", tm);
            break;
        case 'S':
            ok = append_num(o, tm->tm_sec, 2, '0');
            break;
        case 'T':
        case 'X':
            ok = append_format(o, "%H:%M:%S", tm);
            break;
        case 'c':
            ok = append_format(o, "%a %b %e %H:%M:%S %Y", tm);
            break;
        case 'u':
            ok = append_num(o, tm->tm_wday == 0 ? 7 : tm->tm_wday, 1, '0');
            break;
        case 'w':
            ok = append_num(o, tm->tm_wday, 1, '0');
            break;
        case 'U':
            // Days before the first Sunday are week 0. If January 1 is a Friday, it gives (0 - 5 +
            // 7) / 7 = 0, and Sunday the 3rd gives (2 - 0 + 7) / 7 = 1.
            ok = append_num(o, (static_cast<long long>(tm->tm_yday) - tm->tm_wday + 7) / 7, 2, '0');
            break;
        case 'W':
            // Same rule with weeks starting on Monday: (tm_wday + 6) % 7 renumbers Monday as 0 and
            // Sunday as 6.
            ok = append_num(o, (static_cast<long long>(tm->tm_yday) - (tm->tm_wday + 6) % 7 + 7) / 7, 2, '0');
            break;
        case 'y':
            ok = append_num(o, FloorMod(year, 100), 2, '0');
            break;
        case 'Y':
            ok = append_num(o, year, 4, '0');
            break;
        case 'Z':
        case 'z':
            // Zone conversions are accepted but add no text.
            break;
        default:
            // An unknown conversion is copied through with its percent sign, unlike in
            // my_strptime, which rejects it.
            ok = append_char(o, '%') && append_char(o, *f);
            break;
        }
        if (!ok) return false;
    }
    return true;
}

// A run of decimal digits that must fit an int: a longer run fails instead of
// wrapping into some other valid-looking field value.
const char* ReadNumber(const char* s, int* out) {
    // No sign or leading blank is accepted; at least one digit must stand here.
    if (*s < '0' || *s > '9') return nullptr;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Checking after each digit also keeps v itself from overflowing, however long the run is.
        if (v > INT_MAX) return nullptr;
    }
    *out = static_cast<int>(v);
    // The run has no width limit: "%Y%m" on "202405" takes all six digits as the year, then fails
    // on the month.
    return s;
}

// Matches the first three letters of one of the names, any case; -1 none.
int MatchName(const char* s, const char* const* names, int count) {
    // strncasecmp stops at a terminator, so a text shorter than three letters is not read past its
    // end.
    for (int i = 0; i < count; ++i)
        if (strncasecmp(s, names[i], 3) == 0) return i;
    return -1;
}

} // namespace

size_t my_strftime(char* buffer, size_t size, const char* format, const struct tm* tm) {
    if (!buffer || size == 0) return 0;
    Out o{buffer, size, 0};
    // Text that does not fit is dropped whole, not truncated: "%H:%M" needs 6 bytes. A result of 0
    // can therefore mean failure or an empty text.
    if (!format || !tm || !append_format(o, format, tm)) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[o.pos] = '\0';
    return o.pos;
}

// Fields are stored without range checks, and those the format does not name keep the caller's
// values, so tm should be initialised first. A failure leaves the fields already read in place. On
// success the result points at the first unread character, and trailing text is no error.
char* my_strptime(const char* text, const char* format, struct tm* tm) {
    if (!text || !format || !tm) return nullptr;
    const char* s = text;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            // Literals must match exactly, a blank included. A text that ends early fails here,
            // since its terminator differs from *f.
            if (*s != *f) return nullptr;
            ++s;
            continue;
        }
        ++f;
        int n = 0;
        switch (*f) {
        case '%':
            if (*s != '%') return nullptr;
            ++s;
            break;
        case 'a':
        case 'A': {
            int i = MatchName(s, weekdays, 7);
            if (i >= 0) tm->tm_wday = i, s += 3;
            break;
        }
        case 'b':
        case 'B':
        case 'h': {
            int i = MatchName(s, months, 12);
            if (i >= 0) tm->tm_mon = i, s += 3;
            break;
        }
        case 'd':
        case 'e':
        case 'H':
        case 'M':
        case 'S':
        case 'm':
        case 'Y':
        case 'y':
            // For "%y", 0 to 68 mean 2000 to 2068 and larger values count from 1900: 24 is stored
            // as 124, 69 stays 69 (1969).
            s = ReadNumber(s, &n);
            if (!s) return nullptr;
            if (*f == 'd' || *f == 'e')
                tm->tm_mday = n;
            else if (*f == 'H')
                tm->tm_hour = n;
            else if (*f == 'M')
                tm->tm_min = n;
            else if (*f == 'S')
                tm->tm_sec = n;
            else if (*f == 'm')
                tm->tm_mon = n - 1;
            else if (*f == 'Y')
                tm->tm_year = n - 1900;
            else
                tm->tm_year = n <= 68 ? n + 100 : n;
            break;
        default:
            return nullptr; // unknown conversion, or '%' at the end
        }
    }
    return const_cast<char*>(s);
}

// Reads the fields as UTC and ignores tm_wday, tm_yday and tm_isdst. Days, hours, minutes and
// seconds outside their usual ranges simply add up, so hour 24 is midnight of the next day.
int64_t my_timegm(const struct tm* tm) {
    if (!tm) return 0;
    // Months outside 0..11 carry into the year so the day formula stays valid.
    long long mon = tm->tm_mon;
    // tm_mon 12 becomes January of the next year, and -1 December of the previous one.
    long long y = static_cast<long long>(tm->tm_year) + 1900 + FloorDiv(mon, 12);
    long long m = FloorMod(mon, 12) + 1;
    // Years are counted from March, which puts the leap day at the very end of a year.
    if (m <= 2) y -= 1;
    // The calendar repeats every 400 years, or 146097 days, so yoe lies in 0..399.
    long long era = FloorDiv(y, 400);
    long long yoe = y - era * 400;
    long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + tm->tm_mday - 1;
    // The last constant moves day 0 to 1970-01-01: there y is 1969, era 4, yoe 369 and doy 306,
    // and 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
    long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return days * 86400 + static_cast<long long>(tm->tm_hour) * 3600 +
           static_cast<long long>(tm->tm_min) * 60 + tm->tm_sec;
}

char* ms_time_to_string(const char* format, uint64_t epochMS, int utc, char* out, size_t size) {
    // A null out selects the shared buffer and replaces whatever size was passed.
    if (!out) {
        out = g_TimeBuffer;
        size = sizeof g_TimeBuffer;
    }
    // With no room at all, even the empty text written on failure would be out of bounds.
    if (size == 0) return out;
    time_t secs = static_cast<time_t>(epochMS / 1000);
    struct tm tm;
    // Only the value 1 selects UTC; other values, nonzero ones included, give local time.
    bool ok = utc == 1 ? gmtime_r(&secs, &tm) != nullptr : localtime_r(&secs, &tm) != nullptr;
    // Formatted by our own formatter so the text never depends on the locale.
    if (!ok || my_strftime(out, size, format ? format : "%Y-%m-%d %H:%M:%S", &tm) == 0) out[0] = '\0';
    return out;
}

namespace {

// Leading zero units are dropped but inner ones stay: 86400 gives "1d 0h 0m 0s" and 3600 gives "1h
// 0m 0s".
void DurationText(uint32_t seconds, char* out, size_t size) {
    int d = static_cast<int>(seconds / 86400), h = static_cast<int>((seconds % 86400) / 3600);
    int m = static_cast<int>((seconds % 3600) / 60), r = static_cast<int>(seconds % 60);
    if (d >= 1)
        std::snprintf(out, size, "%id %ih %im %is", d, h, m, r);
    else if (h >= 1)
        std::snprintf(out, size, "%ih %im %is", h, m, r);
    else if (m >= 1)
        std::snprintf(out, size, "%im %is", m, r);
    else
        std::snprintf(out, size, "%is", r);
}

} // namespace

char* seconds_to_string(uint32_t seconds) {
    DurationText(seconds, g_TimeBuffer, sizeof g_TimeBuffer);
    return g_TimeBuffer;
}

int time_PrintFromSeconds(wString* str, uint32_t seconds) {
    if (!str) return -1;
    // A local buffer leaves a text still held in g_TimeBuffer untouched.
    char text[TIME_BUFFER_SIZE];
    DurationText(seconds, text, sizeof text);
    return wString_sprintf(str, "%s", text);
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int day_of_week(int year, int month, int day) {
    long long y = year;
    // January and February count with the previous year, so a leap day takes effect only from
    // March.
    if (month < 3) y -= 1;
    // Keeps the table index in range for a bad month.
    int m = month >= 1 && month <= 12 ? month : 1;
    // 2024-02-29 uses y = 2023: 2023 + 505 - 20 + 5 + 3 + 29 = 2545, and 2545 mod 7 = 4, Thursday.
    long long r = y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + t4[m - 1] + day;
    return static_cast<int>(FloorMod(r, 7));
}

int iso_weeks_in_year(int year) {
    int jan1 = day_of_week(year, 1, 1);
    // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year, as
    // 2020 does.
    return jan1 == 4 || (jan1 == 3 && is_leap(year)) ? 53 : 52;
}

void iso_week_and_year(const struct tm* tm, int* week, int* year) {
    int d = tm->tm_wday == 0 ? 7 : tm->tm_wday;
    // Needs tm_yday and tm_wday to be filled in and consistent. For Friday 2021-01-01 it gives (0
    // - 5 + 11) / 7 = 0, which means the last week of 2020.
    long long w = FloorDiv(static_cast<long long>(tm->tm_yday) - d + 11, 7);
    long long y = static_cast<long long>(tm->tm_year) + 1900;
    if (w <= 0) {
        y -= 1;
        w = iso_weeks_in_year(static_cast<int>(y));
    } else if (w > iso_weeks_in_year(static_cast<int>(y))) {
        // Late December can belong to the next year: Monday 2024-12-30 gives (364 - 1 + 11) / 7 =
        // 53, but 2024 has 52 weeks, so it is week 1 of 2025.
        y += 1;
        w = 1;
    }
    if (week) *week = static_cast<int>(w);
    if (year) *year = static_cast<int>(y);
}

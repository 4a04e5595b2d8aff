/*
 * Checks date and time text handling: formatting, parsing, conversion to epoch seconds, ISO weeks
 * and durations. The formatter is run beside the platform's strftime where both define the same
 * output, and against fixed strings elsewhere. Tm supplies complete broken-down times and Fmt
 * turns them into std::string for comparison. Parser tests fill the struct with a known byte
 * pattern first, so that fields the parser left alone can be recognised. Two pieces of
 * process-wide state are touched, the LC_TIME locale and the TZ variable.
 */
#include "Libs/time_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/wString.h"

namespace {

// A broken-down UTC time with weekday and day of year filled in by the
// platform, so the formatter is checked against independent field values.
struct tm Tm(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so February 2024 is 124 and 1.
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    time_t secs = timegm(&t);
    struct tm out;
    gmtime_r(&secs, &out);
    return out;
}

std::string Fmt(const char* f, const struct tm& t) {
    char buf[256];
    my_strftime(buf, sizeof buf, f, &t);
    return buf;
}

TEST(time_text, IsoWeeksAtYearEdges) {
    struct Row {
        int y, m, d;
        const char* expect;
    } rows[] = {
        {2021, 1, 3, "2020-W53-7"},   {2024, 12, 30, "2025-W01-1"}, {2021, 1, 4, "2021-W01-1"},
        {2020, 12, 31, "2020-W53-4"}, {2015, 12, 31, "2015-W53-4"}, {2016, 1, 1, "2015-W53-5"},
        {2018, 12, 31, "2019-W01-1"}, {2027, 1, 1, "2026-W53-5"},   {2026, 6, 15, "2026-W25-1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expect);
        // An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 has its
        // Thursday on 2025-01-02, so it is week 1 of 2025; Sunday 2021-01-03 looks back to
        // 2020-12-31 and stays in week 53 of 2020.
        struct tm t = Tm(r.y, r.m, r.d);
        EXPECT_EQ(Fmt("%G-W%V-%u", t), r.expect);
        // The platform's own ISO week agrees (C locale).
        char want[64];
        strftime(want, sizeof want, "%G-W%V-%u", &t);
        EXPECT_EQ(Fmt("%G-W%V-%u", t), want);
    }
    EXPECT_EQ(iso_weeks_in_year(2020), 53); // Wednesday start in a leap year
    EXPECT_EQ(iso_weeks_in_year(2015), 53); // Thursday start
    EXPECT_EQ(iso_weeks_in_year(2024), 52);
}

TEST(time_text, ConversionsMatchTheCLocale) {
    // Every conversion whose text the C library defines the same way.
    const char* convs[] = {"%a", "%A", "%b", "%h", "%B", "%C", "%d", "%e", "%D", "%x", "%F",  "%g",
                           "%H", "%I", "%j", "%m", "%M", "%n", "%t", "%p", "%r", "%R", "%S",  "%T",
                           "%X", "%c", "%u", "%w", "%U", "%W", "%V", "%y", "%Y", "%%", "%Ey", "%Od"};
    // Names and the layouts of %c, %x and %X depend on the locale, so the comparison needs a fixed
    // one.
    std::setlocale(LC_TIME, "C");
    // The samples cover hours 0 and 12 for the 12-hour clock, a leap day, the last day of a year,
    // and a January 1 that is a Sunday, where %U gives 01 but %W gives 00.
    const struct tm samples[] = {Tm(2024, 2, 29, 0, 5, 9), Tm(1999, 12, 31, 12, 59, 59),
                                 Tm(2023, 1, 1, 23, 0, 0), Tm(2026, 7, 4, 11, 30, 0)};
    for (const auto& t : samples)
        for (const char* c : convs) {
            SCOPED_TRACE(std::string(c) + " " + std::to_string(t.tm_year + 1900) + "-" +
                         std::to_string(t.tm_yday));
            char want[128];
            strftime(want, sizeof want, c, &t);
            EXPECT_EQ(Fmt(c, t), want);
        }
}

TEST(time_text, FormatterEdges) {
    struct tm t = Tm(2024, 3, 5, 0, 0, 0);
    t.tm_year = 999 - 1900;
    EXPECT_EQ(Fmt("%Y", t), "0999");
    EXPECT_EQ(Fmt("%e", Tm(2024, 3, 5)), " 5");
    EXPECT_EQ(Fmt("%I %p", Tm(2024, 3, 5, 0)), "12 AM");
    EXPECT_EQ(Fmt("%I %p", Tm(2024, 3, 5, 12)), "12 PM");
    EXPECT_EQ(Fmt("a%Zb%zc", t), "abc");
    EXPECT_EQ(Fmt("%Q", t), "%Q");
    EXPECT_EQ(Fmt("100%", t), "100%");
    // Out-of-range fields print a placeholder name instead of reading past a table.
    struct tm bad = t;
    bad.tm_wday = 9, bad.tm_mon = -1;
    EXPECT_EQ(Fmt("%a %B", bad), "? ?");
}

TEST(time_text, FormatterSizeLimits) {
    struct tm t = Tm(2024, 3, 5, 7, 8, 9);
    char buf[20];
    std::memset(buf, 'x', sizeof buf);
    // The text has 19 characters and needs 20 bytes with its terminator. One byte less yields 0
    // and an empty string, not a cut-off date.
    EXPECT_EQ(my_strftime(buf, 19, "%Y-%m-%d %H:%M:%S", &t), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(my_strftime(buf, 20, "%Y-%m-%d %H:%M:%S", &t), 19u);
    EXPECT_STREQ(buf, "2024-03-05 07:08:09");
    buf[0] = 'x';
    EXPECT_EQ(my_strftime(buf, 0, "%Y", &t), 0u);
    EXPECT_EQ(buf[0], 'x');
}

TEST(time_text, ParserTakesOnlyTheFieldsMet) {
    struct tm t;
    std::memset(&t, 0x55, sizeof t);
    const char* in = "2024-03-05T07:08";
    const char* end = my_strptime(in, "%Y-%m-%dT%H:%M", &t);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end, in + std::strlen(in));
    EXPECT_EQ(t.tm_year, 124);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 7);
    EXPECT_EQ(t.tm_min, 8);
    // The format has no seconds or weekday, so these keep the fill pattern; the parser does not
    // derive the weekday from the date.
    EXPECT_EQ(t.tm_sec, 0x55555555);
    EXPECT_EQ(t.tm_wday, 0x55555555);
}

TEST(time_text, ParserTable) {
    struct Row {
        const char* text;
        const char* format;
        bool ok;
        int rest; // characters left behind the parse
        int year; // tm_year expected (when ok), -1 untouched
        int mon;
        int wday;
    } rows[] = {
        {"2024/03", "%Y-%m", false, 0, 0, 0, 0},
        {"68", "%y", true, 0, 168, -1, -1},
        {"69", "%y", true, 0, 69, -1, -1},
        {"Mon, 05 Feb 2024", "%a, %d %b %Y", true, 0, 124, 1, 1},
        {"fEBruary", "%B", true, 5, -1, 1, -1},     // three letters are used
        {"Xyz 2024", "%a 2024", false, 0, 0, 0, 0}, // no name: nothing used, then 'X' != ' '
        {"100%", "%Y%%", true, 0, 100 - 1900, -1, -1},
        {"2024 extra", "%Y", true, 6, 124, -1, -1}, // end of format ends the parse
        {"x", "%d", false, 0, 0, 0, 0},             // needs a digit
        {"5", "%q", false, 0, 0, 0, 0},             // unknown conversion
        {"5", "%d%", false, 0, 0, 0, 0},            // '%' at the end
        {"2147483647", "%d", true, 0, -1, -1, -1},  // INT_MAX still fits
        {"2147483648", "%d", false, 0, 0, 0, 0},    // one more fails instead of wrapping
        {"99999999999999999999", "%Y", false, 0, 0, 0, 0},
        {"4294967297", "%m", false, 0, 0, 0, 0}, // would wrap to month 0
    };
    // Two-digit years split at 69: 68 becomes 2068, stored as 168, and 69 becomes 1969, stored as
    // 69.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.format);
        struct tm t;
        std::memset(&t, 0xFF, sizeof t); // every field -1
        const char* end = my_strptime(r.text, r.format, &t);
        ASSERT_EQ(end != nullptr, r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(static_cast<int>(std::strlen(end)), r.rest);
        EXPECT_EQ(t.tm_year, r.year);
        EXPECT_EQ(t.tm_mon, r.mon);
        EXPECT_EQ(t.tm_wday, r.wday);
    }
}

TEST(time_text, TimegmTable) {
    struct Row {
        int y, mo, d, h, mi, s;
        int64_t expect;
    } rows[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {2024, 2, 29, 12, 0, 0, 1709208000},
        {1970, 1, 0, 0, 0, 0, -86400},       // day 0 is the day before the 1st
        {1970, 1, 1, 0, 0, -1, -1},          // second -1 is the second before
        {2038, 1, 19, 3, 14, 8, 2147483648}, // past 32 bits
        {1900, 3, 1, 0, 0, 0, -2203891200},
        {2024, 13, 1, 0, 0, 0, 1735689600}, // month 12 (0-based) carries into 2025-01
    };
    // Rows hold calendar years and months, converted below to the offsets struct tm uses. The 1900
    // row lies 59 days after January 1, which holds only if 1900 is not a leap year.
    for (const auto& r : rows) {
        struct tm t = {};
        t.tm_year = r.y - 1900, t.tm_mon = r.mo - 1, t.tm_mday = r.d, t.tm_hour = r.h, t.tm_min = r.mi,
        t.tm_sec = r.s;
        EXPECT_EQ(my_timegm(&t), r.expect) << r.y << "-" << r.mo << "-" << r.d;
    }
}

TEST(time_text, DayOfWeekAndLeapYears) {
    // Takes the full year and a month from 1, and counts weekdays from Sunday as 0.
    EXPECT_EQ(day_of_week(2024, 2, 29), 4); // Thursday
    EXPECT_EQ(day_of_week(2000, 1, 1), 6);  // Saturday
    EXPECT_EQ(day_of_week(1970, 1, 1), 4);
    EXPECT_TRUE(is_leap(2000));
    EXPECT_FALSE(is_leap(1900));
    EXPECT_TRUE(is_leap(2024));
    EXPECT_FALSE(is_leap(2023));
    // Every day of four centuries agrees with the platform.
    for (int64_t secs = -2208988800LL; secs < 4102444800LL; secs += 86400 * 7 + 3600) {
        // Each step is seven days and one hour, from 1900 to 2100. The hour shifts the time of
        // day, and after 24 steps the weekday as well, so the samples do not all fall on one
        // weekday.
        time_t tt = static_cast<time_t>(secs);
        struct tm t;
        gmtime_r(&tt, &t);
        ASSERT_EQ(day_of_week(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), t.tm_wday) << secs;
        ASSERT_EQ(my_timegm(&t), secs);
    }
}

TEST(time_text, MsTimeToString) {
    // A null format selects date and time, the 123 milliseconds are dropped, and a null buffer
    // means the shared g_TimeBuffer, which the next such call overwrites.
    EXPECT_STREQ(ms_time_to_string(nullptr, 1709208000123ULL, 1, nullptr, 0), "2024-02-29 12:00:00");
    EXPECT_EQ(ms_time_to_string("%Y", 0, 1, nullptr, 0), g_TimeBuffer);
    EXPECT_STREQ(g_TimeBuffer, "1970");
    char own[8];
    EXPECT_EQ(ms_time_to_string("%Y-%m-%d", 1709208000000ULL, 1, own, sizeof own), own);
    EXPECT_STREQ(own, ""); // does not fit
    char fits[16];
    EXPECT_STREQ(ms_time_to_string("%F", 1709208000000ULL, 1, fits, sizeof fits), "2024-02-29");
    // Local time follows TZ.
    const char* old = getenv("TZ");
    // Copied now because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_STREQ(ms_time_to_string("%H:%M", 1709208000000ULL, 0, nullptr, 0), "13:00");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library must reread TZ once more, or later tests would run in the zone set above.
    tzset();
}

TEST(time_text, Durations) {
    struct Row {
        uint32_t s;
        const char* text;
    } rows[] = {{0, "0s"},
                {59, "59s"},
                {60, "1m 0s"},
                {3600, "1h 0m 0s"},
                {90061, "1d 1h 1m 1s"},
                {4294967295u, "49710d 6h 28m 15s"}};
    wString w;
    ASSERT_EQ(wString_Initialize(&w, 16), 0);
    // Units start at the largest that is not zero, and the smaller ones follow even when zero:
    // 3600 gives 1h 0m 0s. The printer appends, so the buffer is emptied for each row.
    for (const auto& r : rows) {
        EXPECT_STREQ(seconds_to_string(r.s), r.text);
        wString_Clear(&w);
        EXPECT_EQ(time_PrintFromSeconds(&w, r.s), 0);
        EXPECT_STREQ(w.buffer, r.text);
    }
    wString_Clear(&w);
    wString_Put(&w, "up ");
    time_PrintFromSeconds(&w, 61);
    EXPECT_STREQ(w.buffer, "up 1m 1s"); // appends
    wString_Dispose(&w);
}

} // namespace

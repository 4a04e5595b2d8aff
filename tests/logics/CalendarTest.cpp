// The calendar clock and the sun module: dates and their edges, the
// formatter's letters and its cut, the summer-time window against glibc's
// reading of the same rule, zone and month names, sunrise and sunset to the
// second at known places, polar days and nights, and agreement with an
// independent NOAA oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "SunOracle.h"
#include "TestTimeZone.h"
#include "logics/Clock.h"
#include "logics/sun.h"

namespace {

// Epoch seconds of a UTC date and time.
double Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    // timegm reads the fields as UTC whatever TZ holds, so expected values stay fixed while tests
    // switch zones. Dates before 1970 come out negative: 1969-12-31 12:00:01 gives -43199.
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (double)timegm(&tm);
}

// The buffer is filled with 'x' first, so a missing terminator or a write past `size` shows up as
// a length that is too long. `size` must lie in 1 to 128: with 0 nothing ends the text and the
// last check cannot hold, so the zero-size case calls Clock_Print directly.
std::string Print(const char* format, double t, int mode = 0, size_t size = 128) {
    char text[128];
    memset(text, 'x', sizeof text);
    int n = Clock_Print(text, size, format, mode, t);
    EXPECT_EQ((size_t)n, strlen(text));
    EXPECT_LT(strlen(text), size);
    return text;
}

// Each test starts with the zone not yet computed, in UTC.
class ClockTest : public ::testing::Test {
  protected:
    // g_Clock is global and outlives the fixture. It is reset before and after each test, so an
    // offset cached under one test's zone cannot answer in the next.
    void SetUp() override { g_Clock = Clock_State{}; }
    void TearDown() override { g_Clock = Clock_State{}; }
    TestTimeZone zone{"UTC0"};
};

TEST_F(ClockTest, DatesAndTheirEdges) {
    struct Row {
        double t;
        long y;
        int mo, d, h, mi, s;
    } rows[] = {
        {Utc(2024, 12, 31, 23, 59, 59), 2024, 12, 31, 23, 59, 59},
        {Utc(2024, 2, 29), 2024, 2, 29, 0, 0, 0},
        {Utc(1970, 1, 1), 1970, 1, 1, 0, 0, 0},
        {Utc(1969, 12, 31, 12, 0, 1), 1969, 12, 31, 12, 0, 1},
        {Utc(2000, 3, 1, 6, 7, 8) + 0.9, 2000, 3, 1, 6, 7, 8},
        {Utc(2100, 3, 1), 2100, 3, 1, 0, 0, 0},
        {Utc(2400, 12, 31, 1, 2, 3), 2400, 12, 31, 1, 2, 3}, // past a 400-year cycle
        {Utc(1600, 2, 29), 1600, 2, 29, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.y * 10000 + r.mo * 100 + r.d);
        long y = 0;
        int mo = 0, d = 0, h = 0, mi = 0, s = 0;
        Clock_PrintDate(&y, &mo, &d, &h, &mi, &s, r.t);
        EXPECT_EQ(y, r.y);
        EXPECT_EQ(mo, r.mo);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(mi, r.mi);
        EXPECT_EQ(s, r.s);
        double back = -1;
        EXPECT_EQ(Clock_ScanDate(&back, r.y, r.mo, r.d), 0);
        EXPECT_EQ(back, Utc(r.y, r.mo, r.d));
    }

    // A refused date overwrites the -1 with 0. Since 0 is also 1 January 1970, a caller has to
    // look at the return code and not at the value.
    double t = -1;
    EXPECT_EQ(Clock_ScanDate(&t, 2025, 2, 29), -1);
    EXPECT_EQ(t, 0);
    // Day 0 is accepted and means the day before the 1st, so 2025-03-00 is 28 February. Day -1 in
    // the list below is refused.
    EXPECT_EQ(Clock_ScanDate(&t, 2025, 3, 0), 0);
    EXPECT_EQ(t, Utc(2025, 2, 28));
    for (auto [m, d] : {std::pair{0, 1}, {13, 1}, {1, -1}, {1, 32}, {4, 31}}) {
        t = -1;
        EXPECT_EQ(Clock_ScanDate(&t, 2025, m, d), -1) << m << "/" << d;
        EXPECT_EQ(t, 0);
    }

    // With a last argument of 0 the result is the length of the month. With 1 it is the day of the
    // year counted from zero: 1 March is 31 + 28 = 59 in 2025 and 60 in 2024. Clock_MonthNum goes
    // the other way, so day 59 is still February in 2024 and already March in 2025.
    EXPECT_EQ(Clock_NumDay(2, 1, 2024, 0), 29);
    EXPECT_EQ(Clock_NumDay(2, 1, 1900, 0), 28);
    EXPECT_EQ(Clock_NumDay(3, 1, 2025, 1), 59);
    EXPECT_EQ(Clock_NumDay(3, 1, 2024, 1), 60);
    EXPECT_EQ(Clock_NumDay(12, 31, 2024, 1), 365);
    EXPECT_EQ(Clock_MonthNum(59, 2024), 2);
    EXPECT_EQ(Clock_MonthNum(59, 2025), 3);

    // Weekdays keep a non-negative remainder before 1970.
    EXPECT_EQ(Clock_Weekday(0), 4);
    // Day 0 is a Thursday and Sunday counts as 0. For day -7 a plain C++ remainder of 4 - 7 would
    // be -3, and 7 has to be added to get back to 4.
    EXPECT_EQ(Clock_Weekday(-1), 3);
    EXPECT_EQ(Clock_Weekday(-7), 4);
    EXPECT_EQ(Print("%A %w", Utc(1969, 12, 31, 10)), "Wednesday 3");
}

// The text may stop after the year, month, day or seconds, and what is left out starts at its
// lowest value: "202403" is 1 March 2024 at midnight. Other lengths, non-digits and impossible
// dates return 1, unlike the -1 of Clock_ScanDate, and set the result to 0.
TEST_F(ClockTest, DateNumbers) {
    double a = 0, b = 0;
    EXPECT_EQ(Clock_ScanDateNumber(&a, "20250101"), 0);
    EXPECT_EQ(Clock_ScanDateNumber(&b, "2025"), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Utc(2025, 1, 1));
    EXPECT_EQ(Clock_ScanDateNumber(&a, "20240229133007"), 0);
    EXPECT_EQ(a, Utc(2024, 2, 29, 13, 30, 7));
    EXPECT_EQ(Clock_ScanDateNumber(&a, "202403"), 0);
    EXPECT_EQ(a, Utc(2024, 3, 1));
    for (const char* bad : {"202501011", "", "20", "2025010112345678", "2025-1", "20251301", "20250230"}) {
        a = 5;
        EXPECT_EQ(Clock_ScanDateNumber(&a, bad), 1) << bad;
        EXPECT_EQ(a, 0) << bad;
    }
    // A writable array, so that a scan which cut the text into pieces in place would be noticed.
    char text[] = "20250101";
    Clock_ScanDateNumber(&a, text);
    EXPECT_STREQ(text, "20250101");
}

// `w` is the weekday of the 1st of the month, not of the day asked about, with Sunday as 0. For 1
// November on a Saturday (6) the first Thursday is the 6th and the fourth the 27th, which is
// Thanksgiving. The two May rows show that Memorial Day is the last Monday: the fourth on the
// 26th, but the fifth on the 31st when May starts on a Saturday.
TEST_F(ClockTest, Holidays) {
    struct Row {
        int month, day, w;
        const char* name;
    } rows[] = {
        {1, 20, 3, "Martin Luther King Jr Day"}, {11, 27, 6, "Thanksgiving Day"}, {11, 28, 6, ""},
        {1, 1, 3, "New Years Day"},              {2, 17, 6, "Presidents Day"},    {5, 26, 4, "Memorial Day"},
        {7, 4, 2, "Independence Day"},           {9, 1, 1, "Labor Day"},          {10, 13, 3, "Columbus Day"},
        {11, 11, 6, "Veterans Day"},             {12, 25, 1, "Christmas Day"},    {5, 31, 6, "Memorial Day"},
        {6, 1, 0, ""},
    };
    for (const Row& r : rows) {
        char name[CLOCK_HOLIDAY_SIZE];
        Clock_Holiday(r.month, r.day, r.w, name);
        EXPECT_STREQ(name, r.name) << r.month << "/" << r.day;
    }
}

TEST_F(ClockTest, EveryLetter) {
    // The quarter second is exact in binary, so %f can be compared as text. The second time has
    // one-digit fields just after midnight, which brings out the padding and the 12 AM hour.
    double thanksgiving = Utc(2025, 11, 27, 14, 5, 9) + 0.25;
    double early = Utc(2025, 3, 5, 0, 7, 3);
    // Several letters differ from strftime and must not be handed over to it: %D has a four-digit
    // year, %e has no padding, %E is the month padded with a space, and %v is the holiday or else
    // the weekday. Week numbers differ too: 27 November 2025 is week 48 here and 47 in strftime.
    // An unknown letter prints a message, and a lone % at the end is dropped.
    struct Row {
        const char* format;
        double t;
        const char* expected;
    } rows[] = {
        {"%%", thanksgiving, "%"},
        {"%A|%a", thanksgiving, "Thursday|Thu"},
        {"%B|%b|%h", thanksgiving, "November|Nov|Nov"},
        {"%D", thanksgiving, "11/27/2025"},
        {"%d|%e|%E", thanksgiving, "27|27|11"},
        {"%d|%e|%E", early, "05|5| 3"},
        {"%f", thanksgiving, "09.25"},
        {"%G|%H|%I", thanksgiving, "14|14|02"},
        {"%G|%H|%I", early, " 0|00|12"},
        {"%j", thanksgiving, "331"},
        {"%j", early, "064"},
        {"%M|%m|%S", thanksgiving, "05|11|09"},
        {"a%nb%tc", thanksgiving, "a\nb\tc"},
        {"%p", thanksgiving, "PM"},
        {"%p", early, "AM"},
        {"%R|%T", thanksgiving, "14:05|14:05:09"},
        {"%r", thanksgiving, "02:05:09 PM"},
        {"%r", early, "12:07:03 AM"},
        {"%U|%W", thanksgiving, "48|48"},
        {"%U|%W", Utc(2017, 1, 1), "01|00"}, // 1 January a Sunday
        {"%U|%W", Utc(2018, 1, 1), "01|01"}, // a Monday
        {"%v", thanksgiving, "Thanksgiving Day"},
        {"%v", early, "Wednesday"},
        {"%w|%Y|%y", thanksgiving, "4|2025|25"},
        {"%Y", Utc(1, 1, 1), "0001"},
        {"%q", thanksgiving, "unknown q"},
        {"plain", thanksgiving, "plain"},
        {"end%", thanksgiving, "end"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Print(r.format, r.t), r.expected) << r.format;

    char field[CLOCK_FIELD_SIZE];
    EXPECT_EQ(Clock_FormatParse(field, 3600, 0, 1970, 1, 0, 0, 'T'), 8);
    EXPECT_STREQ(field, "01:00:00");
}

// `size` includes the terminator, so 5 leaves room for "2025". The cut may fall inside a field, as
// in "2025-1", and the returned length is that of the cut text, which Print checks.
TEST_F(ClockTest, TextEndsWithinItsSize) {
    double t = Utc(2025, 11, 27, 14, 5, 9);
    EXPECT_EQ(Print("%Y-%m-%d", t, 0, 5), "2025");
    EXPECT_EQ(Print("%Y-%m-%d", t, 0, 7), "2025-1");
    EXPECT_EQ(Print("%v", t, 0, 6), "Thank");
    EXPECT_EQ(Print("abc", t, 0, 1), "");
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(Clock_Print(untouched, 0, "%Y", 0, t), 0);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(Print(std::string(300, 'a').c_str(), t, 0, 128), std::string(127, 'a'));
}

TEST_F(ClockTest, ZoneOneHourEastIsCached) {
    TestTimeZone east("CET-1CEST,M3.5.0,M10.5.0/3");
    // Drops the cached offset so that the next call reads the zone just set.
    g_Clock.timeZone = CLOCK_ZONE_UNSET;
    // Offsets count hours west of Greenwich, as in the POSIX zone text, so one hour east is -1 and
    // EST is 5.
    EXPECT_EQ(Clock_GetTimeZone(), -1);
    // AbsTime takes its fields as UTC: noon stays noon both with offset -1 here and with 5 below.
    EXPECT_EQ((double)AbsTime(2025, 6, 1, 12, 0), Utc(2025, 6, 1, 12));
    // Mode 2 adds the zone hour, 12 + 1 = 13. Mode 1 on the July date adds the summer hour as
    // well, 12 + 1 + 1 = 14.
    EXPECT_EQ(Print("%H:%M", Utc(2025, 1, 10, 12), 2), "13:00");
    EXPECT_EQ(Print("%H:%M", Utc(2025, 7, 10, 12), 1), "14:00"); // the fixed window applies
    {
        TestTimeZone west("EST5EDT");
        EXPECT_EQ(Clock_GetTimeZone(), -1); // computed once for the process
    }
    g_Clock.timeZone = CLOCK_ZONE_UNSET;
    TestTimeZone west("EST5EDT");
    EXPECT_EQ(Clock_GetTimeZone(), 5);
    EXPECT_EQ((double)AbsTime(2025, 6, 1, 12, 0), Utc(2025, 6, 1, 12));
}

// The window of every weekday of 1 January in common and leap years, against
// the instants at which glibc switches the same rule.
TEST_F(ClockTest, SummerWindowAgainstGlibc) {
    // Rows go by the weekday of 1 January, Sunday first. The columns are start and end for a
    // common year, then for a leap year, in seconds from 1 January. 7869600 is 91 days and 2
    // hours, Sunday 2 April at 02:00; 26010000 is 301 days and 1 hour, 29 October at 01:00
    // standard time, which is 02:00 summer time. In the Monday row day 90 is 1 April in a common
    // year but 31 March in a leap year, so the leap window opens a week later, on day 97.
    const long table[7][4] = {
        {7869600, 26010000, 7869600, 26010000}, {7783200, 25923600, 8388000, 25923600},
        {8301600, 25837200, 8301600, 25837200}, {8215200, 25750800, 8215200, 25750800},
        {8128800, 25664400, 8128800, 26269200}, {8042400, 26182800, 8042400, 26182800},
        {7956000, 26096400, 7956000, 26096400},
    };
    // First Sunday of April to last Sunday of October, with a standard offset of zero so that UTC
    // instants can be compared with the table directly.
    TestTimeZone rule("XST0XDT,M4.1.0/2,M10.5.0/2");
    auto dst = [](double t) {
        time_t s = (time_t)t;
        struct tm tm;
        localtime_r(&s, &tm);
        return tm.tm_isdst > 0;
    };
    int cells = 0;
    for (int w = 0; w < 7; w++)
        for (int leap = 0; leap < 2; leap++) {
            // Looks for a real year with this weekday and length, since glibc needs actual dates.
            // Between 1901 and 2099 the calendar repeats every 28 years, so the search ends by
            // 2017.
            int year = 1990;
            while (Clock_Weekday((int64_t)(Utc(year, 1, 1) / 86400)) != w || Clock_IsLeapYear(year) != (leap == 1))
                year++;
            SCOPED_TRACE(year);
            long start = 0, end = 0;
            Clock_DaylightWindow(w, leap == 1, &start, &end);
            EXPECT_EQ(start, table[w][leap * 2]);
            EXPECT_EQ(end, table[w][leap * 2 + 1]);
            double jan1 = Utc(year, 1, 1);
            EXPECT_FALSE(dst(jan1 + start - 1));
            EXPECT_TRUE(dst(jan1 + start));
            EXPECT_TRUE(dst(jan1 + end - 1));
            EXPECT_FALSE(dst(jan1 + end));
            EXPECT_EQ(Clock_IsDaylightSaving2(0, jan1 + start - 1), 0);
            EXPECT_EQ(Clock_IsDaylightSaving2(0, jan1 + start), 1);
            EXPECT_EQ(Clock_IsDaylightSaving2(0, jan1 + end), 1); // both ends belong to the window
            EXPECT_EQ(Clock_IsDaylightSaving2(0, jan1 + end + 1), 0);
            // The function takes a UTC instant and the hours west. Five hours west, 02:00 local is
            // 07:00 UTC, so the window opens 18000 seconds later.
            EXPECT_EQ(Clock_IsDaylightSaving2(5, jan1 + start + 5 * 3600), 1);
            EXPECT_EQ(Clock_IsDaylightSaving2(5, jan1 + start + 5 * 3600 - 1), 0);
            cells++;
        }
    EXPECT_EQ(cells, 14);
}

TEST_F(ClockTest, ZonesMonthsAndLists) {
    struct Row {
        const char* text;
        int zone, summer;
    } rows[] = {{"UTC", 0, 0}, {"EST", 5, 0}, {"EDT", 5, 1}, {"CST", 6, 0}, {"CDT", 6, 1},
                {"MST", 7, 0}, {"MDT", 7, 1}, {"PST", 8, 0}, {"PDT", 8, 1}, {"YST", 9, 0},
                {"YDT", 9, 1}};
    // The zone number is the standard offset even in summer: EDT is 5 with the summer flag set,
    // not 4. The flag has to travel with the number or the hour is lost.
    for (const Row& r : rows) {
        char text[CLOCK_ZONE_NAME_SIZE];
        EXPECT_EQ(Clock_PrintZone2(text, r.zone, r.summer), 0);
        EXPECT_STREQ(text, r.text);
        int zone = -1, summer = -1;
        EXPECT_EQ(Clock_ScanZone2(r.text, &zone, &summer), 0);
        EXPECT_EQ(zone, r.zone);
        EXPECT_EQ(summer, r.summer);
    }
    // UTC has no summer form, so the flag is ignored. A zone without a name returns -1 and also
    // clears the text, so no earlier name is left behind.
    char text[CLOCK_ZONE_NAME_SIZE] = "abc";
    EXPECT_EQ(Clock_PrintZone2(text, 0, 1), 0);
    EXPECT_STREQ(text, "UTC");
    EXPECT_EQ(Clock_PrintZone2(text, 3, 0), -1);
    EXPECT_STREQ(text, "");
    int zone = -1, summer = -1;
    for (const char* utc : {"GMT", "Z"}) {
        EXPECT_EQ(Clock_ScanZone2(utc, &zone, &summer), 0);
        EXPECT_EQ(zone, 0);
        EXPECT_EQ(summer, 0);
    }
    // Names match whole and in capitals only.
    for (const char* bad : {"est", "ESTX", "", "CET"})
        EXPECT_EQ(Clock_ScanZone2(bad, &zone, &summer), -1) << bad;

    EXPECT_EQ(Clock_ScanMonth("JAN"), 1);
    EXPECT_EQ(Clock_ScanMonth("JANUARY"), 1);
    EXPECT_EQ(Clock_ScanMonth("MAY"), 5);
    EXPECT_EQ(Clock_ScanMonth("SEPTEMBER"), 9);
    EXPECT_EQ(Clock_ScanMonth("DEC"), 12);
    // Only the three-letter and the full name in capitals are accepted, nothing in between. The
    // mixed-case text from Clock_PrintMonth therefore cannot be scanned back.
    for (const char* bad : {"jan", "January", "JANU", "", "SEPT"})
        EXPECT_EQ(Clock_ScanMonth(bad), -1) << bad;
    char month[CLOCK_MONTH_NAME_SIZE];
    Clock_PrintMonth(9, month);
    EXPECT_STREQ(month, "September");
    Clock_PrintMonth3(9, month);
    EXPECT_STREQ(month, "SEP");
    Clock_PrintMonth(13, month);
    EXPECT_STREQ(month, "");

    // The null entry ends the list, as no length is passed. A miss, or a null text, gives -1 both
    // as the result and in `index`, replacing any earlier value.
    const char* list[] = {"a", "bb", "c", nullptr};
    int index = 7;
    EXPECT_EQ(GetIndexFromStr("c", list, &index), 2);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(GetIndexFromStr("d", list, &index), -1);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(GetIndexFromStr(nullptr, list, &index), -1);
}

// The second argument chooses between setting (1) and asking (0), and the result tells whether an
// override is in force. Without one the time is in whole seconds; an override comes back with its
// fraction. Asking copies the override into the caller's variable.
TEST_F(ClockTest, TimeOverride) {
    double value = 0;
    EXPECT_EQ(Clock_SetSeconds(&value, 0), 0);
    double now = Clock_Seconds();
    EXPECT_EQ(now, std::floor(now));
    double set = 1234.5;
    EXPECT_EQ(Clock_SetSeconds(&set, 1), 1);
    EXPECT_EQ(Clock_Seconds(), 1234.5);
    value = 0;
    EXPECT_EQ(Clock_SetSeconds(&value, 0), 1);
    EXPECT_EQ(value, 1234.5);
    EXPECT_GE(Clock_Clicks(), 0);
}

// ---- sun ----

struct SunRow {
    const char* name;
    double lat, lon;
    int y, mo, d;
    // Times are UTC on the given UTC date. Only the hour is tested for -1; the minutes and seconds
    // beside it are then not read.
    int riseH, riseM, riseS, setH, setM, setS; // -1: not checked
};

// Inherits the UTC zone and the clock reset around each test.
class SunTest : public ClockTest {};

TEST_F(SunTest, KnownPlacesToTheSecond) {
    const SunRow rows[] = {
        {"Stockholm midsummer", 59.3, 18.1, 2025, 6, 21, 1, 31, 11, 20, 7, 42},
        {"Stockholm midwinter", 59.3, 18.1, 2025, 12, 21, 7, 43, 0, 13, 48, 28},
        {"equinox at 0/0", 0, 0, 2025, 3, 20, 6, 4, 7, 18, 10, 39},
        {"Sydney new year", -33.9, 151.2, 2025, 1, 1, 18, 48, 20, 9, 9, 34},
        {"40 N 170 E", 40, 170, 2025, 6, 1, 17, 13, 3, -1, 0, 0},
        {"40 N 170 W", 40, -170, 2025, 6, 1, -1, 0, 0, 6, 42, 31},
    };
    for (const SunRow& r : rows) {
        SCOPED_TRACE(r.name);
        int h = -1, m = -1, s = -1;
        if (r.riseH >= 0) {
            ASSERT_EQ(sunTime(r.y, r.mo, r.d, 1, &h, &m, r.lat, r.lon, &s), 0);
            // Packing the time into one number shows all of it in a failure: 01:31:11 reads as
            // 13111.
            EXPECT_EQ(h * 10000 + m * 100 + s, r.riseH * 10000 + r.riseM * 100 + r.riseS);
        }
        if (r.setH >= 0) {
            ASSERT_EQ(sunTime(r.y, r.mo, r.d, 0, &h, &m, r.lat, r.lon, &s), 0);
            EXPECT_EQ(h * 10000 + m * 100 + s, r.setH * 10000 + r.setM * 100 + r.setS);
        }
        double hours = -1;
        ASSERT_EQ(RiseSet(r.y, r.mo, r.d, &hours, r.riseH >= 0 ? 1 : 0, 0, r.lat, r.lon), 0);
        EXPECT_GE(hours, 0);
        EXPECT_LT(hours, 24);
    }

    // Sydney: the sun rises after it sets within the UTC date; the night lies between.
    double day = Utc(2025, 1, 1);
    // Sunset is at 09:09:34 and sunrise at 18:48:20, and the probes lie one second to either side
    // of each. A test for "before sunrise or after sunset" would call the whole day night here.
    struct {
        double t;
        int night;
    } at[] = {
        {day + 9 * 3600 + 9 * 60 + 33, 0}, {day + 9 * 3600 + 9 * 60 + 35, 1}, {day + 12 * 3600, 1},
        {day + 18 * 3600 + 48 * 60 + 19, 1}, {day + 18 * 3600 + 48 * 60 + 21, 0}, {day + 3600, 0},
        {day + 23 * 3600, 0},
    };
    for (auto& a : at)
        EXPECT_EQ(isNightPeriod(a.t, -33.9, 151.2), a.night) << a.t - day;
    // Stockholm in midwinter: night before sunrise and from sunset on.
    day = Utc(2025, 12, 21);
    EXPECT_EQ(isNightPeriod(day + 7 * 3600 + 42 * 60, 59.3, 18.1), 1);
    EXPECT_EQ(isNightPeriod(day + 12 * 3600, 59.3, 18.1), 0);
    EXPECT_EQ(isNightPeriod(day + 13 * 3600 + 49 * 60, 59.3, 18.1), 1);
}

TEST_F(SunTest, PolarDaysAndNights) {
    double hours = 7;
    int h = 9, m = 9, s = 9;
    // Mid-winter north of the polar circle: down all day.
    EXPECT_EQ(RiseSet(2025, 12, 21, &hours, 1, 0, 75, 20), SUN_RISESET_DOWN);
    EXPECT_EQ(RiseSet(2025, 12, 21, &hours, 0, 0, 75, 20), SUN_RISESET_DOWN);
    EXPECT_EQ(sunTime(2025, 12, 21, 1, &h, &m, 75, 20, &s), SUN_SUNTIME_DOWN);
    // Without an event the time is set to 00:00:00, which could also be a real time, so only the
    // return code tells them apart.
    EXPECT_EQ(h + m + s, 0);
    for (int hour = 0; hour < 24; hour += 3)
        EXPECT_EQ(isNightPeriod(Utc(2025, 12, 21, hour), 75, 20), 1) << hour;
    // Mid-summer: up all day.
    EXPECT_EQ(RiseSet(2025, 6, 21, &hours, 1, 0, 75, 20), SUN_RISESET_UP);
    EXPECT_EQ(RiseSet(2025, 6, 21, &hours, 0, 0, 75, 20), SUN_RISESET_UP);
    h = m = s = 9;
    EXPECT_EQ(sunTime(2025, 6, 21, 0, &h, &m, 75, 20, &s), SUN_SUNTIME_UP);
    EXPECT_EQ(h + m + s, 0);
    for (int hour = 0; hour < 24; hour += 3)
        EXPECT_EQ(isNightPeriod(Utc(2025, 6, 21, hour), 75, 20), 0) << hour;
    // South of it the seasons turn round.
    EXPECT_EQ(RiseSet(2025, 6, 21, &hours, 1, 0, -75, 20), SUN_RISESET_DOWN);
    EXPECT_EQ(RiseSet(2025, 12, 21, &hours, 1, 0, -75, 20), SUN_RISESET_UP);
    // The cosine of the hour angle leaves the range -1 to 1 here, where acos has no answer. For 23
    // and 80 degrees it is about -2.5, held at 180 degrees for a sun that stays up; for -23 it is
    // about 2.3, held at 0.
    EXPECT_EQ(HourAngle(23, 80, -0.83), 180);
    EXPECT_EQ(HourAngle(-23, 80, -0.83), 0);
}

// 24.0 wraps to midnight, while 23.9999999, only 0.00036 seconds short of it, must not be rounded
// up. The last row is a sum that binary cannot hold exactly and must still give its full second.
TEST_F(SunTest, HoursSplitIntoWholeSeconds) {
    struct {
        double hours;
        int h, m, s;
    } rows[] = {{24.0, 0, 0, 0}, {23.9999999, 23, 59, 59}, {0, 0, 0, 0}, {1.5, 1, 30, 0}, {12.25 + 1.0 / 3600, 12, 15, 1}};
    for (auto& r : rows) {
        int h = -1, m = -1, s = -1;
        SunTime_Split(r.hours, &h, &m, &s);
        EXPECT_EQ(h * 10000 + m * 100 + s, r.h * 10000 + r.m * 100 + r.s) << r.hours;
    }
}

// From 60 S to 60 N the module agrees with NOAA's equations within two
// minutes; an event is compared with the oracle's nearest one of the three
// solar days around the date (the module reports the neighbouring day's event
// when it falls on this UTC date).
TEST_F(SunTest, AgreesWithNoaaOracle) {
    // Days stay clear of the ends of the month because day - 1 and day + 1 are passed to the
    // oracle without a carry; 30 July still has a 31st after it.
    const int dates[][2] = {{1, 5}, {2, 14}, {3, 20}, {4, 25}, {6, 21}, {7, 30}, {9, 10}, {10, 15}, {11, 20}, {12, 21}};
    int compared = 0, events = 0;
    double worst = 0;
    for (int lat = -60; lat <= 60; lat += 10)
        for (int lon = -180; lon <= 180; lon += 30)
            for (auto [month, day] : dates)
                for (int rise = 0; rise < 2; rise++) {
                    int h = 0, m = 0, s = 0;
                    int result = sunTime(2025, month, day, rise, &h, &m, lat, lon, &s);
                    double dayStart = Utc(2025, month, day), ours = dayStart + h * 3600 + m * 60 + s;
                    double best = 1e9;
                    bool inDate = false; // the oracle has an event of this kind within the UTC date
                    for (int k = -1; k <= 1; k++) {
                        double oracle = 0;
                        if (!sunoracle::Event(2025, month, day + k, lat, lon, rise == 1, &oracle)) continue;
                        best = std::min(best, std::fabs(oracle - ours));
                        // Events within two minutes of midnight are left out, since the allowed
                        // difference could put them on either date.
                        inDate |= oracle >= dayStart + 120 && oracle < dayStart + 86400 - 120;
                    }
                    // Up to 60 degrees the sun rises and sets daily, but an event that comes later
                    // each day can miss a date: 23:59:30 on one, then 24 hours and a minute later
                    // 00:00:30 two dates on.
                    if (result != 0) {
                        // The event skipped this UTC date (the solar days around it put it on the dates before and after).
                        EXPECT_FALSE(inDate) << lat << " " << lon << " " << month << "/" << day << " rise " << rise;
                        compared++;
                        continue;
                    }
                    // If the oracle found no event at all, `best` is still 1e9 and this fails.
                    EXPECT_LE(best, 120) << lat << " " << lon << " " << month << "/" << day << " rise " << rise;
                    worst = std::max(worst, best);
                    events++;
                    compared++;
                }
    // 13 latitudes, 13 longitudes, 10 dates and 2 events make 3380 cases. The next check wants
    // more than 3042 real times, so a module that mostly reported no event could not pass.
    EXPECT_EQ(compared, 13 * 13 * 10 * 2);
    EXPECT_GT(events, compared * 9 / 10); // the skipped dates are few
    RecordProperty("worst_seconds", (int)worst);
}

} // namespace

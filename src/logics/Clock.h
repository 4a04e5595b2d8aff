// Clock: a self-contained calendar of the proleptic Gregorian calendar on
// instants in epoch seconds (UTC, double) and on day numbers counted from
// 1970-01-01 (any sign): splitting instants into dates and times and back,
// month and weekday names, a fixed set of holidays, a formatter with its own
// conversion letters, and a few time-zone abbreviations.
//
// Conventions: day of year 0-based (0 = 1 January); months 1..12; weekdays
// 0 = Sunday .. 6 = Saturday, the weekday of day number n being (n + 4) mod 7
// with a non-negative remainder (1969-12-31 is a Wednesday).
//
// Module state (g_Clock): the cached zone of Clock_GetTimeZone (computed on
// the first call and kept for the life of the process, so a later change of
// the process time zone is not seen) and the time override of
// Clock_SetSeconds. Single thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int CLOCK_ZONE_UNSET = 9999;     // timeZone before its first computation
constexpr int CLOCK_FIELD_SIZE = 32;       // room Clock_FormatParse needs for one letter's expansion
constexpr int CLOCK_HOLIDAY_SIZE = 26;     // room Clock_Holiday needs
constexpr int CLOCK_MONTH_NAME_SIZE = 10;  // room Clock_PrintMonth needs ("September")
constexpr int CLOCK_ZONE_NAME_SIZE = 4;    // room Clock_PrintZone2 needs
constexpr int CLOCK_DAYS_PER_400_YEARS = 146097;

struct Clock_State {
    int timeZone = CLOCK_ZONE_UNSET; // hours behind UTC at local standard midnight (-1: one hour east)
    double ans = 0;                  // the time override
    uint8_t f_ansSet = 0;            // the override is set
};
extern Clock_State g_Clock;

extern const char* const g_Clock_Weekdays[7];   // "Sunday" .. "Saturday"
extern const char* const g_Clock_Months[12];    // "January" .. "December"
extern const char* const g_Clock_Months3[12];   // "JAN" .. "DEC"

bool Clock_IsLeapYear(long year);
int Clock_Weekday(int64_t dayNumber); // 0..6, also for negative day numbers

// ---- dates ----
// Day number to year and 0-based day of year (whole 400-year cycles of
// 146097 days are taken off first, so any day number gives its date).
void Clock_Epoch2YearDay(int64_t n, int* dayOfYear, long* year);
int Clock_MonthNum(int dayOfYear, long year); // month 1..12 of a 0-based day of year
// mode 1: the 0-based day of year of that date; mode 0: the days of that month.
int Clock_NumDay(int month, int day, long year, int mode);
// The UTC date and time of t (seconds of the day truncated).
void Clock_PrintDate(long* year, int* month, int* day, int* hour, int* minute, int* second, double t);
// t = 00:00 UTC of that date: 0; -1 with t = 0 for a month outside 1..12, a
// negative day, a day of 32 or more or a day past the month's end. Day 0 is the
// last day of the month before.
int Clock_ScanDate(double* t, long year, int month, int day);
// 4, 6, 8, 10, 12 or 14 digits: YYYY[MM[DD[hh[mm[ss]]]]]: 0 and t; any other
// text: 1 and t = 0. The text is not changed.
int Clock_ScanDateNumber(double* t, const char* text);

// ---- zones ----
// The UTC hour of local standard midnight at the start of 1970-01-02, minus 24
// when that falls on 1 January (-1 one hour east, 5 five hours west). Cached.
int Clock_GetTimeZone();
// Epoch seconds of the fields read as UTC (through local standard time and the cached zone).
time_t AbsTime(long year, int month, int day, int hour, int minute);
// 1 when t - zone x 3600, read as local standard time, lies in the summer-time
// window of its year (02:00 on the first Sunday of April to 01:00 on the last
// Sunday of October, both ends included), else 0.
int Clock_IsDaylightSaving2(int zone, double t);
// The window in seconds from 1 January 00:00 of a year whose 1 January has
// weekday w: computed from the rule above.
void Clock_DaylightWindow(int w, bool leap, long* start, long* end);
// 0 with the abbreviation ("UTC" for zone 0), -1 with "" for another zone.
int Clock_PrintZone2(char* text, int zone, int summer);
// 0 with zone and summer flag of an upper-case abbreviation ("GMT", "UTC", "Z": 0), else -1.
int Clock_ScanZone2(const char* text, int* zone, int* summer);

// ---- names ----
// The holiday's name or "" into name (CLOCK_HOLIDAY_SIZE of room); w is the
// weekday of the first day of the month.
void Clock_Holiday(int month, int day, int w, char* name);
int Clock_ScanMonth(const char* text); // 1..12 for "JAN"/"JANUARY" .. "DEC"/"DECEMBER", else -1
// The full name / the upper-case abbreviation; "" for a month outside 1..12.
void Clock_PrintMonth(int month, char* text);
void Clock_PrintMonth3(int month, char* text);
// Position of text in a null-terminated list (also in *index), or -1 (index -1).
int GetIndexFromStr(const char* text, const char* const* list, int* index);

// ---- formatting ----
// The expansion of one conversion letter into text (CLOCK_FIELD_SIZE of
// room): the length written. secondsOfDay is whole seconds, fraction the part
// after them.
int Clock_FormatParse(char* text, long secondsOfDay, int64_t dayNumber, long year, int month, int dayOfYear,
                      double fraction, char letter);
// Formats t into text, always terminated within size (cut where it would not
// fit): mode 0 UTC; other modes local standard time (t - zone x 3600); mode 1
// also adds 3600 s inside the summer-time window. The length written.
int Clock_Print(char* text, size_t size, const char* format, int mode, double t);
// Formats t - zone x 3600, plus 3600 s when summer is set and inside the window.
int Clock_Print2(char* text, size_t size, const char* format, int zone, int summer, double t);

// ---- clocks ----
clock_t Clock_Clicks(); // processor time used, in ticks of clock()
// set non-zero: stores the override; zero: copies it into value when set. The override flag.
int Clock_SetSeconds(double* value, int set);
double Clock_Seconds(); // the override, else the current whole epoch second

// time_text: conversions between broken-down times and text that do not
// depend on the process locale (English names, ISO 8601 weeks), UTC
// broken-down time to epoch seconds, and duration and timestamp texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

struct wString;

constexpr size_t TIME_BUFFER_SIZE = 64;
// Shared result of ms_time_to_string (default output) and seconds_to_string:
// valid until the next call of either. Single thread.
extern char g_TimeBuffer[TIME_BUFFER_SIZE];

extern const char* const wday_name[7]; // "Sunday" .. "Saturday"
extern const char* const wday_abbr[7]; // "Sun" .. "Sat"
extern const char* const mon_name[12]; // "January" .. "December"
extern const char* const mon_abbr[12]; // "Jan" .. "Dec"

// strftime-like; returns the text length. Size 0: 0 and nothing written. A
// text that does not fit with its terminator: empty text and 0. %Z and %z
// print nothing.
size_t my_strftime(char* buffer, size_t size, const char* format, const struct tm* tm);
// strptime-like for %% %a %A %b %B %h %d %e %H %M %S %m %Y %y: the position
// behind the last character used, or null on failure (including a number that
// does not fit an int). Only the fields of the conversions met are written.
char* my_strptime(const char* text, const char* format, struct tm* tm);
// Epoch seconds of a UTC broken-down time (proleptic Gregorian); day, hour,
// minute and second out of range count on linearly; tm_wday, tm_yday and
// tm_isdst are ignored.
int64_t my_timegm(const struct tm* tm);

// Formats epoch ms (gmtime when utc is 1, else localtime) with `format`
// (null = "%Y-%m-%d %H:%M:%S") into `out` of `size` bytes, or into
// g_TimeBuffer when out is null; returns the buffer used.
char* ms_time_to_string(const char* format, uint64_t epochMS, int utc, char* out, size_t size);
// "1d 1h 1m 1s", "1h 0m 0s", "1m 0s", "0s" in g_TimeBuffer; returns it.
char* seconds_to_string(uint32_t seconds);
// Appends the same duration text to the string: wString_sprintf's result
// (0 ok, -1 no room, -2 formatting error); -1 for no string.
int time_PrintFromSeconds(wString* str, uint32_t seconds);

bool is_leap(int year);
int day_of_week(int year, int month, int day); // month 1-12; 0 = Sunday .. 6 = Saturday
int iso_weeks_in_year(int year);               // 52 or 53
void iso_week_and_year(const struct tm* tm, int* week, int* year);

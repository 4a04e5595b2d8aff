// DateTimeMS: an instant in epoch milliseconds kept together with its UTC and
// local broken-down times and texts. Local time is the process's time zone,
// which the core applies once the wall clock is valid; until then every
// setter that starts from an epoch refuses with -1 (DateTimeMS_Parse works).
// Records live in the caller's storage and own nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

struct DateTimeMS_View {
    char text[128] = {}; // "YYYY-MM-DD HH:MM:SS.mmm" from an epoch; the parsed form after DateTimeMS_Parse
    char date[11] = {};  // "YYYY-MM-DD"
    char time[13] = {};  // "HH:MM:SS" ("HH:MM" when a 16-character text was parsed into this view)
    struct tm tm = {};   // the broken-down time of this view
};

struct DateTimeMS {
    DateTimeMS_View utc;   // in UTC
    DateTimeMS_View local; // in the process's time zone
    uint64_t epoch = 0;    // ms since 1970-01-01 00:00:00 UTC
};

// 0; -1 while the time zone is not applied (the value is left as it was).
int DateTimeMS_SetEpoch(DateTimeMS* value, uint64_t epochMS);
// SetEpoch of epoch + count s / min / h (a negative count as two's complement subtracts).
int DateTimeMS_AddSeconds(DateTimeMS* value, uint64_t count);
int DateTimeMS_AddMinutes(DateTimeMS* value, uint64_t count);
int DateTimeMS_AddHours(DateTimeMS* value, uint64_t count);
// Six struct tm fields (month 0-11, year since 1900) in UTC (utc 1) or local
// time (utc 0, daylight saving found by the system); out-of-range fields are
// normalised. 0; -1 the epoch cannot be set (time zone not applied).
int DateTimeMS_SetTM(DateTimeMS* value, int second, int minute, int hour, int day, int month, int year,
                     int utc);
// Replaces the fields given as 0 or above (month 1-12, full year) in the chosen view.
int DateTimeMS_Set(DateTimeMS* value, int year, int month, int day, int hour, int minute, int second,
                   int utc);
// As DateTimeMS_Set on a cleared value: negative fields are 0.
int DateTimeMS_New(DateTimeMS* value, int year, int month, int day, int hour, int minute, int second,
                   int utc);
// Local calendar arithmetic: the local time of day is kept across daylight-saving
// changes; a day missing in the target month runs over. 0; -1.
int DateTimeMS_AddDays(DateTimeMS* value, int days);
int DateTimeMS_AddMonths(DateTimeMS* value, int months);
void DateTimeMS_Clear(DateTimeMS* value); // zero, then epoch 0 (views filled once the time zone is applied)
// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM", "YYYY-MM-DD" or "HH:MM:SS" into the
// UTC (utc != 0) or local view, the other view derived. 0; -1 length; -2 the
// 19/16-character form, -3 the date, -4 the time does not scan; -5 / -6 the
// derived UTC / local text is not 19 characters.
int DateTimeMS_Parse(DateTimeMS* value, const char* text, int utc);
// my_strptime with `format`: 0; -1 the text does not match; -2 the value cannot
// be set. Fields the format does not give: time of day 0, day 1, month January.
int DateTimeMS_ParseCustom(DateTimeMS* value, const char* text, int utc, const char* format);
// The current wall-clock time (a cleared record before the time zone is applied),
// also copied into *out when given.
DateTimeMS DateTimeMS_Now(DateTimeMS* out);
uint64_t DateTimeMS_Diff(const DateTimeMS* a, const DateTimeMS* b); // b - a in ms (wraps when b is earlier)
// Local "YYYY-MM-DD" (size above 10), "YYYY-MM-DD HH:MM:SS" (size 20 or more), or
// the date alone at local midnight (size 20 or more). 0; -1 (buffer emptied when given).
int DateTimeMS_FormatLocalDate(uint64_t epochMS, char* buffer, size_t size);
int DateTimeMS_FormatLocalDateTime(uint64_t epochMS, char* buffer, size_t size);
int DateTimeMS_FormatLocalDateOrDateTime(uint64_t epochMS, char* buffer, size_t size);
// DateTimeMS_Parse as local time: 0 and the epoch ms; -1 null argument; else Parse's code.
int DateTimeMS_ParseLocalToEpoch(const char* text, uint64_t* epochMS);

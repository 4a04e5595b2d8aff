// DateTime: the date-time value of the week schedules. One instant in epoch
// seconds kept with its UTC and local (process time zone) breakdowns and
// texts. Values live in the caller's storage and own nothing.
//
// Epochs are signed, but the schedule code compares them unsigned
// (DateTime_Before): an instant before 1970 sorts after every real time, so
// an end date written as the local date of epoch 0 means "no end".
#pragma once
#include <cstdint>
#include <ctime>

constexpr int DATETIME_TEXT_LENGTH = 19; // "YYYY-MM-DD HH:MM:SS"

struct DateTime_View {
    char text[DATETIME_TEXT_LENGTH + 1] = {}; // "YYYY-MM-DD HH:MM:SS"
    char date[11] = {};                       // "YYYY-MM-DD"
    char time[9] = {};                        // "HH:MM:SS"
    struct tm tm = {};                        // breakdown of this view
};

struct DateTime {
    DateTime_View utc;   // in UTC
    DateTime_View local; // in the process time zone
    int64_t epoch = 0;   // seconds since 1970-01-01 00:00:00 UTC
};

// The schedule code's order of instants: unsigned 64-bit.
inline bool DateTime_Before(int64_t a, int64_t b) {
    return (uint64_t)a < (uint64_t)b;
}

void DateTime_Clear(DateTime* value); // every field zero, epoch 0 (texts empty)
// Clears, stores the epoch, fills both breakdowns and texts. 0; -3 a text is
// not 19 characters (years outside 1000..9999) or the epoch has no breakdown.
int DateTime_SetEpoch(DateTime* value, int64_t epoch);
// Reads a local time by length: 19 "YYYY-MM-DD HH:MM:SS", 16 "YYYY-MM-DD HH:MM",
// 10 "YYYY-MM-DD" (00:00:00), 8 "HH:MM:SS" (on 1970-01-01). The local texts
// keep the digits read, the breakdown and the epoch are normalised (hour 24 is
// 00:00 of the next day). 0; -1 another length (or null); -2 / -3 / -4 the
// 19/16-, 10- or 8-character form lacks a field or has one above 9999;
// -5 the UTC text is not 19 characters (or no local conversion exists).
int DateTime_Parse(DateTime* value, const char* text);
// Replaces each non-negative field of the local breakdown (full year, month
// 1-12), converts it back (summer time by the zone rules) and refills the
// value. 0; -1 no conversion; else DateTime_SetEpoch's code.
int DateTime_Set(DateTime* value, int year, int month, int day, int hour, int minute, int second);
int DateTime_New(DateTime* value, int year, int month, int day, int hour, int minute, int second);
// Local day of month plus n (carried into months and years), time of day kept. As DateTime_Set.
int DateTime_AddDays(DateTime* value, int n);

// ---- epoch helpers of the occurrence search (no texts formed) ----
// The local breakdown of an epoch: true, or false when it has none.
bool DateTime_LocalTM(int64_t epoch, struct tm* out);
// Local breakdown to epoch, summer time by the zone rules (out-of-range
// fields normalised): true, or false when no conversion exists.
bool DateTime_LocalEpoch(struct tm* tm, int64_t* out);
// The instant at that local time of day on the local date of `day`: true, or false.
bool DateTime_AtTimeOfDay(int64_t day, int hour, int minute, int second, int64_t* out);
// Local date plus n days at the same local time of day: true, or false.
bool DateTime_AddLocalDays(int64_t epoch, int n, int64_t* out);

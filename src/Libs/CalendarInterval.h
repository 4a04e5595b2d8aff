// CalendarInterval: the period of metric, report and notification definitions:
// a fixed number of milliseconds, or a calendar day, week (starting on Monday),
// month or year in local time. A pair (type, period ms); the period is used by
// fixed only.
//
// Fixed periods are multiples of the period counted from the epoch (UTC) in
// zones whose standard time is a whole number of hours from UTC, and for
// periods that do not divide a day. In a zone such as UTC+5:30, +5:45 or
// -3:30, a period that divides a day is counted from the local day's start
// (of standard time, so the grid stays put across summer time): an hour
// starts at local :00 and a fixed day at local midnight.
#pragma once
#include <cstdint>
#include <iterator>

struct json_t;

enum CalendarInterval_Type : int {
    CalendarInterval_FIXED = 0,
    CalendarInterval_DAILY = 1,
    CalendarInterval_WEEKLY = 2,
    CalendarInterval_MONTHLY = 3,
    CalendarInterval_YEARLY = 4,
    CalendarInterval_COUNT
};

constexpr const char* CalendarInterval_Type_PRI[] = {"fixed", "daily", "weekly", "monthly", "yearly"};
static_assert(std::size(CalendarInterval_Type_PRI) == CalendarInterval_COUNT);

// From a JSON value (may be null: fixed 0): an integer is a fixed period in ms;
// "daily", "weekly", "monthly", "yearly" (exact) a calendar period. 0; -1 an out
// pointer is null; -2 the string cannot be read; -3 unknown string; -4 another
// kind of value, or a negative integer. Type fixed and period 0 on every failure.
int CalendarInterval_Parse(const json_t* value, int* type, uint64_t* periodMS);
// The start of the period that contains the time (epoch ms). Fixed with period 0
// and unknown types give the time itself.
uint64_t CalendarInterval_AlignStart(int type, uint64_t periodMS, uint64_t timeMS);
// The longest interval that divides `periodMS` and whose multiples from the
// epoch hold every start that fixed periods of that length take in the zone,
// and, for a period that divides an hour, every local midnight (offsets of the
// time's year, both sides of its daylight-saving change): the period itself
// in whole-hour zones and for periods that do not divide a day; less where an
// offset has minutes (an hour in UTC+5:30 gives 30 min). 0 for period 0.
uint64_t CalendarInterval_EpochGrid(uint64_t periodMS, uint64_t timeMS);
// The first period boundary after the time: the next local midnight, Monday
// midnight, 1st of the month or 1 January; for fixed and unknown types time + period.
uint64_t CalendarInterval_NextBoundary(int type, uint64_t periodMS, uint64_t timeMS);
const char* CalendarInterval_TypeName(int type); // "unknown" outside the table

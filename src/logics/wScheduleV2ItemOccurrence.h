// wScheduleV2ItemOccurrence: when a schedule item is on. From a reference
// time it finds the item's current or next occurrence [start, end) with a
// state; the item's work step keeps that occurrence current once a second and
// records state changes in the schedule's event file; the listing gives the
// occurrences in a span for the cloud.
//
// Times are epoch seconds compared unsigned (DateTime_Before); days are local
// calendar days, so an item at 08:00 stays at 08:00 local across summer-time
// changes. The current time (for dropping past exclusion and move events) is
// the wall clock, SystemTime.
//
//   - A once item is its span cut into pieces by the exclusion ranges; the
//     occurrence is the first piece that ends after the reference time.
//   - A weekly item is searched day by day (365 taking part at most, a jump
//     over an exclusion range counting as one; days that the week days or
//     date ranges leave out are passed by the calendar alone, up to a
//     four-year horizon): the first day from the reference time, later days
//     from 00:00; a day whose start lies in an exclusion range is skipped up
//     to the range's end, and the search goes on from that instant (windows
//     starting before it are passed by). A window named by an exclusion or
//     move event is never an occurrence; a move comes first when it lies
//     before the next regular window. A date range whose start lies after
//     its end wraps the year end. A window whose end is not after its start
//     (22:00-06:00, an end of 24:00:00, an end equal to its start) ends on
//     the next day.
//   - An item is Ended only with proof: its end date has passed (a night
//     window of its last day still runs into the end date), or the search
//     reached the end date. A search that finds nothing within its days or
//     horizon leaves the item Calculating without an occurrence; the work
//     step tries again every wScheduleV2Item_RETRY_INTERVAL_MS.
#pragma once
#include "logics/wScheduleV2Item.h"

#include <cstdint>
#include <ctime>

typedef struct json_t json_t;

constexpr int wScheduleV2Item_SEARCH_DAYS = 365;         // days one computation visits at most
constexpr int wScheduleV2Item_LISTING_STEPS = 365;       // computations one listing makes at most
constexpr int wScheduleV2Item_NO_END_SEARCH_DAYS = 1462; // horizon without end date: a leap-year cycle and a day
constexpr uint64_t wScheduleV2Item_WORK_INTERVAL_MS = 1000;
constexpr uint64_t wScheduleV2Item_RETRY_INTERVAL_MS = 60000; // a search that found nothing, again

struct wScheduleV2Item_Occurrence {
    DateTime start;
    DateTime end;
    uint32_t state = wScheduleV2Item_State_Calculating;
};

// The occurrence at or after t; its state is also returned. An Ended item
// has start and end wScheduleV2Item_ENDED_EPOCH; an item without repeat data
// stays Calculating with start and end 0. Past exclusion and move events met
// are removed (the item then needs saving).
uint32_t wScheduleV2Item_Process(wScheduleV2Item* item, int64_t t, wScheduleV2Item_Occurrence* out);
// The work step (at most once per wScheduleV2Item_WORK_INTERVAL_MS): refreshes
// the state from the stored occurrence, computes a new one when it is over,
// and records "activated", "unactivated" and "ended".
void wScheduleV2Item_Work(wScheduleV2Item* item, uint32_t now_s, uint64_t now_ms);
// Appends the event line through the owning schedule: its result; 1 without schedule.
int wScheduleV2Item_SetEvent(wScheduleV2Item* item, uint32_t event);
// The occurrences from `from` to `to` (local texts in any DateTime_Parse
// form), at most `max` of them (0 or less: wScheduleV2Item_LISTING_STEPS), as a
// new jansson array of {"start", "end"} local texts; null when a text does not
// parse or the item has no repeat data.
json_t* wScheduleV2Item_GetEvents(wScheduleV2Item* item, const char* from, const char* to, int max);

// ---- searches (list order; the first of equal candidates) ----
// False with the first exclusion range holding t (start <= t < end); true when none does.
bool wScheduleV2Item_ProcessExcludeRange(const wScheduleV2Item* item, int64_t t,
                                         const wScheduleV2Item_Range** range);
// Among the exclusion ranges ending after t, the one starting first: true and *range, else false.
bool wScheduleV2Item_GetNextExcludeRange(const wScheduleV2Item* item, int64_t t,
                                         const wScheduleV2Item_Range** range);
// The first exclusion or move event whose start is the window start: true and its index.
bool wScheduleV2Item_ProcessExcludeEvent(const wScheduleV2Item* item, int64_t windowStart, int* index);
// Among the move events ending after t, the one moved to the earliest instant.
bool wScheduleV2Item_GetFirstMovedEvent(const wScheduleV2Item* item, int64_t t,
                                        const wScheduleV2Item_ExcludeEvent** event);
// The day's (local breakdown) week day is chosen, or "all" is.
bool wScheduleV2Item_ProcessWeekDay(const wScheduleV2Item* item, const struct tm* day);
// No date ranges, or the day lies in one ([start, end) of its year; wrapping when start > end).
bool wScheduleV2Item_ProcessWeekRange(const wScheduleV2Item* item, const struct tm* day);
// Among the time windows whose end (on the cursor's local date, `day` its
// breakdown, or the next date for a window crossing midnight) is after the
// cursor, the one whose start instant is earliest: true with its start and end.
// The window's end is not after its start on one day: it ends on the next.
bool wScheduleV2Item_WindowCrossesMidnight(const wScheduleV2Item_Range* window);
bool wScheduleV2Item_ProcessWeekDayTime(const wScheduleV2Item* item, int64_t cursor, const struct tm* day,
                                        int64_t* start, int64_t* end);

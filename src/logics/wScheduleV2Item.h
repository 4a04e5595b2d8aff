// wScheduleV2Item: one titled plan of a week schedule. It repeats once (from
// a start day and time to an end day and time) or weekly (on chosen week
// days, in time windows, within date ranges of the year), may carry exclusion
// ranges and per-occurrence exclusions and moves, and names the schedule
// outputs that are on while one of its occurrences is current.
//
// This module holds the record, the name tables, reading an item from a
// json-parser object (with its defaults and the rule for when the item needs
// saving) and the item's text form in the schedule file. Occurrences, states
// and the listing are wScheduleV2ItemOccurrence. All texts are local times of
// the process time zone.
//
// The item owns everything it refers to except its schedule.
#pragma once
#include "Libs/uuid.h"
#include "Libs/wString.h"
#include "core/WAllocator.h"
#include "logics/DateTime.h"

#include <cstdint>
#include <cstring>
#include <iterator>

struct _json_value;
struct wScheduleV2;

constexpr int wScheduleV2Item_OUTPUT_NAME_MAX = 32; // bytes of an output name
constexpr const char wScheduleV2Item_DEFAULT_TITLE[] = "No title";
constexpr uint32_t wScheduleV2Item_ENDED_EPOCH = 4294967295u; // start and end of an Ended item

// ---- name tables ----
enum wScheduleV2Item_State : uint32_t {
    wScheduleV2Item_State_Calculating = 0, // no occurrence known; the next work step computes one
    wScheduleV2Item_State_Unactive = 1,    // the occurrence lies ahead
    wScheduleV2Item_State_Active = 2,      // the reference time lies inside it
    wScheduleV2Item_State_Ended = 3,       // no further occurrence
    wScheduleV2Item_State_COUNT = 4,
};
constexpr const char* wScheduleV2Item_StateStr[] = {"Calculating", "Unactive", "Active", "Ended"};
static_assert(std::size(wScheduleV2Item_StateStr) == wScheduleV2Item_State_COUNT);

enum wScheduleV2Item_RepeatType : uint32_t {
    wScheduleV2Item_Repeat_Unknown = 0,
    wScheduleV2Item_Repeat_Once = 1,
    wScheduleV2Item_Repeat_Week = 2,
    wScheduleV2Item_Repeat_COUNT = 3,
};
constexpr const char* wScheduleV2Item_RepeatTypeStr[] = {"unknown", "once", "week"};
static_assert(std::size(wScheduleV2Item_RepeatTypeStr) == wScheduleV2Item_Repeat_COUNT);

constexpr const char* wScheduleV2Item_HolidaysStr[] = {"ignore", "exclude", "include", "only"};
constexpr uint32_t wScheduleV2Item_Holidays_COUNT = 4;
static_assert(std::size(wScheduleV2Item_HolidaysStr) == wScheduleV2Item_Holidays_COUNT);

// Bit i of the week days is day i (0 Sunday .. 6 Saturday); bit 7 is every day.
constexpr const char* wScheduleV2Item_DaysStr[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "all"};
constexpr uint8_t wScheduleV2Item_Days_ALL = 7;
static_assert(std::size(wScheduleV2Item_DaysStr) == 8);

// Months 1 to 12 at index 0 to 11 (October is "okt").
constexpr const char* wScheduleV2Item_MonthStr[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "okt", "nov", "dec"};
static_assert(std::size(wScheduleV2Item_MonthStr) == 12);

enum wScheduleV2Item_Event : uint32_t {
    wScheduleV2Item_Event_Unknown = 0,
    wScheduleV2Item_Event_Added = 1,
    wScheduleV2Item_Event_Edited = 2,
    wScheduleV2Item_Event_Activated = 3,
    wScheduleV2Item_Event_Unactivated = 4,
    wScheduleV2Item_Event_Ended = 5,
    wScheduleV2Item_Event_Deleted = 6,
    wScheduleV2Item_Event_COUNT = 7,
};
constexpr const char* wScheduleV2Item_EventStr[] = {"unknown",     "added", "edited", "activated",
                                                    "unactivated", "ended", "deleted"};
static_assert(std::size(wScheduleV2Item_EventStr) == wScheduleV2Item_Event_COUNT);

constexpr const char* wScheduleV2Item_ArchiveReasonStr[] = {"deleted", "ended"};
static_assert(std::size(wScheduleV2Item_ArchiveReasonStr) == 2);

// ---- records ----
// The item's small lists: records side by side in one WAllocator block (a
// 500-item file stays a few thousand blocks, not tens of thousands).
template <typename T> struct wScheduleV2Item_Array {
    T* at = nullptr;
    int count = 0;
    int capacity = 0;
};
// Room for `capacity` entries in all: 0, -1 when memory is short (the array unchanged).
template <typename T> int wScheduleV2Item_ArrayReserve(wScheduleV2Item_Array<T>* a, int capacity) {
    if (capacity <= a->capacity) return 0;
    if ((uint64_t)sizeof(T) * (uint64_t)capacity > UINT32_MAX) return -1;
    void* block = a->at;
    if (WAllocator_Realloc(&block, (uint32_t)(sizeof(T) * (size_t)a->count), (uint32_t)(sizeof(T) * (size_t)capacity)) != 0)
        return -1;
    a->at = (T*)block;
    a->capacity = capacity;
    return 0;
}
// A new zeroed entry at the end: the entry, or null when memory is short (the array unchanged).
template <typename T> T* wScheduleV2Item_ArrayAppend(wScheduleV2Item_Array<T>* a) {
    if (a->count == a->capacity && wScheduleV2Item_ArrayReserve(a, a->capacity ? a->capacity * 2 : 4) != 0)
        return nullptr;
    T* entry = &a->at[a->count++];
    memset((void*)entry, 0, sizeof(T));
    return entry;
}
template <typename T> void wScheduleV2Item_ArrayRemove(wScheduleV2Item_Array<T>* a, int index) {
    if (index < 0 || index >= a->count) return;
    memmove((void*)&a->at[index], (const void*)&a->at[index + 1], sizeof(T) * (size_t)(a->count - index - 1));
    a->count--;
}
template <typename T> void wScheduleV2Item_ArrayFree(wScheduleV2Item_Array<T>* a) {
    WAllocator_Free(a->at);
    *a = wScheduleV2Item_Array<T>{};
}

struct wScheduleV2Item_Range { // an exclusion range [start, end), or a week time window
    DateTime start;
    DateTime end;
};
struct wScheduleV2Item_ExcludeEvent { // keyed by start; move and end epoch 0: excluded, else moved to [move, end)
    DateTime start;
    DateTime move;
    DateTime end;
};
struct wScheduleV2Item_DateRange { // [start month/day, end month/day) of a year; months 1-12
    uint8_t startMonth = 0;
    uint8_t startDay = 0;
    uint8_t endMonth = 0;
    uint8_t endDay = 0;
};
struct wScheduleV2Item_Once { // times of day of the start (on startDate) and the end (on endDate)
    DateTime start;
    DateTime end;
};
struct wScheduleV2Item_Name {
    char text[wScheduleV2Item_OUTPUT_NAME_MAX + 1];
};
struct wScheduleV2Item_Week {
    uint8_t days = 0;  // bit set, see wScheduleV2Item_DaysStr
    uint8_t every = 1; // 1-255, stored only
    wScheduleV2Item_Array<wScheduleV2Item_Range> times; // windows: times of day
    wScheduleV2Item_Array<wScheduleV2Item_DateRange> ranges;
};

struct wScheduleV2Item {
    wScheduleV2* schedule = nullptr; // owning schedule (not owned); null for a loose item
    bool needSave = false;           // differs from what the schedule file holds
    ::uuid uuid;                     // identity (canonical lower-case text)
    wString title;
    wString description;
    DateTime startDate; // first day, 00:00 local
    DateTime endDate;   // first day without occurrences, 00:00 local; epoch 0: none
    uint32_t holidays = 0;
    int32_t priority = 0;
    wScheduleV2Item_Array<wScheduleV2Item_Name> outputs; // schedule output names
    bool valueEnabled = false;
    double value = 0;
    wScheduleV2Item_Array<wScheduleV2Item_Range> excludeRanges;
    wScheduleV2Item_Array<wScheduleV2Item_ExcludeEvent> excludeEvents;
    uint32_t repeatType = wScheduleV2Item_Repeat_Unknown;
    wScheduleV2Item_Once* once = nullptr; // repeat type once
    wScheduleV2Item_Week* week = nullptr; // repeat type week
    uint64_t nextWorkTime = 0;            // monotonic ms of the next work step
    bool external = false;                // written back only when set
    DateTime currentStart;                // the current or next occurrence
    DateTime currentEnd;
    uint32_t state = wScheduleV2Item_State_Calculating;
};

// ---- life ----
// A new item read from the json-parser object: 0 clean, 1 it needs saving
// (*out set either way); -1 no memory; -2 the read refused it (no usable
// "startDate"; nothing is kept).
int wScheduleV2Item_Initialize(wScheduleV2* schedule, _json_value* json, wScheduleV2Item** out);
// Fills the item from the object: 0 every key present and valid; 1 something
// was defaulted or dropped; -2 "startDate" missing or unparsable; -1 no memory.
int wScheduleV2Item_Read(wScheduleV2Item* item, _json_value* json);
// Appends the item's text form (TAB per level, CR LF, leading commas): 0; -1 no memory.
int wScheduleV2Item_Write(const wScheduleV2Item* item, wString* text);
void wScheduleV2Item_Dispose(wScheduleV2Item* item); // frees the item and all it owns; null ignored

// ---- names ----
int wScheduleV2Item_DaysGetIntFromStr(const char* name);  // 0-7, -1 none (exact, case-sensitive)
int wScheduleV2Item_MonthGetIntFromStr(const char* name); // 1-12, -1 none
// "%3c,%u": a month name, a comma, a day of that month (1..28/29/30/31).
// 0 and both fields; -1 otherwise (fields untouched).
int wScheduleV2Item_ParseMonthDay(const char* text, uint8_t* month, uint8_t* day);
// True when the text holds a character its JSON string form escapes.
bool wScheduleV2Item_NeedsEscape(const char* text);
// The output name, cut at a character boundary to wScheduleV2Item_OUTPUT_NAME_MAX bytes, into
// out (room for the maximum and the terminator). Shared with the schedule's output slots.
void wScheduleV2Item_CopyName(char* out, const char* name);

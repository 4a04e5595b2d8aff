// wScheduleV2ItemOccurrence: occurrence search, work step and listing of the
// schedule items. Called from the schedule's work pass (the manager's task
// "wSchedulesV2") and from the cloud's "item.events"; keeps no state of its own.
#include "logics/wScheduleV2ItemOccurrence.h"

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/portability.h"
#include "logics/wScheduleV2.h"

static const char LOG_TAG[] = "wScheduleV2Item";

using Range = wScheduleV2Item_Range;
using Event = wScheduleV2Item_ExcludeEvent;

static bool Before(int64_t a, int64_t b) {
    return DateTime_Before(a, b);
}

static bool IsMove(const Event* e) {
    return e->move.epoch != 0 && e->end.epoch != 0;
}

// ---- searches ----

bool wScheduleV2Item_ProcessExcludeRange(const wScheduleV2Item* item, int64_t t, const Range** range) {
    for (int i = 0; i < item->excludeRanges.count; i++) {
        const Range* r = &item->excludeRanges.at[i];
        if (!Before(t, r->start.epoch) && Before(t, r->end.epoch)) {
            *range = r;
            return false;
        }
    }
    return true;
}

bool wScheduleV2Item_GetNextExcludeRange(const wScheduleV2Item* item, int64_t t, const Range** range) {
    const Range* best = nullptr;
    for (int i = 0; i < item->excludeRanges.count; i++) {
        const Range* r = &item->excludeRanges.at[i];
        if (Before(t, r->end.epoch) && (!best || Before(r->start.epoch, best->start.epoch))) best = r;
    }
    if (best) *range = best;
    return best != nullptr;
}

bool wScheduleV2Item_ProcessExcludeEvent(const wScheduleV2Item* item, int64_t windowStart, int* index) {
    for (int i = 0; i < item->excludeEvents.count; i++)
        if (item->excludeEvents.at[i].start.epoch == windowStart) {
            *index = i;
            return true;
        }
    return false;
}

bool wScheduleV2Item_GetFirstMovedEvent(const wScheduleV2Item* item, int64_t t, const Event** event) {
    const Event* best = nullptr;
    for (int i = 0; i < item->excludeEvents.count; i++) {
        const Event* e = &item->excludeEvents.at[i];
        if (!IsMove(e) || !Before(t, e->end.epoch)) continue;
        if (!best || Before(e->move.epoch, best->move.epoch)) best = e;
    }
    if (best) *event = best;
    return best != nullptr;
}

bool wScheduleV2Item_ProcessWeekDay(const wScheduleV2Item* item, const struct tm* day) {
    if (!item->week) return false;
    uint8_t days = item->week->days;
    return (days & (1u << wScheduleV2Item_Days_ALL)) || (day->tm_wday >= 0 && day->tm_wday < 7 &&
                                                          (days & (1u << day->tm_wday)));
}

bool wScheduleV2Item_ProcessWeekRange(const wScheduleV2Item* item, const struct tm* day) {
    if (!item->week || item->week->ranges.count == 0) return true;
    // Month and day compared as a pair: the bounds are valid days of their
    // month, so this is the order of their 00:00 instants in any year.
    int at = (day->tm_mon + 1) * 100 + day->tm_mday;
    for (int i = 0; i < item->week->ranges.count; i++) {
        const wScheduleV2Item_DateRange* r = &item->week->ranges.at[i];
        int start = r->startMonth * 100 + r->startDay;
        int end = r->endMonth * 100 + r->endDay;
        bool inside = start <= end ? (at >= start && at < end) : (at >= start || at < end);
        if (inside) return true;
    }
    return false;
}

// The instant of a time of day (a DateTime's local breakdown) on the date of
// `day`, or that many days after it.
static bool OnDate(const struct tm* day, const DateTime& timeOfDay, int64_t* out, int daysLater = 0) {
    struct tm tm = *day;
    tm.tm_mday += daysLater;
    tm.tm_hour = timeOfDay.local.tm.tm_hour;
    tm.tm_min = timeOfDay.local.tm.tm_min;
    tm.tm_sec = timeOfDay.local.tm.tm_sec;
    return DateTime_LocalEpoch(&tm, out);
}

static int SecondsOfDay(const DateTime& timeOfDay) {
    const struct tm& tm = timeOfDay.local.tm;
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

bool wScheduleV2Item_WindowCrossesMidnight(const wScheduleV2Item_Range* window) {
    return SecondsOfDay(window->end) <= SecondsOfDay(window->start);
}

static bool HasNightWindow(const wScheduleV2Item* item) {
    for (int i = 0; item->week && i < item->week->times.count; i++)
        if (wScheduleV2Item_WindowCrossesMidnight(&item->week->times.at[i])) return true;
    return false;
}

bool wScheduleV2Item_ProcessWeekDayTime(const wScheduleV2Item* item, int64_t cursor, const struct tm* day,
                                        int64_t* start, int64_t* end) {
    if (!item->week) return false;
    const Range* best = nullptr;
    int64_t bestStart = 0, bestEnd = 0;
    for (int i = 0; i < item->week->times.count; i++) {
        const Range* w = &item->week->times.at[i];
        if (best && !Before(w->start.epoch, best->start.epoch)) continue;
        int64_t a = 0, b = 0;
        if (!OnDate(day, w->end, &b, wScheduleV2Item_WindowCrossesMidnight(w) ? 1 : 0) || !Before(cursor, b)) continue;
        if (!OnDate(day, w->start, &a) || !Before(a, b)) continue;
        best = w;
        bestStart = a;
        bestEnd = b;
    }
    if (!best) return false;
    *start = bestStart;
    *end = bestEnd;
    return true;
}

// ---- computation ----

static uint32_t Fill(wScheduleV2Item_Occurrence* out, int64_t start, int64_t end, uint32_t state) {
    DateTime_SetEpoch(&out->start, start);
    DateTime_SetEpoch(&out->end, end);
    out->state = state;
    return state;
}

static uint32_t Ended(wScheduleV2Item_Occurrence* out) {
    return Fill(out, wScheduleV2Item_ENDED_EPOCH, wScheduleV2Item_ENDED_EPOCH, wScheduleV2Item_State_Ended);
}

static uint32_t StateAt(int64_t t, int64_t start) {
    return Before(t, start) ? wScheduleV2Item_State_Unactive : wScheduleV2Item_State_Active;
}

// A once item: the first piece of [start, end) outside the exclusion ranges
// that ends after t.
static uint32_t ProcessOnce(wScheduleV2Item* item, int64_t t, wScheduleV2Item_Occurrence* out) {
    const wScheduleV2Item_Once* once = item->once;
    int64_t start = 0, end = 0;
    if (!OnDate(&item->startDate.local.tm, once->start, &start) ||
        !OnDate(&item->endDate.local.tm, once->end, &end))
        return Ended(out);
    int64_t cursor = start;
    for (int piece = 0; piece <= 2 * item->excludeRanges.count + 1; piece++) {
        // Out of every range holding the cursor; each jump moves it forward.
        const Range* r = nullptr;
        for (int jumps = 0; jumps <= item->excludeRanges.count && !wScheduleV2Item_ProcessExcludeRange(item, cursor, &r);
             jumps++)
            cursor = r->end.epoch;
        if (!Before(cursor, end)) break;
        int64_t pieceEnd = end;
        if (wScheduleV2Item_GetNextExcludeRange(item, cursor, &r) && Before(r->start.epoch, end)) {
            pieceEnd = r->start.epoch;
            LOG_DBG("Found next excluded range: %s > %s", r->start.local.text, r->end.local.text);
        }
        if (!Before(cursor, pieceEnd)) break; // a range the jumps could not leave
        if (Before(t, pieceEnd)) return Fill(out, cursor, pieceEnd, StateAt(t, cursor));
        cursor = pieceEnd;
    }
    return Ended(out);
}

// Drops an exclusion or move event whose time has passed.
static void DropIfPast(wScheduleV2Item* item, int index, int64_t windowEnd, int64_t now) {
    const Event* e = &item->excludeEvents.at[index];
    bool past = !Before(now, windowEnd) && (!IsMove(e) || !Before(now, e->end.epoch));
    if (!past) return;
    wScheduleV2Item_ArrayRemove(&item->excludeEvents, index);
    item->needSave = true;
}

// Days of a month of a breakdown's year.
static int MonthDays(const struct tm& tm) {
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = tm.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return tm.tm_mon == 1 && leap ? 29 : DAYS[tm.tm_mon];
}

// The breakdown's date one day on, by the calendar alone (no time zone call).
static void NextDate(struct tm* tm) {
    tm->tm_wday = (tm->tm_wday + 1) % 7;
    if (++tm->tm_mday <= MonthDays(*tm)) return;
    tm->tm_mday = 1;
    if (++tm->tm_mon < 12) return;
    tm->tm_mon = 0;
    tm->tm_year++;
}

static int64_t DateKey(const struct tm& tm) {
    return ((int64_t)tm.tm_year * 100 + tm.tm_mon) * 100 + tm.tm_mday;
}

static bool DayTakesPart(const wScheduleV2Item* item, const struct tm* day) {
    return wScheduleV2Item_ProcessWeekDay(item, day) && wScheduleV2Item_ProcessWeekRange(item, day);
}

// Ended only with proof: the end date has passed, or the search reached it.
// A search that runs out of days or of its horizon leaves the item without an
// occurrence (Calculating), and the work step tries again later.
static uint32_t ProcessWeek(wScheduleV2Item* item, int64_t t, wScheduleV2Item_Occurrence* out) {
    const bool night = HasNightWindow(item);
    const int64_t endDate = item->endDate.epoch;
    // A night window of the end date's eve still runs after its midnight.
    if (endDate != 0 && !Before(t, endDate) && !night) return Ended(out);
    int64_t day = Before(t, item->startDate.epoch) ? item->startDate.epoch : t;
    int64_t limit = endDate;
    if (limit == 0 && !DateTime_AddLocalDays(day, wScheduleV2Item_NO_END_SEARCH_DAYS, &limit))
        limit = day + (int64_t)wScheduleV2Item_NO_END_SEARCH_DAYS * 86400;
    if (night) {
        // A night window begun the day before may still be on at t.
        struct tm tm;
        int64_t eve = 0;
        if (DateTime_LocalTM(day, &tm)) {
            tm.tm_mday -= 1;
            tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
            if (DateTime_LocalEpoch(&tm, &eve) && !Before(eve, item->startDate.epoch)) day = eve;
        }
    }
    struct tm limitDate;
    if (!DateTime_LocalTM(limit, &limitDate)) return Fill(out, 0, 0, wScheduleV2Item_State_Calculating);
    const int64_t now = (int64_t)SystemTime();
    int64_t notBefore = 0; // windows starting before the end of a range jumped over are passed by
    bool found = false, reachedLimit = false;
    int64_t start = 0, end = 0;
    int passes = 0, skipped = 0;
    while (!found) {
        if (!Before(day, limit)) {
            reachedLimit = true;
            break;
        }
        if (passes++ >= wScheduleV2Item_SEARCH_DAYS) break;
        const Range* r = nullptr;
        if (!wScheduleV2Item_ProcessExcludeRange(item, day, &r)) {
            // Go on from the range's end itself: going back to 00:00 of that
            // day would land inside the range again when it ends later.
            day = r->end.epoch;
            notBefore = day;
            continue;
        }
        struct tm tm;
        if (!DateTime_LocalTM(day, &tm)) break;
        if (DayTakesPart(item, &tm)) {
            int64_t cursor = day, a = 0, b = 0;
            while (!found && wScheduleV2Item_ProcessWeekDayTime(item, cursor, &tm, &a, &b)) {
                int e = -1;
                bool named = wScheduleV2Item_ProcessExcludeEvent(item, a, &e);
                if (named) DropIfPast(item, e, b, now);
                cursor = b;
                if (!named && !Before(a, notBefore) && Before(t, b)) {
                    found = true;
                    start = a;
                    end = b;
                }
            }
            if (found) break;
        }
        // Days that do not take part are passed by the calendar alone, so a
        // yearly range costs one pass a year.
        do {
            NextDate(&tm);
        } while (!DayTakesPart(item, &tm) && DateKey(tm) < DateKey(limitDate) &&
                 ++skipped < wScheduleV2Item_NO_END_SEARCH_DAYS);
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        int64_t next = 0;
        if (!DateTime_LocalEpoch(&tm, &next) || !Before(day, next)) break;
        day = next;
        if (skipped >= wScheduleV2Item_NO_END_SEARCH_DAYS) break;
    }
    if (!found) return reachedLimit && endDate != 0 ? Ended(out) : Fill(out, 0, 0, wScheduleV2Item_State_Calculating);
    const Event* moved = nullptr;
    if (wScheduleV2Item_GetFirstMovedEvent(item, t, &moved) && Before(moved->move.epoch, start)) {
        start = moved->move.epoch;
        end = moved->end.epoch;
    }
    uint32_t state = Fill(out, start, end, StateAt(t, start));
    LOG_DBG("foundFirst: %s > %s", out->start.local.text, out->end.local.text);
    return state;
}

uint32_t wScheduleV2Item_Process(wScheduleV2Item* item, int64_t t, wScheduleV2Item_Occurrence* out) {
    if (item->repeatType == wScheduleV2Item_Repeat_Once && item->once) return ProcessOnce(item, t, out);
    if (item->repeatType == wScheduleV2Item_Repeat_Week && item->week) return ProcessWeek(item, t, out);
    return Fill(out, 0, 0, wScheduleV2Item_State_Calculating);
}

// ---- work step ----

int wScheduleV2Item_SetEvent(wScheduleV2Item* item, uint32_t event) {
    if (!item->schedule) return 1;
    return wScheduleV2_WriteEvent(item->schedule, item, event);
}

void wScheduleV2Item_Work(wScheduleV2Item* item, uint32_t now_s, uint64_t now_ms) {
    if (now_ms < item->nextWorkTime) return;
    item->nextWorkTime = now_ms + wScheduleV2Item_WORK_INTERVAL_MS;
    const uint32_t old = item->state;
    const int64_t now = (int64_t)now_s;
    if (item->state == wScheduleV2Item_State_Unactive || item->state == wScheduleV2Item_State_Active) {
        if (!Before(now, item->currentEnd.epoch))
            item->state = wScheduleV2Item_State_Calculating;
        else
            item->state = StateAt(now, item->currentStart.epoch);
    }
    if (item->state == wScheduleV2Item_State_Calculating) {
        wScheduleV2Item_Occurrence occurrence;
        wScheduleV2Item_Process(item, now, &occurrence);
        item->currentStart = occurrence.start;
        item->currentEnd = occurrence.end;
        item->state = occurrence.state;
        // Nothing found yet (beyond the search, or nothing to find): the next
        // day's search may find it; no need to search every second.
        if (item->state == wScheduleV2Item_State_Calculating)
            item->nextWorkTime = now_ms + wScheduleV2Item_RETRY_INTERVAL_MS;
    }
    if (item->state == old) return;
    if (item->state == wScheduleV2Item_State_Ended)
        wScheduleV2Item_SetEvent(item, wScheduleV2Item_Event_Ended);
    else if (old == wScheduleV2Item_State_Unactive && item->state == wScheduleV2Item_State_Active)
        wScheduleV2Item_SetEvent(item, wScheduleV2Item_Event_Activated);
    else if (old == wScheduleV2Item_State_Active && item->state == wScheduleV2Item_State_Unactive)
        wScheduleV2Item_SetEvent(item, wScheduleV2Item_Event_Unactivated);
}

// ---- listing ----

json_t* wScheduleV2Item_GetEvents(wScheduleV2Item* item, const char* from, const char* to, int max) {
    DateTime first, last;
    if (DateTime_Parse(&first, from) != 0) {
        LOG_ERR("Failed to parse start date time: %s", from ? from : "(null)");
        return nullptr;
    }
    if (DateTime_Parse(&last, to) != 0) {
        LOG_ERR("Failed to parse end date time: %s", to ? to : "(null)");
        return nullptr;
    }
    int64_t cursor = first.epoch, until = last.epoch;
    if (item->repeatType == wScheduleV2Item_Repeat_Once) {
        if (!item->once) {
            LOG_DBG("Repeat type is once but repeat data is NULL");
            return nullptr;
        }
    } else if (item->repeatType == wScheduleV2Item_Repeat_Week) {
        if (!item->week) {
            LOG_DBG("Repeat type is week but repeat data is NULL");
            return nullptr;
        }
        if (Before(cursor, item->startDate.epoch)) cursor = item->startDate.epoch;
        if (item->endDate.epoch != 0 && Before(item->endDate.epoch, until)) until = item->endDate.epoch;
    } else {
        return nullptr;
    }
    json_t* list = jansson_array();
    if (!list) return nullptr;
    LOG_DBG("GetEvent: %s > %s", first.local.text, last.local.text);
    int listed = 0;
    for (int step = 0; step < wScheduleV2Item_LISTING_STEPS && Before(cursor, until); step++) {
        wScheduleV2Item_Occurrence o;
        uint32_t state = wScheduleV2Item_Process(item, cursor, &o);
        if (state == wScheduleV2Item_State_Ended) {
            LOG_DBG("currentProcess.m_State == wScheduleV2Item_State_Ended");
            break;
        }
        if (state == wScheduleV2Item_State_Unactive || state == wScheduleV2Item_State_Active) {
            if (!Before(o.start.epoch, until)) break;
            json_t* entry = jansson_pack("{s:s, s:s}", "start", o.start.local.text, "end", o.end.local.text);
            if (!entry || jansson_array_append_new(list, entry) != 0) break;
            if (max > 0 && ++listed >= max) break;
        }
        if (o.end.epoch == 0) {
            LOG_DBG("currentProcess.m_End.epoch == 0!");
            break;
        }
        cursor = o.end.epoch;
    }
    return list;
}

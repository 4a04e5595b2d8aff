// Spotprice: the shared price object of the spot-price service and blocks.
// It owns its two scheduler tasks and its writer reference to the price
// series; users are counted in `users`. Requests carry the object's
// generation and the fetched day in their user word instead of a pointer, so
// a completion that outlives the object finds nothing to write into.
#include "logics/Spotprice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "Libs/time_text.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OTA.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/SimpleHTTPClient.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"

static const char LOG_TAG[] = "Spotprice";
// A nominal 24-hour day, used just to widen the window of accepted times in Spotprice_Callback.
// Local day boundaries come from DateTimeMS, since a local day can last 23 or 25 hours.
static constexpr uint64_t kDayMS = 86400000;
static constexpr uint64_t kMinuteMS = 60000;

Spotprice* g_Spotprice = nullptr;
// Raised once per Spotprice_Initialize, so the first object gets 1 and a re-created one differs
// from its predecessor. Spotprice_Callback compares it to tell whether a response still belongs to
// the live object.
static uint32_t s_Generation = 0;
static uint8_t s_NoHostLogged = 0;

// qsort passes no context to its comparison function, so SpotpriceServer_Sortvalues leaves the
// wanted order here for spotprice_compare. Two sorts must therefore not overlap.
static struct {
    int byTime;
    int descending;
} _sortCtx;

// Gates the code that needs local days and hours: until the zone is set, updates, fetches and
// look-ups return early and the tasks just retry.
static bool TimeZoneReady() {
    return g_OrmuCore.timezoneSet != 0;
}

static const char* Host() {
    const char* host = g_OrmuCore.config ? JSON_getString(g_OrmuCore.config, SPOTPRICE_HOST_SETTING, "", nullptr) : "";
    return host ? host : "";
}

// ---- the shared object ----

int Spotprice_InitializeGlobal(void* user) {
    if (!user) return -1;
    if (!g_Spotprice) {
        Spotprice* sp = nullptr;
        int rc = Spotprice_InitializePtr(&sp);
        if (rc != 0) {
            LOG_DBG("Spotprice_InitializePtr: %i", rc);
            return -2;
        }
        g_Spotprice = sp;
    }
    if (LinkedList_IndexOf(&g_Spotprice->users, user) >= 0) return 1;
    if (LinkedList_AddLast(&g_Spotprice->users, user) != 0) {
        // When the failed entry would have been the first, the object has no user left to dispose
        // of it later, so it goes now. With other users attached it stays.
        if (g_Spotprice->users.count == 0) Spotprice_DisposePtr(&g_Spotprice);
        return -2;
    }
    return 0;
}

void Spotprice_DisposeGlobal(void* user) {
    if (!user || !g_Spotprice) return;
    // A user that is not in the list changes nothing, so a repeated dispose cannot take the object
    // away from the remaining users.
    if (!LinkedList_Remove(&g_Spotprice->users, user)) return;
    if (g_Spotprice->users.count == 0) {
        Spotprice_DisposePtr(&g_Spotprice);
        return;
    }
    LOG_DBG("Spotprice_DisposeGlobal: Still %i instances attached.", (int)g_Spotprice->users.count);
}

// Builds the object by placement new in WAllocator memory, so teardown is the destructor call plus
// WAllocator_Free, not delete. The out pointer is written on success alone. A failed
// Spotprice_Initialize is undone through Spotprice_Dispose, which gives back the series reference
// and whichever task was created.
int Spotprice_InitializePtr(Spotprice** out) {
    if (!out) return -1;
    void* block = WAllocator_Alloc(sizeof(Spotprice));
    if (!block) return -1;
    Spotprice* sp = new (block) Spotprice{};
    if (Spotprice_Initialize(sp) != 0) {
        Spotprice_Dispose(sp);
        sp->~Spotprice();
        WAllocator_Free(sp);
        return -2;
    }
    *out = sp;
    return 0;
}

int Spotprice_Initialize(Spotprice* sp) {
    if (!sp) return -1;
    LinkedList_Initialize(&sp->users);
    sp->series = nullptr;
    // No configured area from 1 to 4 equals 0, so the first full run of the update task sees a
    // change, takes over the setting and forces a poll.
    sp->area = 0;
    sp->generation = ++s_Generation;
    // The result is not checked: without a series the object still starts, and Spotprice_Update
    // tries again to create one on its later runs.
    Spotprice_CreateDatabase(sp);
    Spotprice_Update(sp);
    sp->updateTask = StateMachineWorker_CreateTask(sp, Spotprice_Work, "Spotprice", "Update");
    sp->pollTask = StateMachineWorker_CreateTask(sp, Spotprice_Work, "Spotprice", "Polling");
    if (!sp->updateTask || !sp->pollTask) return LOG_FAIL(-1, "Spotprice: tasks cannot be created");
    StateMachineWorker_SuspendTask(sp->updateTask, SPOTPRICE_START_DELAY_MS);
    StateMachineWorker_SuspendTask(sp->pollTask, SPOTPRICE_START_DELAY_MS);
    return 0;
}

// Gives back the one writer reference the object holds. Clearing the pointer makes a second call
// do nothing, so acquire and release stay paired.
static void ReleaseSeries(Spotprice* sp) {
    if (!sp->series) return;
    TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER);
    sp->series = nullptr;
}

void Spotprice_Dispose(Spotprice* sp) {
    if (!sp) return;
    LOG_DBG("Spotprice_Dispose: %p", (void*)sp);
    // The tasks carry this object as their context, so they are deleted before the series and the
    // user list they work with are torn down.
    StateMachineWorker_DeleteTask(sp->updateTask);
    StateMachineWorker_DeleteTask(sp->pollTask);
    sp->updateTask = sp->pollTask = nullptr;
    ReleaseSeries(sp);
    LinkedList_Dispose(&sp->users);
}

void Spotprice_DisposePtr(Spotprice** sp) {
    if (!sp || !*sp) return;
    Spotprice_Dispose(*sp);
    (*sp)->~Spotprice();
    WAllocator_Free(*sp);
    *sp = nullptr;
}

// ---- the price series ----

static void WriteMeta() {
    char description[320];
    snprintf(description, sizeof description, "%s %s", SPOTPRICE_META_DESCRIPTION, Host());
    TimeSeriesMeta_Set(SPOTPRICE_SERIES_UUID, SPOTPRICE_META_NAME, description);
}

// Acquires the writer reference and makes sure the series has the expected layout. An acquire
// result of 0 is handled as an existing series, 1 as an empty one still to be created. Returns 1
// for a loaded series, 0 for a new one and a negative value on failure, in which case sp->series
// stays null.
int Spotprice_CreateDatabase(Spotprice* sp) {
    if (!sp) return -1;
    // A repeated call drops the reference it already holds first, otherwise the object would count
    // as writer twice and release just once.
    ReleaseSeries(sp);
    TimeSeries* series = nullptr;
    int rc = TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER, &series);
    if (rc == 0) {
        LOG_INF("CDB loaded from disk");
        TimeSeries_Print(series);
        // Both the slot length and the value type must match, because the scans step by
        // SPOTPRICE_INTERVAL_MS and the prices are written as floats. A series that differs in
        // either is deleted with its stored prices and started afresh.
        if (series->interval == SPOTPRICE_INTERVAL_MS && series->type == COMVALUE_FLOAT) {
            sp->series = series;
            WriteMeta();
            return 1;
        }
        LOG_WRN("CDB interval mismatch. Expected %lu, got %lu! Resetting database!",
                (unsigned long)SPOTPRICE_INTERVAL_MS, (unsigned long)series->interval);
        TimeSeries_Delete(series);
        TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER);
        series = nullptr;
        rc = TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER, &series);
        // After the delete, an empty series is expected. A 0 means an existing one came back, so
        // the fresh reference is released and the call gives up instead of looping.
        if (rc != 1) {
            LOG_ERR("Failed to re-initiate empty CDB. Errorcode: %i", rc);
            if (rc == 0) TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER);
            return -3;
        }
    } else if (rc != 1) {
        LOG_ERR("Failed to initiate CDB. Errorcode: %i", rc);
        return -1;
    }
    rc = TimeSeries_Create(series, SPOTPRICE_SERIES_START_MS, SPOTPRICE_INTERVAL_MS, COMVALUE_FLOAT);
    if (rc != 0) {
        LOG_ERR("Failed to create CDB on disk. Errorcode: %i", rc);
        TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, TIMESERIES_REGISTRY_WRITER);
        return -2;
    }
    LOG_DBG("CDB created on disk");
    TimeSeries_SetUnit(series, SPOTPRICE_UNIT);
    TimeSeries_WriteHeader(series);
    TimeSeries_Print(series);
    sp->series = series;
    WriteMeta();
    return 0;
}

// ---- figures ----

// Slot reads in time order, a run of slots per file read.
constexpr uint32_t kRunSlots = 64;
// A read cache for one scan. It lives on the caller's stack and does not see prices stored after
// its read. With quarter-hour slots 64 slots cover 16 hours, so a 24-hour day of 96 slots needs
// two full reads.
struct SlotRun {
    TimeSeries* series = nullptr;
    uint64_t first = 0;  // time of the run's first slot
    uint32_t count = 0;  // slots held
    ComValue values[kRunSlots];
    uint8_t stored[kRunSlots] = {};
};

// Gets the price of the slot at t, reading a new run when t lies before or beyond the one held.
// Returns false, leaving the price untouched, for a time before the series, a failed read, an
// empty slot or a value that is not finite.
static bool RunPrice(SlotRun* r, uint64_t t, float* price) {
    if (!r->series || r->series->interval == 0 || t < r->series->start) return false;
    const uint64_t interval = r->series->interval;
    // The t < first test must come before the subtraction, which is unsigned and would wrap to a
    // huge index. A short read is covered too: slots past count trigger another read.
    if (r->count == 0 || t < r->first || (t - r->first) / interval >= r->count) {
        int n = TimeSeries_ReadSlots(r->series, t, kRunSlots, r->values, r->stored);
        if (n <= 0) {
            r->count = 0;
            return false;
        }
        r->first = t;
        r->count = (uint32_t)n;
    }
    // With quarter-hour slots and a run starting at 10:00, a t of 10:30 gives index 2.
    uint64_t i = (t - r->first) / interval;
    if (!r->stored[i]) return false;
    float v = ComValue_ToFloat(&r->values[i]);
    if (!std::isfinite(v)) return false;
    *price = v;
    return true;
}

// The span scan shared by the update and the look-ups: one step per slot
// from the slot holding `from` while before `to`. The number of priced slots.
static int ScanSpan(Spotprice* sp, uint64_t from, uint64_t to, SpotpriceSpanStats* stats) {
    float min = SPOTPRICE_MIN_START, max = SPOTPRICE_MAX_START, sum = 0;
    int count = 0;
    uint64_t minTime = from, maxTime = from;
    if (sp && sp->series && from < to) {
        // Only the slots the file holds are walked: a span of years outside
        // them costs nothing.
        const uint64_t start = sp->series->start;
        const uint64_t end = std::min(to, TimeSeries_GetEndTime(sp->series));
        // Rounds down to the slot grid, counted from the series start. With a series that starts
        // on the hour, a from of 10:07 starts at the 10:00 slot, so the slot in progress is
        // included.
        uint64_t t = from < start ? start : start + (from - start) / SPOTPRICE_INTERVAL_MS * SPOTPRICE_INTERVAL_MS;
        SlotRun run;
        run.series = sp->series;
        for (; t < end; t += SPOTPRICE_INTERVAL_MS) {
            float v = 0;
            if (!RunPrice(&run, t, &v)) continue;
            sum += v;
            count++;
            // The strict comparison keeps the earliest slot when several share the lowest price;
            // the highest price below works the same way.
            if (v < min) {
                min = v;
                minTime = t;
            }
            if (v > max) {
                max = v;
                maxTime = t;
            }
        }
    }
    stats->min = min;
    stats->max = max;
    // This is halfway between lowest and highest, not the median: prices of 20, 30 and 100 give
    // 60, while the average is 50. Without a priced slot, min and max still hold their start
    // constants and avg is NaN, so callers go by the returned count.
    stats->mid = (max - min) / 2 + min;
    stats->avg = count ? sum / (float)count : NAN;
    if (DateTimeMS_SetEpoch(&stats->minTime, minTime) != 0) stats->minTime = DateTimeMS{};
    if (DateTimeMS_SetEpoch(&stats->maxTime, maxTime) != 0) stats->maxTime = DateTimeMS{};
    return count;
}

static void ScanLogged(Spotprice* sp, const char* what, const DateTimeMS& from, const DateTimeMS& to,
                       SpotpriceSpanStats* stats) {
    LOG_DBG("Finding %s values from %s to %s", what, from.local.text, to.local.text);
    ScanSpan(sp, from.epoch, to.epoch, stats);
}

// Refreshes the current price and the figures for today, forward and month. The return value is 0
// on every path, so it says nothing about success. A run that finds no series spends itself on
// creating one, and the figures follow on a later run.
int Spotprice_Update(Spotprice* sp) {
    if (!sp) return 0;
    LOG_DBG("Spotprice_Update");
    if (!TimeZoneReady()) return 0;
    if (!sp->series) {
        sp->nowStored = false;
        LOG_DBG("Spotprice_Update: No database! Attempting to create one...");
        Spotprice_CreateDatabase(sp);
        return 0;
    }
    DateTimeMS now = DateTimeMS_Now(nullptr);
    uint64_t at = now.epoch;
    ComValue value;
    int rc = TimeSeries_GetValue(sp->series, &at, &value, 0);
    float price = rc == 0 ? ComValue_ToFloat(&value) : NAN;
    // When no price is found for the present slot, sp->now keeps the last known one; nowStored
    // tells whether it is current.
    sp->nowStored = std::isfinite(price);
    if (sp->nowStored)
        sp->now = price;
    else
        LOG_DBG("TimeSeries_GetValue(%i): %s", rc, now.local.text);

    DateTimeMS midnight = now, tomorrow, dayAfter, hour = now, first = now;
    // In these calls -1 leaves a field as it is. At 14:20 on 15 March, today runs from 15 March
    // 00:00 to 16 March 00:00, forward from 15 March 14:00 to 17 March 00:00, and month from 1
    // March 00:00 to 15 March 14:20.
    if (DateTimeMS_Set(&midnight, -1, -1, -1, 0, 0, 0, 0) != 0) return 0;
    tomorrow = midnight;
    DateTimeMS_AddDays(&tomorrow, 1);
    dayAfter = midnight;
    DateTimeMS_AddDays(&dayAfter, 2);
    DateTimeMS_Set(&hour, -1, -1, -1, -1, 0, 0, 0);
    DateTimeMS_Set(&first, -1, -1, 1, 0, 0, 0, 0);
    ScanLogged(sp, "today", midnight, tomorrow, &sp->today);
    ScanLogged(sp, "forward", hour, dayAfter, &sp->forward);
    ScanLogged(sp, "month", first, now, &sp->month);
    LOG_DBG("Spotprice_Update: Now: %.2f öre/kWh", (double)sp->now);
    return 0;
}

// ---- tasks ----

// True when the series holds a price for some quarter hour of the local day
// that starts at `midnight` (an hourly source fills one slot in four).
static bool DayStored(Spotprice* sp, const DateTimeMS& midnight) {
    DateTimeMS next = midnight;
    if (DateTimeMS_AddDays(&next, 1) != 0) return false;
    SpotpriceSpanStats stats;
    return ScanSpan(sp, midnight.epoch, next.epoch, &stats) > 0;
}

// Sleeps towards a wall-clock time on the monotonic clock, at most
// SPOTPRICE_WAKE_MAX_MS at a time: the task looks at the wall clock again on
// waking, so a clock set back or forward delays nothing beyond its due time.
static void SleepUntil(StateMachineTask* task, uint64_t wallMS) {
    const uint64_t now = DateTimeMS_Now(nullptr).epoch;
    // A time already reached gives 1 ms, since the unsigned difference would otherwise wrap into a
    // huge wait that the limit below turns into a full-length sleep.
    uint64_t ms = wallMS > now ? wallMS - now : 1;
    StateMachineWorker_SuspendTask(task, std::min(ms, SPOTPRICE_WAKE_MAX_MS));
}

// The polling task's run. A due run (the first, an area change, the daily
// 16:15) fetches today, and tomorrow from 16:15 on, and comes back after the
// first back-off step to see what was stored. A day it wants (today, and
// tomorrow from 16:15 on) that still holds no price is fetched again after a
// back-off of 1, 2, 4 ... minutes (at most SPOTPRICE_RETRY_MAX_MS, never past
// the next 16:15), logged once per step; once every wanted day holds prices
// the task sleeps until the next 16:15. After midnight the new day is today
// and is tried on.
static void PollDays(Spotprice* sp, bool due) {
    DateTimeMS now = DateTimeMS_Now(nullptr), today = now, wake = now;
    if (DateTimeMS_Set(&today, -1, -1, -1, 0, 0, 0, 0) != 0 ||
        DateTimeMS_Set(&wake, -1, -1, -1, SPOTPRICE_POLL_HOUR, SPOTPRICE_POLL_MINUTE, 0, 0) != 0) {
        StateMachineWorker_SuspendTask(sp->pollTask, SPOTPRICE_RETRY_MS);
        return;
    }
    // Before 16:15 wake is today's poll time, from then on tomorrow's: at 10:00 it is 16:15 today,
    // at 17:00 it is 16:15 tomorrow. The same flag decides whether tomorrow's prices are wanted
    // yet.
    const bool afterPoll = now.epoch >= wake.epoch;
    DateTimeMS tomorrow = today;
    DateTimeMS_AddDays(&tomorrow, 1);
    if (afterPoll) DateTimeMS_AddDays(&wake, 1);
    // A clock set back makes the next 16:15 by the clock as it reads now the due time.
    if (sp->pollDue > wake.epoch) sp->pollDue = wake.epoch;
    if (due || now.epoch >= sp->pollDue) {
        SpotpriceServer_Poll(sp, &today);
        if (afterPoll) SpotpriceServer_Poll(sp, &tomorrow);
        // Set whether or not the requests could be started. A failure is caught by the next run,
        // which looks at what the series holds and not at the result of the fetch.
        sp->pollDue = wake.epoch;
        sp->retryStep = 0;
        LOG_DBG("Spotprice_Work: checking the fetch in %u s", (unsigned)(SPOTPRICE_RETRY_FIRST_MS / 1000));
        StateMachineWorker_SuspendTask(sp->pollTask, SPOTPRICE_RETRY_FIRST_MS);
        return;
    }
    const bool todayMissing = !DayStored(sp, today);
    const bool tomorrowMissing = afterPoll && !DayStored(sp, tomorrow);
    if (!todayMissing && !tomorrowMissing) {
        sp->retryStep = 0;
        LOG_DBG("Spotprice_Work: Sleeping until %s", wake.local.text);
        // SleepUntil may wake the task well before pollDue. Each early wake checks the stored days
        // again, which is how the new day gets noticed after midnight.
        SleepUntil(sp->pollTask, sp->pollDue);
        return;
    }
    // Doubles with each step: step 0 waits one first step, step 3 eight of them. Capping the shift
    // at 16 keeps it defined however long the retries go on, and the maximum is applied
    // afterwards.
    uint64_t delay = SPOTPRICE_RETRY_FIRST_MS << std::min<uint32_t>(sp->retryStep, 16);
    delay = std::min(delay, SPOTPRICE_RETRY_MAX_MS);
    if (sp->pollDue > now.epoch) delay = std::min<uint64_t>(delay, sp->pollDue - now.epoch);
    LOG_WRN("Spotprice: no prices stored for %s%s%s yet; fetching again, then again in %u s",
            todayMissing ? today.local.text : "", todayMissing && tomorrowMissing ? " and " : "",
            tomorrowMissing ? tomorrow.local.text : "", (unsigned)(delay / 1000));
    if (todayMissing) SpotpriceServer_Poll(sp, &today);
    if (tomorrowMissing) SpotpriceServer_Poll(sp, &tomorrow);
    sp->retryStep++;
    StateMachineWorker_SuspendTask(sp->pollTask, delay);
}

// Shared entry point of both tasks, told apart by comparing the task pointer. The update task also
// watches the area setting; the other task handles the polling.
void Spotprice_Work(StateMachineTask* task, uint64_t) {
    Spotprice* sp = task ? (Spotprice*)task->context : nullptr;
    if (!sp) return;
    if (!TimeZoneReady()) {
        // Local days and hours are undefined until then.
        StateMachineWorker_SuspendTask(task, SPOTPRICE_RETRY_MS);
        return;
    }
    if (task == sp->updateTask) {
        Spotprice_Update(sp);
        DateTimeMS next = DateTimeMS_Now(nullptr);
        // Cuts off the seconds and adds a minute, so the update runs at the turn of each minute:
        // at 14:20:35 the next one is due at 14:21:00.
        if (DateTimeMS_Set(&next, -1, -1, -1, -1, -1, 0, 0) != 0 || DateTimeMS_AddMinutes(&next, 1) != 0) {
            StateMachineWorker_SuspendTask(task, SPOTPRICE_RETRY_MS);
            return;
        }
        LOG_INF("Spotprice_Work: Update complete. Sleeping until %s", next.local.text);
        SleepUntil(task, next.epoch);
        int area = g_OrmuCore.config ? JSON_getInt(g_OrmuCore.config, SPOTPRICE_AREA_SETTING, SPOTPRICE_AREA_DEFAULT, nullptr)
                                     : SPOTPRICE_AREA_DEFAULT;
        if (area == sp->area) return;
        sp->area = area;
        LOG_WRN("Spotprice: Change in area-code detected! Forcing a poll...");
        // PollDays suspends sp->pollTask, not the task that is running, so the sleep set above for
        // the update task stays in force.
        PollDays(sp, true);
        return;
    }
    // A pollDue of 0 means that no poll has run yet, which makes the first run a due one.
    PollDays(sp, sp->pollDue == 0);
}

// ---- fetching ----

// The request's user word: the object's generation and the fetched local
// midnight in epoch minutes.
static void* RequestToken(const Spotprice* sp, uint64_t dayMS) {
    uint64_t word = (uint64_t)sp->generation << 32 | (uint32_t)(dayMS / kMinuteMS);
    return (void*)(uintptr_t)word;
}

// Starts the request for one local day and returns at once with 0; the prices arrive through
// Spotprice_Callback. Negative results mean that nothing was started: -1 for bad arguments or
// area, -2 for the time, -3 for no host, -4 for an unusable host and -5 for the client.
int SpotpriceServer_Poll(Spotprice* sp, const DateTimeMS* day) {
    if (!sp || !day) return -1;
    if (sp->area < 1 || sp->area > 4) {
        LOG_ERR("Spotprice: Invalid area (%i)", (int)sp->area);
        return -1;
    }
    if (!TimeZoneReady()) return -2;
    const char* host = Host();
    if (!host[0]) {
        // PollDays keeps retrying while prices are missing, so the hint is logged once and is
        // armed again as soon as a host is set.
        if (!s_NoHostLogged)
            LOG_INF("No price host set (\"%s\"): spot prices are not fetched", SPOTPRICE_HOST_SETTING);
        s_NoHostLogged = 1;
        return -3;
    }
    s_NoHostLogged = 0;
    if (!OTA_IsValidHost(host))
        return LOG_FAIL_AT(NLOG_WRN, -4, "Warning! \"%s\" is not a host: spot prices are not fetched",
                           SPOTPRICE_HOST_SETTING);
    DateTimeMS midnight = *day;
    if (DateTimeMS_Set(&midnight, -1, -1, -1, 0, 0, 0, 0) != 0) return -2;
    // The path names the local calendar date. The tm fields count years from 1900 and months from
    // 0, so 124 and 0 become 2024 and 1.
    const struct tm& tm = midnight.local.tm;
    SimpleHTTPClient_Config config;
    int n = snprintf(config.url, sizeof config.url, "https://%s", host);
    if (n <= 0 || (size_t)n >= sizeof config.url) return -4;
    snprintf(config.url + n, sizeof config.url - n, SPOTPRICE_PATH_FORMAT, tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, (int)sp->area);
    config.callback = Spotprice_Callback;
    config.user = RequestToken(sp, midnight.epoch);
    config.timeout = SPOTPRICE_TIMEOUT_MS;
    config.maxBody = SPOTPRICE_BODY_MAX;
    LOG_DBG("Fetching spotprice from %s", config.url);
    int rc = SimpleHTTPClient_GET(&config);
    if (rc != 0) return LOG_FAIL(-5, "SimpleHTTPClient_GET: %i", rc);
    return 0;
}

void Spotprice_Callback(void* user, int event, SimpleHTTPClient* client) {
    uint64_t word = (uint64_t)(uintptr_t)user;
    Spotprice* sp = g_Spotprice;
    if (event == SimpleHTTPClient_Event_Error) {
        LOG_ERR("Spotprice_Callback: Error fetching spotprice! Errorcode: %i", client ? client->resultCode : 0);
        return;
    }
    if (event != SimpleHTTPClient_Event_Done) return;
    // The generation is checked before anything is stored. Comparing just the global pointer would
    // let a response for a disposed object write into its successor.
    if (!sp || sp->generation != (uint32_t)(word >> 32)) {
        LOG_DBG("Spotprice_Callback: the price object is gone, nothing stored");
        return;
    }
    const char* body = client ? SimpleHTTPClient_GetResponse(client) : nullptr;
    if (!body || !body[0]) {
        LOG_INF("Spotprice_Callback: No data received.");
        return;
    }
    LOG_INF("Spotprice_Callback: Done");
    uint64_t day = (uint64_t)(uint32_t)word * kMinuteMS;
    // Accepts one day on either side of the fetched one: for 10 March, from the start of 9 March
    // up to but not including 12 March, give or take a clock change. The test keeps the unsigned
    // subtraction from wrapping near the epoch.
    uint64_t from = day >= kDayMS ? day - kDayMS : 0;
    int rc = Spotprice_StoreResponse(sp, body, from, day + 2 * kDayMS);
    if (rc == -1) LOG_ERR("Spotprice_Callback: Failed to parse JSON response.");
}

// Two digits at text: 0..99, or -1.
static int Digits(const char* text, int count) {
    int v = 0;
    for (int i = 0; i < count; i++) {
        if (!isdigit((unsigned char)text[i])) return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// Turns an ISO 8601 date and time into epoch milliseconds. 2024-01-15T00:00:00+01:00 is 2024-01-14
// 23:00 UTC and gives 1705273200000. Returns -1 for text it does not accept and -2 when the text
// has no offset and the zone is not set yet; epochMS is written on success alone.
int Spotprice_ParseTime(const char* text, uint64_t* epochMS) {
    if (!text || !epochMS) return -1;
    if (strlen(text) < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return -1;
    int year = Digits(text, 4), month = Digits(text + 5, 2), day = Digits(text + 8, 2);
    int hour = Digits(text + 11, 2), minute = Digits(text + 14, 2), second = Digits(text + 17, 2);
    // A field with a non-digit arrives as -1 and fails its lower bound here, so it needs no
    // separate test.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return -1;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return -1;
    const char* p = text + 19;
    // Fractions of a second are checked for form and then dropped; a dot without a digit is
    // refused.
    if (*p == '.') {
        p++;
        if (!isdigit((unsigned char)*p)) return -1;
        while (isdigit((unsigned char)*p))
            p++;
    }
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    int64_t seconds;
    if (*p == '\0') {
        // No offset: the wall-clock time of the configured zone.
        if (!TimeZoneReady()) return -2;
        // Lets mktime work out whether daylight saving time applies on that date.
        tm.tm_isdst = -1;
        seconds = (int64_t)mktime(&tm);
    } else {
        int offset = 0;
        if (!strcmp(p, "Z")) {
            offset = 0;
        } else if (*p == '+' || *p == '-') {
            int sign = *p == '-' ? -1 : 1;
            const char* q = p + 1;
            int hh = Digits(q, 2), mm = 0;
            if (hh < 0) return -1;
            q += 2;
            // Accepts +01, +0100 and +01:00. A colon with nothing after it is refused, and so is
            // anything following the minutes.
            if (*q == ':') q++;
            if (*q) {
                mm = Digits(q, 2);
                if (mm < 0 || q[2]) return -1;
            } else if (q[-1] == ':') {
                return -1;
            }
            if (hh > 18 || mm > 59) return -1;
            offset = sign * (hh * 3600 + mm * 60);
        } else {
            return -1;
        }
        // The fields are read as UTC and the offset is taken away: a local time of 00:00 at +01:00
        // is one hour earlier in UTC.
        seconds = my_timegm(&tm) - offset;
    }
    // Catches the -1 of a failed mktime as well as times the offset moves before 1970, which the
    // unsigned result cannot hold.
    if (seconds < 0) return -1;
    *epochMS = (uint64_t)seconds * 1000u;
    return 0;
}

// Stores the priced elements of a JSON array whose start time lies in the half-open range from
// fromMS to toMS, and returns how many were stored. A faulty element is skipped without stopping
// the rest. Returns -1 when the body does not parse, -2 without a series and -3 without a time
// zone; JSON that is not an array stores nothing.
int Spotprice_StoreResponse(Spotprice* sp, const char* body, uint64_t fromMS, uint64_t toMS) {
    if (!sp || !body) return -1;
    if (!TimeZoneReady()) return -3;
    json_t* root = jansson_loads(body, 0, nullptr);
    if (!root) return -1;
    int stored = 0;
    size_t size = jansson_is_array(root) ? jansson_array_size(root) : 0;
    for (size_t i = 0; i < size; i++) {
        // The element and the values taken from it are borrowed from root, so text must not be
        // used after the jansson_decref below.
        json_t* element = jansson_array_get(root, i);
        if (!element) break;
        json_t* number = jansson_object_get(element, "SEK_per_kWh");
        if (!number || !jansson_is_number(number)) continue;
        json_t* start = jansson_object_get(element, "time_start");
        const char* text = start ? jansson_string_value(start) : nullptr;
        uint64_t at = 0;
        if (!text || Spotprice_ParseTime(text, &at) != 0) {
            LOG_ERR("Failed to parse time \"%s\"", text ? text : "");
            continue;
        }
        if (at < fromMS || at >= toMS) {
            LOG_WRN("Spotprice_Callback: %s lies outside the fetched day, skipped", text);
            continue;
        }
        // The source gives kronor and the series holds öre: 0.4521 becomes 45.21.
        float price = (float)(jansson_number_value(number) * 100.0);
        if (!std::isfinite(price)) {
            LOG_WRN("Spotprice_Callback: price at %s is not a number, skipped", text);
            continue;
        }
        if (!sp->series) continue;
        ComValue value;
        ComValue_SetFloat(&value, 1, price);
        LOG_DBG("Inserting %f at %s (%s)", (double)price, text, ComValue_ToString(&value));
        int rc = TimeSeries_SetValue(sp->series, &at, &value, 1);
        if (rc != 0 && rc != 1) {
            LOG_ERR("Spotprice_Callback: Failed to insert value into TimeSeries. Errorcode: %i", rc);
            continue;
        }
        stored++;
    }
    TimeSeries_Sync(sp->series);
    jansson_decref(root);
    return sp->series ? stored : -2;
}

// ---- look-ups ----

int SpotpriceServer_GetValue(Spotprice* sp, DateTimeMS* time, float* price) {
    if (!sp || !sp->series) return -2;
    if (!time || !TimeZoneReady()) return -1;
    ComValue value;
    uint64_t at = time->epoch;
    if (TimeSeries_GetValue(sp->series, &at, &value, 0) != 0) return -1;
    float v = ComValue_ToFloat(&value);
    if (!std::isfinite(v)) return -1;
    if (price) *price = v;
    DateTimeMS_SetEpoch(time, at);
    return 0;
}

// Fills count consecutive slots, starting at the full hour of from. Slots without a price still
// get their time, with value 0 and the valid flag cleared, so a result of 0 does not mean that
// they are all priced.
int SpotpriceServer_Getvalues(Spotprice* sp, const DateTimeMS* from, SpotpriceSlot* slots, int count) {
    if (!slots || count <= 0) return (sp && sp->series) ? 0 : -1;
    DateTimeMS t;
    bool ready = from && TimeZoneReady();
    if (ready) {
        t = *from;
        ready = DateTimeMS_Set(&t, -1, -1, -1, -1, 0, 0, 0) == 0;
    }
    SlotRun run;
    run.series = sp ? sp->series : nullptr;
    for (int i = 0; i < count; i++) {
        SpotpriceSlot& slot = slots[i];
        // Clears just the selected and valid flags; other bits the caller keeps in flags survive a
        // refill.
        slot.flags = (uint8_t)(slot.flags & ~(SPOTPRICE_SLOT_SELECTED | SPOTPRICE_SLOT_VALID));
        slot.value = 0;
        if (!ready) {
            slot.time = DateTimeMS{};
            continue;
        }
        // Each time is derived from the start hour, so with quarter-hour slots index 5 lies 75
        // minutes after it.
        DateTimeMS_SetEpoch(&slot.time, t.epoch + (uint64_t)i * SPOTPRICE_INTERVAL_MS);
        float v = 0;
        if (RunPrice(&run, slot.time.epoch, &v)) {
            slot.value = v;
            slot.flags |= SPOTPRICE_SLOT_VALID;
        }
    }
    return ready && sp && sp->series ? 0 : -1;
}

static int spotprice_compare(const void* a, const void* b) {
    const SpotpriceSlot* x = (const SpotpriceSlot*)a;
    const SpotpriceSlot* y = (const SpotpriceSlot*)b;
    int order = _sortCtx.descending ? -1 : 1;
    if (_sortCtx.byTime) {
        if (x->time.epoch == y->time.epoch) return 0;
        return (x->time.epoch < y->time.epoch ? -1 : 1) * order;
    }
    bool xv = x->flags & SPOTPRICE_SLOT_VALID, yv = y->flags & SPOTPRICE_SLOT_VALID;
    // When sorting by price an unpriced slot holds value 0 and would otherwise mix with real
    // prices. Sorting by time, above, ignores the flag.
    if (!xv || !yv) return xv == yv ? 0 : xv ? -1 : 1; // unpriced slots last in either order
    if (x->value == y->value) return 0;
    return (x->value < y->value ? -1 : 1) * order;
}

void SpotpriceServer_Sortvalues(SpotpriceSlot* slots, int count, int byTime, int descending) {
    if (!slots || count <= 1) return;
    _sortCtx.byTime = byTime;
    _sortCtx.descending = descending;
    // qsort does not promise to keep the order of equal elements, so slots with the same price may
    // come out in any time order.
    qsort(slots, (size_t)count, sizeof *slots, spotprice_compare);
}

int SpotpriceServer_GetSpanStats(Spotprice* sp, const DateTimeMS* from, const DateTimeMS* to,
                                 SpotpriceSpanStats* stats) {
    if (!stats) return -1;
    if (!TimeZoneReady()) {
        // Without a sp the scan walks no slots and just fills stats with its empty-span figures,
        // so the caller does not read uninitialised values after the -1.
        ScanSpan(nullptr, 0, 0, stats);
        return -1;
    }
    DateTimeMS start;
    if (from) {
        start = *from;
    } else {
        start = DateTimeMS_Now(nullptr);
        DateTimeMS_Set(&start, -1, -1, -1, -1, 0, 0, 0);
    }
    DateTimeMS end;
    if (to) {
        end = *to;
    } else {
        end = start;
        DateTimeMS_Set(&end, -1, -1, -1, -1, 0, 0, 0);
    }
    return ScanSpan(sp, start.epoch, end.epoch, stats) > 0 && sp && sp->series ? 0 : -1;
}

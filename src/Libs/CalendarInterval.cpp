// CalendarInterval: parsing, alignment and the next boundary of the periods of
// the data services' definitions. Stateless; the calendar kinds work in the
// process's local time zone through localtime_r and mktime, so a day across a
// daylight-saving change is 23 or 25 hours long and boundaries always fall on
// local midnight. Fixed periods that divide a day take the zone's offset
// minutes (tm_gmtoff) into their grid.
#include "Libs/CalendarInterval.h"

#include "Libs/jansson.h"
#include "core/NLog.h"

#include <cstring>
#include <ctime>

static const char LOG_TAG[] = "CalendarInterval";

const char* CalendarInterval_TypeName(int type) {
    return type >= 0 && type < CalendarInterval_COUNT ? CalendarInterval_Type_PRI[type] : "unknown";
}

int CalendarInterval_Parse(const json_t* value, int* type, uint64_t* periodMS) {
    if (!type || !periodMS) return -1;
    *type = CalendarInterval_FIXED;
    *periodMS = 0;
    if (!value) return 0;
    if (jansson_is_integer(value)) {
        json_int_t period = jansson_integer_value(value);
        // A negative period would put every "next" boundary before the time.
        if (period < 0)
            return LOG_FAIL_AT(NLOG_DBG, -4, "CalendarInterval_Parse: Interval must not be negative");
        *periodMS = (uint64_t)period;
        return 0;
    }
    if (jansson_is_string(value)) {
        const char* text = jansson_string_value(value);
        if (!text) return -2;
        for (int t = CalendarInterval_DAILY; t < CalendarInterval_COUNT; t++) {
            if (strcmp(text, CalendarInterval_Type_PRI[t]) == 0) {
                *type = t;
                return 0;
            }
        }
        return LOG_FAIL(-3, "CalendarInterval_Parse: Unknown interval string '%s'", text);
    }
    return LOG_FAIL_AT(NLOG_DBG, -4, "CalendarInterval_Parse: Interval must be integer or string");
}

// Local midnight of t's day moved by the calendar step, back to epoch ms.
enum class Step { Day, Week, Month, Year };

static uint64_t LocalMidnight(uint64_t timeMS, Step step, bool next) {
    time_t seconds = (time_t)(timeMS / 1000u);
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) return timeMS;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    switch (step) {
    case Step::Day:
        if (next) tm.tm_mday += 1;
        break;
    case Step::Week:
        tm.tm_mday -= (tm.tm_wday + 6) % 7; // back to Monday
        if (next) tm.tm_mday += 7;
        break;
    case Step::Month:
        tm.tm_mday = 1;
        if (next) tm.tm_mon += 1;
        break;
    case Step::Year:
        tm.tm_mday = 1;
        tm.tm_mon = 0;
        if (next) tm.tm_year += 1;
        break;
    }
    time_t result = mktime(&tm);
    return result < 0 ? 0 : (uint64_t)result * 1000u;
}

static bool CalendarStep(int type, Step* step) {
    switch (type) {
    case CalendarInterval_DAILY:
        *step = Step::Day;
        return true;
    case CalendarInterval_WEEKLY:
        *step = Step::Week;
        return true;
    case CalendarInterval_MONTHLY:
        *step = Step::Month;
        return true;
    case CalendarInterval_YEARLY:
        *step = Step::Year;
        return true;
    default:
        return false;
    }
}

constexpr uint64_t kDayMS = 86400000;

// Local UTC offset in seconds (eastwards) at the time; false when unknown.
static bool OffsetAt(time_t seconds, long* offset, bool* summer) {
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) return false;
    *offset = tm.tm_gmtoff;
    if (summer) *summer = tm.tm_isdst > 0;
    return true;
}

// Noon UTC of mid-January and mid-July of the time's year: both sides of any
// daylight-saving change, whichever hemisphere.
static int Probes(time_t seconds, time_t out[2]) {
    struct tm utc;
    if (!gmtime_r(&seconds, &utc)) return 0;
    int n = 0;
    for (int month : {0, 6}) {
        struct tm probe = {};
        probe.tm_year = utc.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        time_t at = timegm(&probe);
        if (at >= 0) out[n++] = at;
    }
    return n;
}

// The zone's standard-time offset in the time's year, so that the grid of a
// fixed period stays put across summer time; the offset at the time where
// no standard time is found.
static long StandardOffset(uint64_t timeMS) {
    time_t seconds = (time_t)(timeMS / 1000u);
    long offset = 0;
    bool summer = false;
    if (!OffsetAt(seconds, &offset, &summer) || !summer) return offset;
    time_t probes[2];
    int n = Probes(seconds, probes);
    for (int i = 0; i < n; i++) {
        long other = 0;
        bool otherSummer = true;
        if (OffsetAt(probes[i], &other, &otherSummer) && !otherSummer) return other;
    }
    return offset;
}

static bool WholeHours(long offsetSeconds) {
    return offsetSeconds % 3600 == 0;
}

uint64_t CalendarInterval_AlignStart(int type, uint64_t periodMS, uint64_t timeMS) {
    Step step;
    if (CalendarStep(type, &step)) return LocalMidnight(timeMS, step, false);
    if (type != CalendarInterval_FIXED || periodMS == 0) return timeMS;
    uint64_t into = timeMS % periodMS;
    if (kDayMS % periodMS == 0) {
        long offset = StandardOffset(timeMS);
        if (!WholeHours(offset)) {
            // Counted from the local (standard-time) day's start: b + offset is
            // a multiple of the period.
            int64_t p = (int64_t)periodMS;
            int64_t shift = ((int64_t)offset * 1000 % p + p) % p;
            into = (into + (uint64_t)shift) % periodMS;
        }
    }
    return into <= timeMS ? timeMS - into : 0;
}

static uint64_t Gcd(uint64_t a, uint64_t b) {
    while (b) {
        uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint64_t CalendarInterval_EpochGrid(uint64_t periodMS, uint64_t timeMS) {
    if (periodMS == 0 || kDayMS % periodMS != 0) return periodMS;
    time_t seconds = (time_t)(timeMS / 1000u);
    time_t at[3];
    int n = Probes(seconds, at);
    at[n++] = seconds;
    uint64_t grid = periodMS;
    for (int i = 0; i < n; i++) {
        long offset = 0;
        if (OffsetAt(at[i], &offset, nullptr) && !WholeHours(offset))
            grid = Gcd(grid, (uint64_t)(offset < 0 ? -offset : offset) * 1000u);
    }
    return grid;
}

uint64_t CalendarInterval_NextBoundary(int type, uint64_t periodMS, uint64_t timeMS) {
    Step step;
    if (CalendarStep(type, &step)) return LocalMidnight(timeMS, step, true);
    return timeMS + periodMS;
}

// DateTimeMS: the date-time value of the data services (spot price, weather,
// metric, report and notification definitions, the board clock sync). Values
// are the callers'; the only shared state read is the core's flag that the
// time zone has been applied. localtime_r/gmtime_r keep each call to its own
// storage.
#include "Libs/DateTimeMS.h"

#include "Libs/time_text.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/portability.h"

#include <climits>
#include <cstdio>
#include <cstring>

static const char LOG_TAG[] = "DateTimeMS";

static void ClearValue(DateTimeMS* value) {
    *value = DateTimeMS{};
}

// Fills a view's text, date and time from its broken-down time; the text gets
// `suffix` (".mmm" or nothing). Returns the length of the "%Y-%m-%d %H:%M:%S" part.
static size_t FillView(DateTimeMS_View* view, const struct tm& tm, const char* suffix) {
    view->tm = tm;
    size_t n = my_strftime(view->text, sizeof view->text, "%Y-%m-%d %H:%M:%S", &tm);
    snprintf(view->date, sizeof view->date, "%.10s", view->text);
    snprintf(view->time, sizeof view->time, "%.8s", n > 11 ? view->text + 11 : "");
    snprintf(view->text + n, sizeof view->text - n, "%s", suffix);
    return n;
}

int DateTimeMS_SetEpoch(DateTimeMS* value, uint64_t epochMS) {
    if (!value) return -1;
    if (!g_OrmuCore.timezoneSet) {
        LOG_DBG("DateTimeMS_SetEpoch: Timezone not set yet");
        return -1;
    }
    time_t seconds = (time_t)(epochMS / 1000u);
    struct tm local, utc;
    if (!localtime_r(&seconds, &local) || !gmtime_r(&seconds, &utc)) return -1;
    ClearValue(value);
    value->epoch = epochMS;
    char ms[8];
    snprintf(ms, sizeof ms, ".%03u", (unsigned)(epochMS % 1000u));
    FillView(&value->local, local, ms);
    FillView(&value->utc, utc, ms);
    return 0;
}

int DateTimeMS_AddSeconds(DateTimeMS* value, uint64_t count) {
    return value ? DateTimeMS_SetEpoch(value, value->epoch + count * 1000u) : -1;
}
int DateTimeMS_AddMinutes(DateTimeMS* value, uint64_t count) {
    return value ? DateTimeMS_SetEpoch(value, value->epoch + count * 60000u) : -1;
}
int DateTimeMS_AddHours(DateTimeMS* value, uint64_t count) {
    return value ? DateTimeMS_SetEpoch(value, value->epoch + count * 3600000u) : -1;
}

// The value for `seconds` since the epoch, clamped at 0 like SetTM's.
static int SetSeconds(DateTimeMS* value, int64_t seconds) {
    if (seconds < 1) {
        LOG_WRN("SetTM: Non-positive epoch (%lu), clamping to 0", (unsigned long)seconds);
        seconds = 0;
    }
    int rc = DateTimeMS_SetEpoch(value, (uint64_t)seconds * 1000u);
    if (rc != 0) {
        LOG_ERR("DateTimeMS_SetTM: DateTimeMS_SetEpoch failed: %d", rc);
        return -1;
    }
    return 0;
}

static void PutFields(struct tm* tm, int second, int minute, int hour, int day, int month, int year) {
    tm->tm_sec = second;
    tm->tm_min = minute;
    tm->tm_hour = hour;
    tm->tm_mday = day;
    tm->tm_mon = month;
    tm->tm_year = year;
}

int DateTimeMS_SetTM(DateTimeMS* value, int second, int minute, int hour, int day, int month, int year,
                     int utc) {
    if (!value) return -1;
    struct tm tm = utc ? value->utc.tm : value->local.tm;
    PutFields(&tm, second, minute, hour, day, month, year);
    if (!utc) tm.tm_isdst = -1;
    return SetSeconds(value, utc ? my_timegm(&tm) : (int64_t)mktime(&tm));
}

int DateTimeMS_Set(DateTimeMS* value, int year, int month, int day, int hour, int minute, int second,
                   int utc) {
    if (!value) return -1;
    const struct tm& tm = utc ? value->utc.tm : value->local.tm;
    second = second >= 0 ? second : tm.tm_sec;
    minute = minute >= 0 ? minute : tm.tm_min;
    hour = hour >= 0 ? hour : tm.tm_hour;
    day = day >= 0 ? day : tm.tm_mday;
    month = month >= 0 ? month - 1 : tm.tm_mon;
    year = year >= 0 ? year - 1900 : tm.tm_year;
    if (!utc) {
        // The local fields read in the value's own UTC offset, where they
        // exist in it: the start of 02:40 in the repeated autumn hour is the
        // 02:00 of that same pass, not whichever of the two the C library
        // would pick. Elsewhere (the offset changes in between) the library's
        // reading of the fields stands.
        struct tm fields = {};
        PutFields(&fields, second, minute, hour, day, month, year);
        long offset = value->local.tm.tm_gmtoff;
        time_t candidate = (time_t)(my_timegm(&fields) - offset);
        struct tm check;
        if (localtime_r(&candidate, &check) && check.tm_gmtoff == offset) return SetSeconds(value, candidate);
    }
    return DateTimeMS_SetTM(value, second, minute, hour, day, month, year, utc);
}

int DateTimeMS_New(DateTimeMS* value, int year, int month, int day, int hour, int minute, int second,
                   int utc) {
    if (!value) return -1;
    ClearValue(value);
    return DateTimeMS_Set(value, year, month, day, hour, minute, second, utc);
}

// Local calendar step on one field. Goes straight to SetTM: a step that
// lands on a day or month number below 0 is still a step (DateTimeMS_Set
// would take a negative field as "keep").
static int AddLocal(DateTimeMS* value, int days, int months) {
    if (!value) return -1;
    const struct tm& tm = value->local.tm;
    int64_t day = (int64_t)tm.tm_mday + days, month = (int64_t)tm.tm_mon + months;
    if (day < INT_MIN || day > INT_MAX || month < INT_MIN || month > INT_MAX) return -1;
    return DateTimeMS_SetTM(value, tm.tm_sec, tm.tm_min, tm.tm_hour, (int)day, (int)month, tm.tm_year, 0);
}

int DateTimeMS_AddDays(DateTimeMS* value, int days) {
    return AddLocal(value, days, 0);
}
int DateTimeMS_AddMonths(DateTimeMS* value, int months) {
    return AddLocal(value, 0, months);
}

void DateTimeMS_Clear(DateTimeMS* value) {
    if (!value) return;
    ClearValue(value);
    DateTimeMS_SetEpoch(value, 0);
}

int DateTimeMS_Parse(DateTimeMS* value, const char* text, int utc) {
    if (!value) return -1;
    ClearValue(value);
    if (!text) return -1;
    DateTimeMS_View* view = utc ? &value->utc : &value->local;
    DateTimeMS_View* other = utc ? &value->local : &value->utc;
    unsigned Y = 1970, M = 1, D = 1, h = 0, m = 0, s = 0;
    size_t length = strlen(text);
    switch (length) {
    case 19:
        if (sscanf(text, "%u-%u-%u %u:%u:%u", &Y, &M, &D, &h, &m, &s) != 6) return -2;
        snprintf(view->date, sizeof view->date, "%.10s", text);
        snprintf(view->time, sizeof view->time, "%.8s", text + 11);
        break;
    case 16:
        if (sscanf(text, "%u-%u-%u %u:%u", &Y, &M, &D, &h, &m) != 5) return -2;
        snprintf(view->date, sizeof view->date, "%.10s", text);
        snprintf(view->time, sizeof view->time, "%.5s", text + 11);
        break;
    case 10:
        if (sscanf(text, "%u-%u-%u", &Y, &M, &D) != 3) return -3;
        snprintf(view->date, sizeof view->date, "%s", text);
        snprintf(view->time, sizeof view->time, "00:00:00");
        break;
    case 8:
        if (sscanf(text, "%u:%u:%u", &h, &m, &s) != 3) return -4;
        snprintf(view->date, sizeof view->date, "1970-01-01");
        snprintf(view->time, sizeof view->time, "%s", text);
        break;
    default:
        return -1;
    }
    snprintf(view->text, sizeof view->text, "%s %s", view->date, view->time);
    struct tm& tm = view->tm;
    tm.tm_year = (int)((int64_t)Y - 1900);
    tm.tm_mon = (int)((int64_t)M - 1);
    tm.tm_mday = (int)D;
    tm.tm_hour = (int)h;
    tm.tm_min = (int)m;
    tm.tm_sec = (int)s;
    tm.tm_isdst = -1;
    time_t seconds = utc ? timegm(&tm) : mktime(&tm);
    value->epoch = (uint64_t)((int64_t)seconds * 1000);
    struct tm derived;
    if (!(utc ? localtime_r(&seconds, &derived) : gmtime_r(&seconds, &derived))) return utc ? -6 : -5;
    if (FillView(other, derived, "") != 19) return utc ? -6 : -5;
    return 0;
}

int DateTimeMS_ParseCustom(DateTimeMS* value, const char* text, int utc, const char* format) {
    if (!value || !text || !format) return -1;
    struct tm tm = {};
    tm.tm_sec = tm.tm_min = tm.tm_hour = tm.tm_mday = tm.tm_mon = tm.tm_year = -1;
    if (!my_strptime(text, format, &tm)) return -1;
    // A format without seconds (the weather service's "%Y-%m-%dT%H:%M") means
    // second 0, not the second before the minute.
    if (tm.tm_sec < 0) tm.tm_sec = 0;
    if (tm.tm_min < 0) tm.tm_min = 0;
    if (tm.tm_hour < 0) tm.tm_hour = 0;
    if (tm.tm_mday < 0) tm.tm_mday = 1;
    if (tm.tm_mon < 0) tm.tm_mon = 0;
    ClearValue(value);
    int rc =
        DateTimeMS_SetTM(value, tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, utc);
    if (rc != 0) {
        LOG_ERR("DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: %d", rc);
        return -2;
    }
    return 0;
}

DateTimeMS DateTimeMS_Now(DateTimeMS* out) {
    DateTimeMS now;
    DateTimeMS_SetEpoch(&now, SystemTimeMS());
    if (out) *out = now;
    return now;
}

uint64_t DateTimeMS_Diff(const DateTimeMS* a, const DateTimeMS* b) {
    return b->epoch - a->epoch;
}

int DateTimeMS_FormatLocalDate(uint64_t epochMS, char* buffer, size_t size) {
    if (!buffer || size <= 10) return -1;
    buffer[0] = 0;
    DateTimeMS v;
    if (DateTimeMS_SetEpoch(&v, epochMS) != 0) return -1;
    snprintf(buffer, size, "%s", v.local.date);
    return 0;
}

int DateTimeMS_FormatLocalDateTime(uint64_t epochMS, char* buffer, size_t size) {
    if (!buffer || size < 20) return -1;
    buffer[0] = 0;
    DateTimeMS v;
    if (DateTimeMS_SetEpoch(&v, epochMS) != 0) return -1;
    snprintf(buffer, size, "%s %s", v.local.date, v.local.time);
    return 0;
}

int DateTimeMS_FormatLocalDateOrDateTime(uint64_t epochMS, char* buffer, size_t size) {
    if (!buffer || size <= 19) return -1;
    buffer[0] = 0;
    DateTimeMS v;
    if (DateTimeMS_SetEpoch(&v, epochMS) != 0) return -1;
    if (strcmp(v.local.time, "00:00:00") == 0)
        snprintf(buffer, size, "%s", v.local.date);
    else
        snprintf(buffer, size, "%s %s", v.local.date, v.local.time);
    return 0;
}

int DateTimeMS_ParseLocalToEpoch(const char* text, uint64_t* epochMS) {
    if (!text || !epochMS) return -1;
    DateTimeMS v;
    int rc = DateTimeMS_Parse(&v, text, 0);
    if (rc != 0) return rc;
    *epochMS = v.epoch;
    return 0;
}

// DateTime: the schedules' date-time value. Local views follow the process
// time zone through localtime_r/mktime (glibc reads TZ); texts are formatted
// without the process locale. Stateless.
#include "logics/DateTime.h"

#include "Libs/time_text.h"

#include <cstdio>
#include <cstring>

void DateTime_Clear(DateTime* value) {
    *value = DateTime{};
}

// Text, date and time of a view from its breakdown: the text's length.
static size_t FillView(DateTime_View* view, const struct tm& tm) {
    view->tm = tm;
    char text[64];
    size_t n = my_strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    if (n != (size_t)DATETIME_TEXT_LENGTH) return n;
    memcpy(view->text, text, DATETIME_TEXT_LENGTH + 1);
    memcpy(view->date, text, 10);
    view->date[10] = 0;
    memcpy(view->time, text + 11, 8);
    view->time[8] = 0;
    return n;
}

bool DateTime_LocalTM(int64_t epoch, struct tm* out) {
    time_t seconds = (time_t)epoch;
    return localtime_r(&seconds, out) != nullptr;
}

bool DateTime_LocalEpoch(struct tm* tm, int64_t* out) {
    tm->tm_isdst = -1;
    tm->tm_wday = -1; // mktime leaves it untouched only when it fails
    time_t seconds = mktime(tm);
    if (tm->tm_wday == -1) return false;
    *out = (int64_t)seconds;
    return true;
}

bool DateTime_AtTimeOfDay(int64_t day, int hour, int minute, int second, int64_t* out) {
    struct tm tm;
    if (!DateTime_LocalTM(day, &tm)) return false;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return DateTime_LocalEpoch(&tm, out);
}

bool DateTime_AddLocalDays(int64_t epoch, int n, int64_t* out) {
    struct tm tm;
    if (!DateTime_LocalTM(epoch, &tm)) return false;
    tm.tm_mday += n;
    return DateTime_LocalEpoch(&tm, out);
}

int DateTime_SetEpoch(DateTime* value, int64_t epoch) {
    DateTime_Clear(value);
    value->epoch = epoch;
    time_t seconds = (time_t)epoch;
    struct tm local, utc;
    if (!localtime_r(&seconds, &local) || !gmtime_r(&seconds, &utc)) return -3;
    size_t a = FillView(&value->local, local);
    size_t b = FillView(&value->utc, utc);
    return a == (size_t)DATETIME_TEXT_LENGTH && b == (size_t)DATETIME_TEXT_LENGTH ? 0 : -3;
}

// Fields above this are refused: they would overflow the breakdown's ints.
static constexpr unsigned FIELD_MAX = 9999;

int DateTime_Parse(DateTime* value, const char* text) {
    DateTime_Clear(value);
    if (!text) return -1;
    size_t length = strlen(text);
    unsigned f[6] = {1970, 1, 1, 0, 0, 0};
    DateTime_View& local = value->local;
    switch (length) {
    case 19:
        if (sscanf(text, "%u-%u-%u %u:%u:%u", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) return -2;
        snprintf(local.date, sizeof local.date, "%.10s", text);
        snprintf(local.time, sizeof local.time, "%.8s", text + 11);
        break;
    case 16:
        if (sscanf(text, "%u-%u-%u %u:%u", &f[0], &f[1], &f[2], &f[3], &f[4]) != 5) return -2;
        snprintf(local.date, sizeof local.date, "%.10s", text);
        snprintf(local.time, sizeof local.time, "%.5s:00", text + 11);
        break;
    case 10:
        if (sscanf(text, "%u-%u-%u", &f[0], &f[1], &f[2]) != 3) return -3;
        snprintf(local.date, sizeof local.date, "%s", text);
        snprintf(local.time, sizeof local.time, "00:00:00");
        break;
    case 8:
        if (sscanf(text, "%u:%u:%u", &f[3], &f[4], &f[5]) != 3) return -4;
        snprintf(local.date, sizeof local.date, "1970-01-01");
        snprintf(local.time, sizeof local.time, "%s", text);
        break;
    default:
        return -1;
    }
    for (unsigned field : f)
        if (field > FIELD_MAX) return length == 10 ? -3 : length == 8 ? -4 : -2;
    snprintf(local.text, sizeof local.text, "%s %s", local.date, local.time);

    struct tm tm = {};
    tm.tm_year = (int)f[0] - 1900;
    tm.tm_mon = (int)f[1] - 1;
    tm.tm_mday = (int)f[2];
    tm.tm_hour = (int)f[3];
    tm.tm_min = (int)f[4];
    tm.tm_sec = (int)f[5];
    int64_t epoch = 0;
    if (!DateTime_LocalEpoch(&tm, &epoch)) return -5;
    local.tm = tm;
    value->epoch = epoch;
    time_t seconds = (time_t)epoch;
    struct tm utc;
    if (!gmtime_r(&seconds, &utc)) return -5;
    return FillView(&value->utc, utc) == (size_t)DATETIME_TEXT_LENGTH ? 0 : -5;
}

int DateTime_Set(DateTime* value, int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = value->local.tm;
    if (year >= 0) tm.tm_year = year - 1900;
    if (month >= 0) tm.tm_mon = month - 1;
    if (day >= 0) tm.tm_mday = day;
    if (hour >= 0) tm.tm_hour = hour;
    if (minute >= 0) tm.tm_min = minute;
    if (second >= 0) tm.tm_sec = second;
    int64_t epoch = 0;
    if (!DateTime_LocalEpoch(&tm, &epoch)) return -1;
    return DateTime_SetEpoch(value, epoch);
}

int DateTime_New(DateTime* value, int year, int month, int day, int hour, int minute, int second) {
    DateTime_Clear(value);
    return DateTime_Set(value, year, month, day, hour, minute, second);
}

int DateTime_AddDays(DateTime* value, int n) {
    struct tm tm = value->local.tm;
    tm.tm_mday += n;
    int64_t epoch = 0;
    if (!DateTime_LocalEpoch(&tm, &epoch)) return -1;
    return DateTime_SetEpoch(value, epoch);
}

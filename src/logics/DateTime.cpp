// DateTime: the schedules' date-time value. Local views follow the process
// time zone through localtime_r/mktime (glibc reads TZ); texts are formatted
// without the process locale. Stateless.
#include "logics/DateTime.h"

#include <cctype>
#include <cstring>

void DateTime_Clear(DateTime* value) {
    *value = DateTime{};
}

static void Digits(char* out, unsigned value, int count) {
    for (int i = count - 1; i >= 0; i--, value /= 10)
        out[i] = (char)('0' + value % 10);
}

// Text, date and time of a view from its breakdown ("%Y-%m-%d %H:%M:%S",
// formatted by hand: this runs for every date of every item read): true, or
// false when the year has no four-digit form (the texts stay empty).
static bool FillView(DateTime_View* view, const struct tm& tm) {
    view->tm = tm;
    long year = (long)tm.tm_year + 1900;
    if (year < 0 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
        tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
        return false;
    char* t = view->text;
    Digits(t, (unsigned)year, 4);
    t[4] = '-';
    Digits(t + 5, (unsigned)tm.tm_mon + 1, 2);
    t[7] = '-';
    Digits(t + 8, (unsigned)tm.tm_mday, 2);
    t[10] = ' ';
    Digits(t + 11, (unsigned)tm.tm_hour, 2);
    t[13] = ':';
    Digits(t + 14, (unsigned)tm.tm_min, 2);
    t[16] = ':';
    Digits(t + 17, (unsigned)tm.tm_sec, 2);
    t[19] = 0;
    memcpy(view->date, t, 10);
    view->date[10] = 0;
    memcpy(view->time, t + 11, 8);
    view->time[8] = 0;
    return true;
}

// The UTC breakdown of an epoch by the proleptic Gregorian calendar (what
// gmtime_r gives, without its lock): true, or false for years far outside
// what a breakdown holds.
static bool UtcTM(int64_t epoch, struct tm* out) {
    if (epoch < -(int64_t)1e15 || epoch > (int64_t)1e15) return false;
    int64_t days = epoch / 86400, seconds = epoch % 86400;
    if (seconds < 0) {
        seconds += 86400;
        days--;
    }
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    *out = {};
    out->tm_sec = (int)(seconds % 60);
    out->tm_min = (int)(seconds / 60 % 60);
    out->tm_hour = (int)(seconds / 3600);
    out->tm_mday = (int)day;
    out->tm_mon = (int)month - 1;
    out->tm_year = (int)(year - 1900);
    out->tm_wday = (int)(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    out->tm_yday = before[month - 1] + (int)day - 1 + (leap && month > 2 ? 1 : 0);
    out->tm_zone = "GMT";
    return true;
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
    if (!localtime_r(&seconds, &local) || !UtcTM(epoch, &utc)) return -3;
    bool a = FillView(&value->local, local);
    bool b = FillView(&value->utc, utc);
    return a && b ? 0 : -3;
}

// Fields above this are refused: they would overflow the breakdown's ints.
static constexpr unsigned FIELD_MAX = 9999;

// The fields of `format` ("%u" and literal characters; a blank matches any
// run of white space, as in scanf) read from the text into f: the number of
// fields read before the first mismatch. A field is what "%u" takes: white
// space, an optional sign, digits; a negative or over-long one reads as
// FIELD_MAX + 1 (refused by the caller, as scanf's wrapped value would be).
static int ScanFields(const char* text, const char* format, unsigned* f) {
    int n = 0;
    const char* c = text;
    for (const char* p = format; *p; p++) {
        if (*p == ' ') {
            while (isspace((unsigned char)*c))
                c++;
            continue;
        }
        if (p[0] != '%' || p[1] != 'u') {
            if (*c != *p) return n;
            c++;
            continue;
        }
        p++;
        while (isspace((unsigned char)*c))
            c++;
        bool negative = false;
        if (*c == '+' || *c == '-') negative = *c++ == '-';
        if (!isdigit((unsigned char)*c)) return n;
        unsigned long value = 0;
        for (; isdigit((unsigned char)*c); c++)
            if (value <= FIELD_MAX) value = value * 10 + (unsigned)(*c - '0');
        if (value > FIELD_MAX || (negative && value != 0)) value = FIELD_MAX + 1;
        f[n++] = (unsigned)value;
    }
    return n;
}

int DateTime_Parse(DateTime* value, const char* text) {
    DateTime_Clear(value);
    if (!text) return -1;
    size_t length = strlen(text);
    unsigned f[6] = {1970, 1, 1, 0, 0, 0};
    DateTime_View& local = value->local;
    switch (length) {
    case 19:
        if (ScanFields(text, "%u-%u-%u %u:%u:%u", f) != 6) return -2;
        memcpy(local.date, text, 10);
        memcpy(local.time, text + 11, 8);
        break;
    case 16:
        if (ScanFields(text, "%u-%u-%u %u:%u", f) != 5) return -2;
        memcpy(local.date, text, 10);
        memcpy(local.time, text + 11, 5);
        memcpy(local.time + 5, ":00", 3);
        break;
    case 10:
        if (ScanFields(text, "%u-%u-%u", f) != 3) return -3;
        memcpy(local.date, text, 10);
        memcpy(local.time, "00:00:00", 8);
        break;
    case 8:
        if (ScanFields(text, "%u:%u:%u", f + 3) != 3) return -4;
        memcpy(local.date, "1970-01-01", 10);
        memcpy(local.time, text, 8);
        break;
    default:
        return -1;
    }
    for (unsigned field : f)
        if (field > FIELD_MAX) return length == 10 ? -3 : length == 8 ? -4 : -2;
    memcpy(local.text, local.date, 10);
    local.text[10] = ' ';
    memcpy(local.text + 11, local.time, 8);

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
    struct tm utc;
    if (!UtcTM(epoch, &utc)) return -5;
    return FillView(&value->utc, utc) ? 0 : -5;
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

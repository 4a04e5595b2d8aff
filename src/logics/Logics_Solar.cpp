// Solar: the day of t, its sunset and sunrise from the sun routines, moved
// on by a day once passed, and night or day from isNightPeriod.
#include "logics/Logics_Solar.h"

#include "logics/Clock.h"
#include "logics/Logics_WallTime.h"
#include "logics/sun.h"

#include "core/portability.h"

#include <cmath>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "SystemTime", offsetof(Logics_Solar, systemTime)},
    {LOGIC_KIND_DEC, "TodaysSunset", offsetof(Logics_Solar, todaysSunset)},
    {LOGIC_KIND_DEC, "NextSunset", offsetof(Logics_Solar, nextSunset)},
    {LOGIC_KIND_DEC, "TimeToNextSunset", offsetof(Logics_Solar, timeToNextSunset)},
    {LOGIC_KIND_DEC, "TodaysSunrise", offsetof(Logics_Solar, todaysSunrise)},
    {LOGIC_KIND_DEC, "NextSunrise", offsetof(Logics_Solar, nextSunrise)},
    {LOGIC_KIND_DEC, "TimeToNextSunrise", offsetof(Logics_Solar, timeToNextSunrise)},
    {LOGIC_KIND_BOOL, "IsNight", offsetof(Logics_Solar, isNight)},
    {LOGIC_KIND_BOOL, "IsDay", offsetof(Logics_Solar, isDay)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_Solar, timeIn)},
    {LOGIC_KIND_DEC, "Latitude", offsetof(Logics_Solar, latitudeIn)},
    {LOGIC_KIND_DEC, "Longitude", offsetof(Logics_Solar, longitudeIn)},
    {LOGIC_KIND_DEC, "IsNightOffset", offsetof(Logics_Solar, nightOffsetIn)},
    {LOGIC_KIND_DEC, "IsDayOffset", offsetof(Logics_Solar, dayOffsetIn)},
};

constexpr double kDay = 86400.0;
// Offsets beyond a year mean nothing for a day's night and day.
constexpr double kMaxOffset = 366.0 * kDay;

// A value taken only when finite and within [-limit, limit]; else the old one stays.
static void Take(double* field, double value, double limit) {
    if (std::isfinite(value) && std::fabs(value) <= limit) *field = value;
}

static void TakeConstant(LogicBlock* block, const char* name, double* field, double limit) {
    double value = 0;
    if (LogicBlock_GetConstant_WLDEC(block, name, &value)) Take(field, value, limit);
}

int Logics_Solar_Initialize(LogicBlock* block, void** instance) {
    Logics_Solar* s = LogicBlock_NewInstance<Logics_Solar>(block, Logics_Solar_GetOutputPtr, Logics_Solar_GetInputPtr,
                                                           Logics_Solar_Work, Logics_Solar_Dispose);
    if (!s) return -1;
    TakeConstant(block, "Latitude", &s->latitude, 90.0);
    TakeConstant(block, "Longitude", &s->longitude, 180.0);
    TakeConstant(block, "IsNightOffset", &s->nightOffset, kMaxOffset);
    TakeConstant(block, "IsDayOffset", &s->dayOffset, kMaxOffset);
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_Solar_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Solar_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

struct SolarDay {
    double start = 0; // UTC midnight
    long year = 1970;
    int month = 1, day = 1;
};

static void SetDay(SolarDay* d, double start) {
    d->start = start;
    Clock_PrintDate(&d->year, &d->month, &d->day, nullptr, nullptr, nullptr, start);
}

// The event (rise 1 sunrise, 0 sunset) of the UTC day d: true and its instant.
static bool EventOf(const SolarDay& d, int rise, double lat, double lon, double* at) {
    int h = 0, m = 0, sec = 0;
    if (sunTime(d.year, d.month, d.day, rise, &h, &m, lat, lon, &sec) != 0) return false;
    *at = d.start + h * 3600.0 + m * 60.0 + sec;
    return true;
}

// The first event at or after sys among the UTC day that starts at `from`
// and the two after it. A UTC day's events are not always in the order of
// the local day (east of about 90 degrees the sunrise of a UTC day comes
// after its sunset; in the Americas a summer evening's sunset falls on the
// next UTC day), so the day after the one whose event has passed is no
// proof of the next one. False when none of those days has one.
static bool NextEvent(int rise, double lat, double lon, double from, double sys, double* next) {
    bool found = false;
    for (int offset = 0; offset <= 2 && !found; offset++) {
        SolarDay d;
        SetDay(&d, from + offset * kDay);
        double at = 0;
        if (EventOf(d, rise, lat, lon, &at) && at >= sys) {
            *next = at;
            found = true;
        }
    }
    return found;
}

// One event of the day d ("today's"; once it has passed, d moves on a day,
// so after today's sunset the sunrise step reads the next day's) and the
// next one at or after sys from the day of t (day0) on. -1 in all three when the day has none; when none of the days around
// sys has one after it, the previous next is kept.
static void Event(SolarDay* d, int rise, double lat, double lon, double day0, double sys, double* today,
                  double* next, double* timeToNext) {
    if (!EventOf(*d, rise, lat, lon, today)) {
        *today = *next = *timeToNext = -1;
        return;
    }
    if (sys > *today) SetDay(d, d->start + kDay);
    double at = 0;
    if (NextEvent(rise, lat, lon, day0, sys, &at)) {
        *next = at;
        *timeToNext = at - sys;
    }
}

void Logics_Solar_Work(void* instance, int32_t, double) {
    Logics_Solar* s = (Logics_Solar*)instance;
    const double sys = (double)SystemTime();
    s->systemTime = sys;
    uint64_t ms = 0;
    const double t = s->timeIn && Logics_WallTime_InputMS(*s->timeIn, &ms) ? (double)(ms / 1000) : sys;
    if (s->latitudeIn) Take(&s->latitude, *s->latitudeIn, 90.0);
    if (s->longitudeIn) Take(&s->longitude, *s->longitudeIn, 180.0);
    if (s->nightOffsetIn) Take(&s->nightOffset, *s->nightOffsetIn, kMaxOffset);
    if (s->dayOffsetIn) Take(&s->dayOffset, *s->dayOffsetIn, kMaxOffset);

    s->isNight = isNightPeriod(t + s->nightOffset, s->latitude, s->longitude) > 0 ? 1 : 0;
    s->isDay = isNightPeriod(t + s->dayOffset, s->latitude, s->longitude) > 0 ? 0 : 1;

    SolarDay d;
    const double day0 = std::floor(t / kDay) * kDay;
    SetDay(&d, day0);
    Event(&d, 0, s->latitude, s->longitude, day0, sys, &s->todaysSunset, &s->nextSunset, &s->timeToNextSunset);
    // After today's sunset d is already the next day.
    Event(&d, 1, s->latitude, s->longitude, day0, sys, &s->todaysSunrise, &s->nextSunrise, &s->timeToNextSunrise);
}

void Logics_Solar_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Solar*)instance);
}

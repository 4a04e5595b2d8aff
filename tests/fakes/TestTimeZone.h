// Puts the process into a POSIX time zone and marks it applied in the core
// record for the lifetime of the object (glibc's tzset is the oracle of local
// time); restores the previous zone and flag afterwards.
#pragma once
#include "core/OrmuCore.h"

#include <cstdlib>
#include <ctime>
#include <string>

struct TestTimeZone {
    explicit TestTimeZone(const char* tz, bool applied = true) {
        const char* old = getenv("TZ");
        hadTZ = old != nullptr;
        if (old) oldTZ = old;
        oldFlag = g_OrmuCore.timezoneSet;
        setenv("TZ", tz, 1);
        tzset();
        g_OrmuCore.timezoneSet = applied ? 1 : 0;
    }
    ~TestTimeZone() {
        if (hadTZ)
            setenv("TZ", oldTZ.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        g_OrmuCore.timezoneSet = oldFlag;
    }
    bool hadTZ = false;
    std::string oldTZ;
    uint8_t oldFlag = 0;
};

// Epoch ms of a UTC text "YYYY-MM-DDTHH:MM:SSZ" (independent of the zone).
inline uint64_t TestTime_UtcMS(const char* text) {
    struct tm tm = {};
    if (!strptime(text, "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
    return (uint64_t)timegm(&tm) * 1000u;
}

// The UTC text of epoch ms, for readable failures.
inline std::string TestTime_UtcText(uint64_t ms) {
    time_t s = (time_t)(ms / 1000u);
    struct tm tm;
    gmtime_r(&s, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

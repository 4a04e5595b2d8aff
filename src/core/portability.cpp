// portability: the process's two clocks and the wall-clock setter. Module
// globals only; read from every task of the one thread.
#include "core/portability.h"

#include <sys/time.h>
#include <time.h>

// Reads the wall and monotonic clocks in milliseconds through a replaceable platform table, and
// sets the wall clock when it is far enough off. Each read stores its value in a global and
// latches a warning flag when time ran backwards; nothing here clears those flags. SystemTime and
// SetSystemTimeMS both read through SystemTimeMS, so they also move its last-value record.
uint64_t g_SystemTimeMS_LastTime = 0;
uint32_t g_SystemTime_LastTime = 0;
uint64_t g_SystemMonotonicMS_LastTime = 0;
uint8_t g_SystemTime_ReverseWarning = 0;
uint8_t g_SystemMonotonic_ReverseWarning = 0;
uint8_t g_SystemTimeMS_IsSet = 0;
uint8_t g_SystemTimeMS_Changed = 0;

Portability_Platform g_Portability_Platform = {nullptr, nullptr};

static uint64_t ReadClockMS(clockid_t id) {
    // Zeroed first, so a clock call that fails without filling it gives 0 instead of stack
    // garbage.
    timespec ts{};
    if (g_Portability_Platform.clock_gettime)
        g_Portability_Platform.clock_gettime(id, &ts);
    else
        clock_gettime(id, &ts);
    // Whole milliseconds, rounded down: 5 s and 250,900,000 ns give 5250.
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t SystemTimeMS(uint64_t* out) {
    uint64_t now = ReadClockMS(CLOCK_REALTIME);
    if (now < g_SystemTimeMS_LastTime) g_SystemTime_ReverseWarning = 1;
    g_SystemTimeMS_LastTime = now;
    if (out) *out = now;
    return now;
}

uint64_t SystemMonotonicMS(uint64_t* out) {
    uint64_t now = ReadClockMS(CLOCK_MONOTONIC);
    if (now < g_SystemMonotonicMS_LastTime) g_SystemMonotonic_ReverseWarning = 1;
    g_SystemMonotonicMS_LastTime = now;
    if (out) *out = now;
    return now;
}

uint32_t SystemTime() {
    uint32_t now = (uint32_t)(SystemTimeMS() / 1000u);
    if (now < g_SystemTime_LastTime) g_SystemTime_ReverseWarning = 1;
    g_SystemTime_LastTime = now;
    return now;
}

uint32_t SystemMonotonic() { return (uint32_t)(SystemMonotonicMS() / 1000u); }

// Subtracts the smaller from the larger, because an unsigned 3 - 5 would wrap to a huge number.
uint64_t abs_uint64(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

int SetSystemTimeMS(const uint64_t* timeMS) {
    if (!timeMS) return -1;
    uint64_t wanted = *timeMS;
    // A difference of 999 ms leaves the clock alone and returns 1; 1000 ms sets it.
    if (abs_uint64(wanted, SystemTimeMS()) >= 1000u) {
        timeval tv{};
        tv.tv_sec = (time_t)(wanted / 1000u);
        // The remainder goes from milliseconds to microseconds: 1234567 ms becomes 1234 s and
        // 567000 us.
        tv.tv_usec = (suseconds_t)((wanted % 1000u) * 1000u);
        int rc = g_Portability_Platform.settimeofday ? g_Portability_Platform.settimeofday(&tv)
                                                     : settimeofday(&tv, nullptr);
        if (rc != 0) return -1;
        g_SystemTimeMS_Changed = 1;
        if (wanted != 0) g_SystemTimeMS_IsSet = 1;
        return 0;
    }
    // A clock that was already close counts as set too, but g_SystemTimeMS_Changed stays as it
    // was. A wanted time of 0 never marks it set.
    if (wanted != 0) g_SystemTimeMS_IsSet = 1;
    return 1;
}

void g_OC_PlaceHolder_Function_VOID() {}
char g_OC_PlaceHolder_Function_CHAR() { return 0; }
int g_OC_PlaceHolder_Function_INT() { return 0; }

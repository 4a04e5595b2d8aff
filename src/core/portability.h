// portability: the two clocks of the process (monotonic for time-outs and
// pacing, wall clock for stored data), setting the wall clock from a trusted
// source, and the empty default callbacks for unused function slots.
#pragma once
#include <cstdint>
#include <ctime>
#include <sys/time.h>

extern uint64_t g_SystemTimeMS_LastTime;
extern uint32_t g_SystemTime_LastTime;
extern uint64_t g_SystemMonotonicMS_LastTime;
extern uint8_t g_SystemTime_ReverseWarning;
extern uint8_t g_SystemMonotonic_ReverseWarning;
extern uint8_t g_SystemTimeMS_IsSet;
extern uint8_t g_SystemTimeMS_Changed;

uint64_t SystemTimeMS(uint64_t* out = nullptr);
uint64_t SystemMonotonicMS(uint64_t* out = nullptr);
uint32_t SystemTime();
uint32_t SystemMonotonic();
int SetSystemTimeMS(const uint64_t* timeMS); // 0 set, 1 close enough (unchanged), -1 settimeofday refused
uint64_t abs_uint64(uint64_t a, uint64_t b);

void g_OC_PlaceHolder_Function_VOID();
char g_OC_PlaceHolder_Function_CHAR();
int g_OC_PlaceHolder_Function_INT();

// Test seam: the platform calls behind the clocks. A test may replace them;
// null entries fall back to the platform.
struct Portability_Platform {
    int (*clock_gettime)(clockid_t clockId, struct timespec* ts);
    int (*settimeofday)(const struct timeval* tv);
};
extern Portability_Platform g_Portability_Platform;

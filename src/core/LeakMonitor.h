// LeakMonitor: watches the leak tracker's stack table for call stacks whose
// outstanding blocks keep growing, grades them by how soon the heap would run
// out at their rate, and reports changes through one notification callback.
#pragma once
#include <cstdint>

#include "core/LeakTracker.h"

constexpr uint64_t LEAKMONITOR_INTERVAL_MS = 5000;     // one sample per interval
constexpr int LEAKMONITOR_STREAK_THRESHOLD = 4;        // leaking while the streak is above this
constexpr float LEAKMONITOR_RATE_KEEP = 0.7f;          // rate = keep x rate + (1 - keep) x sample
constexpr float LEAKMONITOR_RATE_DECAY = 0.5f;         // rate factor on a sample without growth
constexpr uint64_t LEAKMONITOR_FREE_HEAP = 8388608;    // the free-heap figure (a constant)
constexpr uint64_t LEAKMONITOR_RESERVE = 65536;        // kept out of the headroom
constexpr float LEAKMONITOR_SEVERITY_SCALE = 12000.0f; // severity = scale / seconds to exhaustion
constexpr uint64_t LEAKMONITOR_RENOTIFY_MS = 60000;    // least time between two notifications
constexpr int LEAKMONITOR_RENOTIFY_DELTA = 9;          // ... and a severity move of more than this
constexpr int LEAKMONITOR_OTA_SECONDS = 120;           // shown in the start-up line only

enum LeakMonitor_State : int {
    LEAKMONITOR_IDLE = 0,
    LEAKMONITOR_FLAGGED = 2,
};

// One per stack-table index; follows whatever stack occupies that index.
struct LeakMonitor_Entry {
    uint32_t hash = 0;                // hash of the watched stack; 0 = free
    int lastOutstanding = 0;          // outstanding count at the previous sample
    uint64_t lastBytes = 0;           // outstanding bytes at the previous sample
    int streak = 0;                   // +1 per growing sample, -2 per other (not below 0)
    float rate = 0;                   // smoothed growth, bytes per second
    uint8_t severity = 0;             // 0, or 1..100 while leaking
    uint8_t lastNotifiedSeverity = 0; // severity at the last notification
    int state = LEAKMONITOR_IDLE;     // LeakMonitor_State
    uint64_t lastNotification = 0;    // monotonic ms of the last notification
};

// Handed to the callback; valid during the call only.
struct LeakMonitor_Notification {
    uint32_t hash;
    uint8_t severity;          // 0 is the all-clear
    int outstanding;           // the stack's outstanding count
    float rate;                // bytes per second
    uint32_t timeToExhaustion; // seconds, 0 when not computed
    const uint32_t* frames;    // masked frames (static array, overwritten by the next notification)
    const uint32_t* secondWords;
    int depth;
    const char* taskName;
};

struct LeakMonitor_Summary {
    int leakers;
    int totalOutstanding;
    float combinedRate;
    uint32_t combinedTimeToExhaustion; // seconds
    uint8_t combinedSeverity;
    uint8_t maxSeverity;
    uint64_t freeHeap;
};

typedef void (*LeakMonitor_Callback)(const LeakMonitor_Notification* notification);

void LeakMonitor_Init(LeakMonitor_Callback callback); // callback may be null: grade without reporting
void LeakMonitor_Work(uint64_t now);                  // samples once per interval while active and not paused
void LeakMonitor_Pause();
void LeakMonitor_Resume();
uint8_t LeakMonitor_GetMaxSeverity(); // 0 when not active
void LeakMonitor_GetSummary(LeakMonitor_Summary* out);
void LeakMonitor_DumpActive(); // console key l
void LeakMonitor_Dispose();

// Test seam: where the monitor reads the stack table, whether the tracker is
// running, and the free-heap figure. Null entries fall back to the tracker's
// own functions and the 8 MiB constant.
struct LeakMonitor_Source {
    LeakTracker_Stack* (*getStacks)();
    bool (*isInitialized)();
    uint64_t (*freeHeap)();
};
extern LeakMonitor_Source g_LeakMonitor_Source;

// Scheduler: the timer list. One-shot and repeating timers on the monotonic or
// the wall clock, optionally aligned to second/minute/hour/day/week/30-day/
// 365-day boundaries, all served by one scheduler task named "Scheduler".
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"
#include "core/StateMachineWorker.h"

constexpr uint8_t SCHEDULER_FLAG_WALL = 0x01;   // due times on the wall clock (epoch ms)
constexpr uint8_t SCHEDULER_FLAG_REPEAT = 0x02; // fire every interval instead of once
constexpr uint8_t SCHEDULER_FLAG_ALIGN = 0x04;  // due times from Scheduler_Align (interval of 1 ms or more)

// Called when an entry is due; the result is ignored.
typedef int (*SchedulerEntry_Callback)(void* context, uint64_t mono, uint64_t wall, uint64_t due);

struct SchedulerEntry {
    void* context = nullptr; // handed to the callback; the key of Get and Remove
    SchedulerEntry_Callback callback = nullptr;
    uint64_t interval = 0; // ms: period, or a one-shot entry's delay
    uint64_t due = 0;      // next due time on the entry's clock; 0 after a one-shot fired
    uint8_t flags = 0;     // SCHEDULER_FLAG_*
};

struct Scheduler {
    StateMachineTask* task = nullptr; // "Scheduler", context: this record
    LinkedList list;                  // SchedulerEntry records, creation order
    SchedulerEntry* firing = nullptr; // the entry whose callback runs now
    uint8_t removeFiring = 0;         // that entry asked to be removed from inside its callback
};

extern Scheduler* g_Scheduler;

int Scheduler_Initialize(); // 0, 1 already there, -1 out of memory, -2 task not created
// Null when out of memory, when the list is not initialised, or for alignment with an interval of 0.
SchedulerEntry* Scheduler_New(void* context, SchedulerEntry_Callback callback, uint64_t interval,
                              uint8_t flags);
SchedulerEntry* Scheduler_Get(void* context); // first entry with that context, or null
int Scheduler_Remove(void* context);          // 0 removed, 1 none with that context
// Next aligned time after t (see the .cpp); t for an interval of 0.
uint64_t Scheduler_Align(uint64_t t, uint64_t interval);
void Scheduler_Work(StateMachineTask* task, uint64_t now); // the "Scheduler" task's step
void Scheduler_Dispose();

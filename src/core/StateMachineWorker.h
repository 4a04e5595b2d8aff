// StateMachineWorker: the cooperative scheduler of the one thread. Each step
// runs every priority task, then the next round-robin task, then a throttle
// sleep that keeps full passes over the round-robin list near a target rate.
// It also measures each task's processor share for the statistics table.
#pragma once
#include <cstdint>
#include <ctime>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

constexpr uint64_t STATEMACHINE_SUSPENDED_FOREVER = UINT64_MAX; // monotonic deadline "none"
constexpr uint32_t STATEMACHINE_THROTTLE_FLOOR_US = 10;         // the sleep never goes below this
constexpr uint32_t STATEMACHINE_THROTTLE_START_US = 100;        // the sleep right after SetThrottle
constexpr uint32_t STATEMACHINE_AVG_SAMPLES = 10; // "Avg" once more seconds than this are summed
constexpr uint32_t STATEMACHINE_LOAD_WINDOW = 59; // per-task average once more samples than this
constexpr uint32_t STATEMACHINE_TABLE_CAPACITY = 1024;

struct StateMachineTask;
typedef void (*StateMachineTask_Step)(StateMachineTask* task, uint64_t now);

struct StateMachineTask {
    void* context = nullptr;  // the creator's pointer
    void* context2 = nullptr; // the same pointer again (the timer list checks this slot)
    uint8_t deleted = 0;      // unlinked and freed when the scheduler next reaches it
    uint8_t again = 0;        // set by StateMachineWorker_StepAgain during its step
    StateMachineTask_Step step = nullptr;
    uint64_t suspendedUntil = 0; // monotonic ms; 0 not suspended, STATEMACHINE_SUSPENDED_FOREVER no deadline
    uint64_t suspendedUntilWall = 0; // epoch ms; 0 no wall deadline
    clock_t ticks = 0;               // processor ticks since the last table (statistics on only)
    wString name{};                  // "name" or "name/sub"; empty for priority tasks
    uint32_t id = 0;                 // creation number, one counter for both kinds
    float load = 0;                  // percent of the last second's ticks
    float peak = 0;                  // "MAX (60s)"
    float nextPeak = 0;              // the peak being collected for the next window
    float average = 0;               // "AVG (60s)": mean load of the last full 60-second window
    float loadSum = 0;
    uint32_t samples = 0;
};

struct StateMachineWorker_Throttle {
    uint8_t on = 0;
    uint8_t floorReached = 0;  // set when a too-slow window found the sleep at the floor
    int32_t target = 0;        // full passes per second
    uint64_t window = 0;       // ms
    int32_t tolerance = 0;     // passes per second either side of the target
    uint32_t step = 0;         // µs per adjustment
    uint64_t windowEnd = 0;    // monotonic ms
    uint32_t windowPasses = 0; // full passes in this window
    uint32_t sleep = 0;        // µs, slept on every step
};

struct StateMachineWorker {
    LinkedList tasks;                  // round-robin tasks, creation order
    LinkedList prio;                   // priority tasks, creation order
    LinkedList_Node* cursor = nullptr; // round-robin node stepped next; null: start at the head
    uint8_t statsOn = 0;
    uint8_t statsPrint = 0;  // set and cleared together with statsOn
    uint32_t steps = 0;      // steps in this second
    uint32_t passes = 0;     // full passes in this second
    uint32_t lastSteps = 0;  // "Main"
    uint32_t lastPasses = 0; // "Tasks"
    uint64_t stepSum = 0;    // per-second step numbers summed for "Avg"
    uint32_t stepSamples = 0;
    uint32_t average = 0;   // "Avg"; 0 until the first one is known
    clock_t totalTicks = 0; // all tasks' ticks in this second
    uint64_t nextTable = 0; // monotonic second at which the next table is due
    wString table{};        // the table's text
    uint8_t disposed = 0;
    uint32_t nextId = 0;
    StateMachineWorker_Throttle throttle;
};

extern StateMachineWorker g_StateMachineWorker;

// 0, -1 when the table text could not be allocated (the scheduler still works, without a table).
int StateMachineWorker_Initialize();
// on: target passes per second, tolerance, step µs, window ms; 0, -1 for a window of 0 (throttle
// left off). Off clears every throttle field.
int StateMachineWorker_SetThrottle(uint8_t on, int32_t target, int32_t tolerance, uint32_t step,
                                   uint64_t window);
// Round-robin task named "name" or "name/subName"; null when out of memory.
StateMachineTask* StateMachineWorker_CreateTask(void* context, StateMachineTask_Step step, const char* name,
                                                const char* subName);
StateMachineTask* StateMachineWorker_CreatePrio(void* context,
                                                StateMachineTask_Step step); // null when out of memory
void StateMachineWorker_SuspendTask(StateMachineTask* task, uint64_t ms);    // 0: until resumed
void StateMachineWorker_SuspendTaskUntil(StateMachineTask* task,
                                         uint64_t wallMs); // until the wall clock passes it
void StateMachineWorker_ResumeTask(StateMachineTask* task);
void StateMachineWorker_DeleteTask(StateMachineTask* task);         // a mark; freed at the next visit
// Called by a round-robin task during its own step: the next step runs it
// again instead of moving on, so work split over several steps still
// finishes within one pass over the list. The priority tasks run before each
// of those steps; the throttle sleep is left out after a step that goes on,
// so a pass still sleeps once per task.
void StateMachineWorker_StepAgain(StateMachineTask* task);
StateMachineTask* StateMachineWorker_Abort(StateMachineTask* task); // marks deleted, returns it
// One step; `now` null reads the monotonic clock. The monotonic time used, 0 after Dispose.
uint64_t StateMachineWorker_Work(const uint64_t* now);
void StateMachineWorker_EnableStats();
void StateMachineWorker_DisableStats();
void StateMachineWorker_ToggleStats();
void StateMachineWorker_Dispose();

// Pass-time profile, off unless ORMU_PASS_PROFILE names a file when the
// scheduler is set up. A pass is one main-loop turn: from the end of one
// throttle sleep to the start of the next, so it holds the scheduler's step
// and whatever the loop does around it. Wall and processor times (this
// thread's: a pass the machine took the processor from shows in the first
// only) go into 1 µs histograms; the slowest passes by each keep the task
// stepped in them and the slowest priority task's step. The signal
// SIGRTMIN + 4 starts the figures again (to leave start-up out); Dispose
// writes them to the file as "key value" lines.
constexpr uint32_t STATEMACHINE_PROFILE_BUCKETS = 20000; // µs; slower passes share the last
constexpr int STATEMACHINE_PROFILE_WORST = 8;
int StateMachineWorker_ProfileStart(const char* path); // 0, -1 out of memory
void StateMachineWorker_ProfileRestart();              // the figures begin again at the next pass
int StateMachineWorker_ProfileWrite();                 // 0, -1 not on or not written

// The terminal's clear sequence, on stdout where the log's console lines go.
constexpr char STATEMACHINE_CLEAR_SEQUENCE[] = "\x1b[H\x1b[2J\x1b[3J";
void StateMachineWorker_WriteClearSequence();

// Test seam: the processor clock read around steps, the throttle's sleep (0 is a
// yield) and the terminal clear before each table. Null entries use the platform.
struct StateMachineWorker_Platform {
    clock_t (*clock)();
    void (*sleepUs)(uint32_t us);
    void (*clearTerminal)();
};
extern StateMachineWorker_Platform g_StateMachineWorker_Platform;

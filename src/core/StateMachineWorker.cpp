// StateMachineWorker: the one cooperative scheduler (`g_StateMachineWorker`).
// It owns every task record and its name; the creators own the contexts. The
// main loop calls StateMachineWorker_Work once per pass; each call is one step:
// all priority tasks, one round-robin task, then the throttle sleep. Deleted
// tasks are only marked by their owners and unlinked here when reached, so a
// step may delete any task, itself included.
#include "core/StateMachineWorker.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

static const char LOG_TAG[] = "StateMachineWorker";

StateMachineWorker g_StateMachineWorker;
StateMachineWorker_Platform g_StateMachineWorker_Platform = {nullptr, nullptr, nullptr};

static clock_t CpuClock() {
    return g_StateMachineWorker_Platform.clock ? g_StateMachineWorker_Platform.clock() : clock();
}

static void Sleep(uint32_t us) {
    if (g_StateMachineWorker_Platform.sleepUs) return g_StateMachineWorker_Platform.sleepUs(us);
    if (us == 0)
        sched_yield();
    else
        usleep(us);
}

static void ClearTerminal() {
    if (g_StateMachineWorker_Platform.clearTerminal) return g_StateMachineWorker_Platform.clearTerminal();
    StateMachineWorker_WriteClearSequence();
}

void StateMachineWorker_WriteClearSequence() {
    // Cursor home, clear the screen and its scroll-back: what a terminal's own
    // clear does, written where the table goes, without starting a process.
    fputs(STATEMACHINE_CLEAR_SEQUENCE, stdout);
    fflush(stdout);
}

int StateMachineWorker_Initialize() {
    StateMachineWorker& w = g_StateMachineWorker;
    w = StateMachineWorker{};
    LinkedList_Initialize(&w.tasks);
    LinkedList_Initialize(&w.prio);
    w.nextTable = (uint64_t)SystemMonotonic() + 1;
    return wString_Initialize(&w.table, STATEMACHINE_TABLE_CAPACITY) == 0 ? 0 : -1;
}

int StateMachineWorker_SetThrottle(uint8_t on, int32_t target, int32_t tolerance, uint32_t step,
                                   uint64_t window) {
    StateMachineWorker_Throttle& t = g_StateMachineWorker.throttle;
    t = StateMachineWorker_Throttle{};
    if (!on) return 0;
    // A window of 0 would end on every pass and divide the rate by zero.
    if (window == 0) return LOG_FAIL(-1, "StateMachineWorker_SetThrottle: window of 0 ms refused");
    t.on = 1;
    t.target = target;
    t.tolerance = tolerance;
    t.step = step;
    t.window = window;
    t.windowEnd = SystemMonotonicMS() + window;
    t.windowPasses = 0;
    t.sleep = STATEMACHINE_THROTTLE_START_US;
    t.floorReached = 0;
    return 0;
}

static void FreeTask(StateMachineTask* task) {
    wString_Dispose(&task->name);
    WAllocator_Free(task);
}

static StateMachineTask* NewTask(LinkedList* list, void* context, StateMachineTask_Step step,
                                 const char* name, const char* subName) {
    StateMachineTask* task = (StateMachineTask*)WAllocator_Alloc(sizeof(StateMachineTask));
    if (!task) return nullptr;
    *task = StateMachineTask{};
    task->context = context;
    task->context2 = context;
    task->step = step;
    size_t length = (name ? strlen(name) : 0) + (subName ? strlen(subName) + 1 : 0);
    if (wString_Initialize(&task->name, (uint32_t)std::max<size_t>(length + 2, 8)) != 0) {
        WAllocator_Free(task);
        return nullptr;
    }
    bool named = wString_Put(&task->name, name) == 0;
    if (named && subName && *subName)
        named = wString_Put(&task->name, "/") == 0 && wString_Put(&task->name, subName) == 0;
    if (!named || LinkedList_AddLast(list, task) != 0) {
        FreeTask(task);
        return nullptr;
    }
    task->id = g_StateMachineWorker.nextId++;
    return task;
}

StateMachineTask* StateMachineWorker_CreateTask(void* context, StateMachineTask_Step step, const char* name,
                                                const char* subName) {
    return NewTask(&g_StateMachineWorker.tasks, context, step, name, subName);
}

StateMachineTask* StateMachineWorker_CreatePrio(void* context, StateMachineTask_Step step) {
    return NewTask(&g_StateMachineWorker.prio, context, step, nullptr, nullptr);
}

void StateMachineWorker_SuspendTask(StateMachineTask* task, uint64_t ms) {
    if (!task) return;
    task->suspendedUntil = ms > 0 ? SystemMonotonicMS() + ms : STATEMACHINE_SUSPENDED_FOREVER;
}

void StateMachineWorker_SuspendTaskUntil(StateMachineTask* task, uint64_t wallMs) {
    if (!task) return;
    task->suspendedUntilWall = wallMs;
    task->suspendedUntil = STATEMACHINE_SUSPENDED_FOREVER;
}

void StateMachineWorker_ResumeTask(StateMachineTask* task) {
    if (!task) return;
    task->suspendedUntil = 0;
    task->suspendedUntilWall = 0;
}

void StateMachineWorker_DeleteTask(StateMachineTask* task) {
    if (task) task->deleted = 1;
}

StateMachineTask* StateMachineWorker_Abort(StateMachineTask* task) {
    StateMachineWorker_DeleteTask(task);
    return task;
}

static void Unlink(LinkedList* list, StateMachineTask* task) {
    LinkedList_Remove(list, task);
    FreeTask(task);
}

// Ends a suspension whose deadline has passed; true while the task stays suspended.
static bool StillSuspended(StateMachineTask* task, uint64_t now, uint64_t wall) {
    if (task->suspendedUntil == 0) return false;
    if (now >= task->suspendedUntil || (task->suspendedUntilWall != 0 && task->suspendedUntilWall < wall)) {
        task->suspendedUntil = 0;
        task->suspendedUntilWall = 0;
        return false;
    }
    return true;
}

static void Throttle(uint64_t now, bool passEnded) {
    StateMachineWorker_Throttle& t = g_StateMachineWorker.throttle;
    if (!t.on) return Sleep(0);
    if (passEnded) {
        t.windowPasses++;
        if (now >= t.windowEnd) {
            t.windowEnd = now + t.window;
            t.floorReached = 0;
            float rate = (float)t.windowPasses / ((float)t.window / 1000.0f);
            t.windowPasses = 0;
            if (std::fabs(rate - (float)t.target) > (float)t.tolerance) {
                if (rate >= (float)t.target)
                    t.sleep += t.step;
                else if (t.sleep > STATEMACHINE_THROTTLE_FLOOR_US)
                    // Never below the floor, also for a step larger than what is left.
                    t.sleep = t.sleep - STATEMACHINE_THROTTLE_FLOOR_US > t.step
                                  ? t.sleep - t.step
                                  : STATEMACHINE_THROTTLE_FLOOR_US;
                else
                    t.floorReached = 1;
            }
        }
    }
    Sleep(t.sleep);
}

// A log message holds at most NLOG_MESSAGE_MAX characters; a table of many
// tasks is longer, so it goes out as several messages cut at line ends.
static void LogTable(const wString* text) {
    const char* p = text->buffer;
    const char* end = p + text->length;
    while (p < end) {
        const char* cut = end;
        if (end - p > NLOG_MESSAGE_MAX) {
            cut = p + NLOG_MESSAGE_MAX;
            while (cut > p + 1 && !(cut[-2] == '\r' && cut[-1] == '\n')) cut--;
            if (cut <= p + 1) cut = p + NLOG_MESSAGE_MAX; // one line longer than a message
        }
        LOG_DBG("%.*s", (int)(cut - p), p);
        p = cut;
    }
}

static void BuildTable() {
    StateMachineWorker& w = g_StateMachineWorker;
    w.lastSteps = w.steps;
    w.lastPasses = w.passes;
    w.steps = w.passes = 0;
    w.stepSum += w.lastSteps;
    w.stepSamples++;
    if (w.stepSamples > STATEMACHINE_AVG_SAMPLES) {
        w.average = (w.stepSum && w.stepSamples) ? (uint32_t)(w.stepSum / w.stepSamples) : 0;
        if (w.average == 0) w.average = 1;
        w.stepSum = 0;
        w.stepSamples = 0;
    }

    wString* text = &w.table;
    bool haveText = text->buffer != nullptr;
    if (haveText) {
        wString_Clear(text);
        wString_sprintf(text, "Main: %u/s                   \r\n", w.lastSteps);
        if (w.average)
            wString_sprintf(text, "Avg: %u/s                   \r\n", w.average);
        else
            wString_sprintf(text, "Avg: ?/s                   \r\n");
        if (w.throttle.on)
            wString_sprintf(text, "Throttling: %i (%2.3fms)\r\n", w.throttle.target,
                            w.throttle.sleep / 1000.0);
        else
            wString_sprintf(text, "Throttling: OFF\r\n");
        wString_sprintf(text, "---------------- Tasks (%u/s) ----------------\r\n", w.lastPasses);
        wString_sprintf(text, "ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n");
    }

    double sumLoad = 0, sumAverage = 0, sumPeak = 0;
    for (LinkedList_Node* node = w.tasks.head; node; node = node->next) {
        StateMachineTask* task = (StateMachineTask*)node->item;
        sumAverage += task->average; // as it stood before this second
        task->load = task->ticks < 1 ? 0.0f : (float)task->ticks / (float)w.totalTicks * 100.0f;
        task->nextPeak = std::max(task->nextPeak, task->load);
        task->peak = std::max(task->peak, task->load);
        task->loadSum += task->load;
        task->samples++;
        if (task->samples > STATEMACHINE_LOAD_WINDOW) {
            task->average = task->loadSum / (float)task->samples;
            task->loadSum = 0;
            task->samples = 0;
            task->peak = task->nextPeak;
            task->nextPeak = task->load;
        }
        sumLoad += task->load;
        sumPeak += task->peak;
        if (haveText)
            wString_sprintf(text, "T%03u:\t%05.2f%%\t%05.2f%%\t\t%05.2f%%\t\t%s\r\n", task->id,
                            (double)task->load, (double)task->average, (double)task->peak,
                            task->name.length ? task->name.buffer : "NoName");
        task->ticks = 0;
    }

    if (w.statsPrint && haveText) {
        wString_sprintf(text, "     \t%05.2f%%\t%05.2f%%\t\t%05.2f%%\r\n", sumLoad, sumAverage, sumPeak);
        wString_sprintf(text, "----------------------------------------------\r\n");
        ClearTerminal();
        LogTable(text);
    }
    w.totalTicks = 0;
    w.nextTable = (uint64_t)SystemMonotonic() + 1;
}

uint64_t StateMachineWorker_Work(const uint64_t* given) {
    StateMachineWorker& w = g_StateMachineWorker;
    if (w.disposed) return 0;
    uint64_t now = given ? *given : SystemMonotonicMS();
    uint64_t wall = SystemTimeMS();

    // Priority tasks run on every step; suspension does not apply to them.
    for (LinkedList_Node *node = w.prio.head, *next; node; node = next) {
        next = node->next;
        StateMachineTask* task = (StateMachineTask*)node->item;
        if (task->deleted)
            Unlink(&w.prio, task);
        else
            task->step(task, now);
    }

    if (!w.cursor) w.cursor = w.tasks.head;
    if (!w.cursor) return now;
    StateMachineTask* task = (StateMachineTask*)w.cursor->item;
    w.cursor = w.cursor->next;
    if (task->deleted) {
        Unlink(&w.tasks, task);
    } else if (!StillSuspended(task, now, wall)) {
        if (w.statsOn) {
            clock_t before = CpuClock();
            task->step(task, now);
            clock_t used = CpuClock() - before;
            task->ticks += used;
            w.totalTicks += used;
        } else {
            task->step(task, now);
        }
    }

    bool passEnded = w.cursor == nullptr;
    Throttle(now, passEnded);

    if (w.statsOn) {
        w.steps++;
        if (passEnded) {
            w.passes++;
            if ((uint64_t)SystemMonotonic() >= w.nextTable) BuildTable();
        }
    }
    return now;
}

void StateMachineWorker_EnableStats() {
    ClearTerminal();
    LOG_DBG("StateMachineWorker stats enabled!");
    g_StateMachineWorker.statsPrint = 1;
    g_StateMachineWorker.statsOn = 1;
}

void StateMachineWorker_DisableStats() {
    g_StateMachineWorker.statsPrint = 0;
    g_StateMachineWorker.statsOn = 0;
    ClearTerminal();
    LOG_DBG("StateMachineWorker stats disabled!");
}

void StateMachineWorker_ToggleStats() {
    if (g_StateMachineWorker.statsOn)
        StateMachineWorker_DisableStats();
    else
        StateMachineWorker_EnableStats();
}

void StateMachineWorker_Dispose() {
    StateMachineWorker& w = g_StateMachineWorker;
    while (StateMachineTask* task = (StateMachineTask*)LinkedList_RemoveFirst(&w.tasks))
        FreeTask(task);
    while (StateMachineTask* task = (StateMachineTask*)LinkedList_RemoveFirst(&w.prio))
        FreeTask(task);
    LinkedList_Dispose(&w.tasks);
    LinkedList_Dispose(&w.prio);
    w.cursor = nullptr;
    if (w.table.buffer) wString_Dispose(&w.table);
    w.disposed = 1;
}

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

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static const char LOG_TAG[] = "StateMachineWorker";

StateMachineWorker g_StateMachineWorker;
StateMachineWorker_Platform g_StateMachineWorker_Platform = {nullptr, nullptr, nullptr};

// ---- pass-time profile (see the header) ----
namespace {
struct ProfilePass {
    uint64_t ns = 0, cpuNs = 0, prioNs = 0, taskNs = 0; // cpuNs: this thread's processor time
    uint64_t slowPrioNs = 0;
    const void* slowPrio = nullptr; // the step of the slowest priority task
    double at = 0;                  // seconds since the figures began
    const char* taskName = nullptr; // the stepped task's name while the pass runs
    char task[48] = {};             // copied from it for a kept pass only
};
struct Profile {
    uint32_t* buckets = nullptr; // null: the profile is off; wall time, then processor time
    char path[512] = {};
    uint64_t started = 0, lastWake = 0; // monotonic ns; lastWake 0: no pass open
    uint64_t lastWakeCpu = 0;
    uint64_t passes = 0, rounds = 0, totalNs = 0;
    ProfilePass current;
    ProfilePass worst[STATEMACHINE_PROFILE_WORST];    // by wall time
    ProfilePass worstCpu[STATEMACHINE_PROFILE_WORST]; // by processor time
    int worstCount = 0, worstCpuCount = 0;
};
Profile s_profile;
volatile sig_atomic_t s_profileRestart = 0;

uint64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint64_t ThreadCpuNs() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void ProfileSignal(int) {
    s_profileRestart = 1;
}

void KeepWorst(ProfilePass* list, int& count, const ProfilePass& pass, uint64_t ProfilePass::*key) {
    int at = count;
    while (at > 0 && list[at - 1].*key < pass.*key)
        at--;
    if (at >= STATEMACHINE_PROFILE_WORST) return;
    for (int i = std::min(count, STATEMACHINE_PROFILE_WORST - 1); i > at; i--)
        list[i] = list[i - 1];
    list[at] = pass;
    // Named here, while the task still stands (a deleted one is freed at its next turn).
    if (pass.taskName) snprintf(list[at].task, sizeof list[at].task, "%s", pass.taskName);
    list[at].taskName = nullptr;
    if (count < STATEMACHINE_PROFILE_WORST) count++;
}

void ProfileReset(uint64_t ns) {
    Profile& p = s_profile;
    memset(p.buckets, 0, sizeof(uint32_t) * 2 * STATEMACHINE_PROFILE_BUCKETS);
    p.started = ns;
    p.lastWake = 0;
    p.passes = p.rounds = p.totalNs = 0;
    p.worstCount = p.worstCpuCount = 0;
    p.current = ProfilePass{};
}

// The pass that began at the last wake ends here, before the throttle sleep.
void ProfileEndPass(uint64_t ns, bool roundEnded) {
    Profile& p = s_profile;
    if (p.lastWake == 0) return;
    ProfilePass pass = p.current;
    pass.ns = ns - p.lastWake;
    pass.cpuNs = ThreadCpuNs() - p.lastWakeCpu;
    pass.at = (double)(p.lastWake - p.started) / 1e9;
    uint64_t us = pass.ns / 1000, cpuUs = pass.cpuNs / 1000;
    p.buckets[std::min<uint64_t>(us, STATEMACHINE_PROFILE_BUCKETS - 1)]++;
    p.buckets[STATEMACHINE_PROFILE_BUCKETS + std::min<uint64_t>(cpuUs, STATEMACHINE_PROFILE_BUCKETS - 1)]++;
    p.passes++;
    p.totalNs += pass.ns;
    if (roundEnded) p.rounds++;
    KeepWorst(p.worst, p.worstCount, pass, &ProfilePass::ns);
    KeepWorst(p.worstCpu, p.worstCpuCount, pass, &ProfilePass::cpuNs);
}

// The pass time below which `share` of the passes fall, in µs.
uint32_t ProfilePercentile(double share, bool cpu) {
    const Profile& p = s_profile;
    const uint32_t* buckets = p.buckets + (cpu ? STATEMACHINE_PROFILE_BUCKETS : 0);
    uint64_t want = (uint64_t)std::ceil(share * (double)p.passes), seen = 0;
    for (uint32_t us = 0; us < STATEMACHINE_PROFILE_BUCKETS; us++) {
        seen += buckets[us];
        if (seen >= want && seen > 0) return us;
    }
    return STATEMACHINE_PROFILE_BUCKETS - 1;
}

// worst <wall µs> <processor µs> <µs in priority tasks> <µs in the round-robin task> <s since
// start> <slowest priority step as +offset in its object, or -> <task>
void WritePasses(FILE* out, const char* key, const ProfilePass* list, int count) {
    for (int i = 0; i < count; i++) {
        const ProfilePass& pass = list[i];
        char prio[64] = "-";
        Dl_info info{};
        if (pass.slowPrio && dladdr(pass.slowPrio, &info) && info.dli_fbase)
            snprintf(prio, sizeof prio, "+0x%zx",
                     (size_t)((const char*)pass.slowPrio - (const char*)info.dli_fbase));
        fprintf(out, "%s %.1f %.1f %.1f %.1f %.3f %s %s\n", key, (double)pass.ns / 1000.0,
                (double)pass.cpuNs / 1000.0, (double)pass.prioNs / 1000.0, (double)pass.taskNs / 1000.0,
                pass.at, prio, pass.task[0] ? pass.task : "-");
    }
}
} // namespace

int StateMachineWorker_ProfileStart(const char* path) {
    Profile& p = s_profile;
    if (!p.buckets) {
        p.buckets = (uint32_t*)calloc(2 * STATEMACHINE_PROFILE_BUCKETS, sizeof(uint32_t));
        if (!p.buckets) return LOG_FAIL(-1, "StateMachineWorker_ProfileStart: out of memory");
        struct sigaction action {};
        action.sa_handler = ProfileSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGRTMIN + 4, &action, nullptr);
    }
    snprintf(p.path, sizeof p.path, "%s", path);
    ProfileReset(MonotonicNs());
    return 0;
}

void StateMachineWorker_ProfileRestart() {
    s_profileRestart = 1;
}

int StateMachineWorker_ProfileWrite() {
    const Profile& p = s_profile;
    if (!p.buckets || !p.path[0]) return -1;
    FILE* out = fopen(p.path, "w");
    if (!out) return LOG_FAIL(-1, "StateMachineWorker_ProfileWrite: cannot open %s", p.path);
    double seconds = (double)(MonotonicNs() - p.started) / 1e9;
    fprintf(out, "seconds %.3f\npasses %llu\nrounds %llu\nmean_us %.2f\n", seconds,
            (unsigned long long)p.passes, (unsigned long long)p.rounds,
            p.passes ? (double)p.totalNs / 1000.0 / (double)p.passes : 0.0);
    fprintf(out, "p50_us %u\np99_us %u\np999_us %u\nmax_us %.1f\n", ProfilePercentile(0.5, false),
            ProfilePercentile(0.99, false), ProfilePercentile(0.999, false),
            p.worstCount ? (double)p.worst[0].ns / 1000.0 : 0.0);
    fprintf(out, "cpu_p50_us %u\ncpu_p99_us %u\ncpu_p999_us %u\ncpu_max_us %.1f\n",
            ProfilePercentile(0.5, true), ProfilePercentile(0.99, true), ProfilePercentile(0.999, true),
            p.worstCpuCount ? (double)p.worstCpu[0].cpuNs / 1000.0 : 0.0);
    WritePasses(out, "worst", p.worst, p.worstCount);
    WritePasses(out, "worstcpu", p.worstCpu, p.worstCpuCount);
    for (uint32_t us = 0; us < STATEMACHINE_PROFILE_BUCKETS; us++)
        if (p.buckets[us]) fprintf(out, "bucket %u %u\n", us, p.buckets[us]);
    for (uint32_t us = 0; us < STATEMACHINE_PROFILE_BUCKETS; us++)
        if (p.buckets[STATEMACHINE_PROFILE_BUCKETS + us])
            fprintf(out, "cpubucket %u %u\n", us, p.buckets[STATEMACHINE_PROFILE_BUCKETS + us]);
    return fclose(out) == 0 ? 0 : -1;
}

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
    if (const char* path = getenv("ORMU_PASS_PROFILE"); path && *path) StateMachineWorker_ProfileStart(path);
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

void StateMachineWorker_StepAgain(StateMachineTask* task) {
    if (task) task->again = 1;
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
    bool profiling = s_profile.buckets != nullptr;
    uint64_t mark = 0;
    if (profiling) {
        if (s_profileRestart) {
            s_profileRestart = 0;
            ProfileReset(MonotonicNs());
        }
        mark = MonotonicNs();
        if (s_profile.lastWake == 0) {
            s_profile.lastWake = mark;
            s_profile.lastWakeCpu = ThreadCpuNs();
        }
        s_profile.current = ProfilePass{};
    }

    // Priority tasks run on every step; suspension does not apply to them.
    for (LinkedList_Node *node = w.prio.head, *next; node; node = next) {
        next = node->next;
        StateMachineTask* task = (StateMachineTask*)node->item;
        if (task->deleted) {
            Unlink(&w.prio, task);
        } else if (profiling) {
            uint64_t before = MonotonicNs();
            task->step(task, now);
            uint64_t used = MonotonicNs() - before;
            if (used >= s_profile.current.slowPrioNs) {
                s_profile.current.slowPrioNs = used;
                s_profile.current.slowPrio = (const void*)task->step;
            }
        } else {
            task->step(task, now);
        }
    }
    if (profiling) {
        uint64_t after = MonotonicNs();
        s_profile.current.prioNs = after - mark;
        mark = after;
    }

    if (!w.cursor) w.cursor = w.tasks.head;
    if (!w.cursor) return now;
    LinkedList_Node* stepped = w.cursor;
    bool again = false; // the task goes on in the next step, before any sleep
    StateMachineTask* task = (StateMachineTask*)stepped->item;
    w.cursor = stepped->next;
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
        if (profiling) {
            s_profile.current.taskNs = MonotonicNs() - mark;
            s_profile.current.taskName = task->name.length ? task->name.buffer : "NoName";
        }
        if (task->again) {
            task->again = 0;
            again = !task->deleted;
            if (again) w.cursor = stepped;
        }
    }

    bool passEnded = w.cursor == nullptr;
    if (profiling) ProfileEndPass(MonotonicNs(), passEnded);
    // A task going on in the next step takes no sleep of its own: a pass over
    // the list still sleeps once per task, however its work is split.
    if (!again) Throttle(now, passEnded);
    if (profiling) {
        s_profile.lastWake = MonotonicNs();
        s_profile.lastWakeCpu = ThreadCpuNs();
    }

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
    if (s_profile.buckets) {
        StateMachineWorker_ProfileWrite();
        free(s_profile.buckets);
        s_profile = Profile{};
    }
}

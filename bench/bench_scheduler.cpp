// Scheduler benchmarks: the cost of one step per round-robin task (throttle on,
// its sleep replaced by nothing) beside a plain loop calling the same step
// functions through a pointer; and the process's CPU share and RSS while the
// real scheduler idles at its throttled 50 passes per second for 10 s.
#include <benchmark/benchmark.h>

#include "core/StateMachineWorker.h"
#include "core/portability.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

__attribute__((noinline)) void Idle(StateMachineTask* task, uint64_t now) {
    benchmark::DoNotOptimize(task->context);
    benchmark::DoNotOptimize(now);
}
void NoSleep(uint32_t) {}

void MakeTasks(int n) {
    StateMachineWorker_Initialize();
    for (int i = 0; i < n; i++)
        StateMachineWorker_CreateTask(nullptr, Idle, "Idle", "Bench");
}

// One iteration is one full pass: n steps, each reading both clocks as the main loop's steps do.
void BM_SchedulerPass(benchmark::State& state) {
    int n = (int)state.range(0);
    g_StateMachineWorker_Platform = {nullptr, NoSleep, nullptr};
    MakeTasks(n);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    for (auto _ : state)
        for (int i = 0; i < n; i++)
            benchmark::DoNotOptimize(StateMachineWorker_Work(nullptr));
    StateMachineWorker_Dispose();
    g_StateMachineWorker_Platform = {nullptr, nullptr, nullptr};
    state.counters["per_task"] = benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_SchedulerPass)->Arg(10)->Arg(100)->Arg(1000);

// The same step functions over the same task records, called through a pointer in a plain loop.
void BM_PlainLoop(benchmark::State& state) {
    int n = (int)state.range(0);
    MakeTasks(n);
    std::vector<StateMachineTask*> tasks;
    for (LinkedList_Node* node = g_StateMachineWorker.tasks.head; node; node = node->next)
        tasks.push_back((StateMachineTask*)node->item);
    uint64_t now = SystemMonotonicMS();
    for (auto _ : state)
        for (StateMachineTask* t : tasks) {
            StateMachineTask_Step step = t->step;
            benchmark::DoNotOptimize(step);
            step(t, now);
        }
    StateMachineWorker_Dispose();
    state.counters["per_task"] = benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLoop)->Arg(10)->Arg(100)->Arg(1000);

uint32_t g_passes = 0;
void CountPass(StateMachineTask*, uint64_t) {
    g_passes++;
}

// Full passes per second over `ms` of real running.
double RunFor(uint64_t ms) {
    g_passes = 0;
    uint64_t start = SystemMonotonicMS(), now = start;
    while (now - start < ms)
        now = StateMachineWorker_Work(nullptr);
    return g_passes * 1000.0 / (double)(now - start);
}

long StatusKB(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    size_t len = strlen(key);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, key, len) && line[len] == ':') value = atol(line + len + 1);
    fclose(f);
    return value;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The real scheduler with real sleeps: `tasks` idle round-robin tasks. From the
// start value of 100 us the throttle needs about (20000/tasks - 100) / 10
// seconds to get there, so the sleep is brought near 50 passes/s first (two
// proportional corrections of one second each), then the throttle keeps it and
// 10 s are measured.
void BM_IdleThrottled(benchmark::State& state) {
    int n = (int)state.range(0);
    for (auto _ : state) {
        StateMachineWorker_Initialize();
        StateMachineWorker_CreateTask(nullptr, CountPass, "Count", nullptr);
        for (int i = 1; i < n; i++)
            StateMachineWorker_CreateTask(nullptr, Idle, "Idle", nullptr);
        StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
        StateMachineWorker_Throttle& t = g_StateMachineWorker.throttle;
        for (int round = 0; round < 3; round++) {
            double rate = RunFor(1000);
            if (std::fabs(rate - 50) <= 3) break;
            double perStep = 1e6 / (rate * n);           // µs one step takes now
            double overhead = perStep - (double)t.sleep; // what is not the sleep
            double want = 20000.0 / n - overhead;
            t.sleep = (uint32_t)std::max(10.0, std::round(want / 10) * 10);
        }
        double cpu0 = CpuSeconds();
        uint64_t wall0 = SystemMonotonicMS();
        double rate = RunFor(10000);
        double cpu = CpuSeconds() - cpu0;
        double wall = (SystemMonotonicMS() - wall0) / 1000.0;
        state.counters["passes_per_s"] = rate;
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters["sleep_us"] = t.sleep;
        state.counters["rss_kB"] = (double)StatusKB("VmRSS");
        state.counters["hwm_kB"] = (double)StatusKB("VmHWM");
        StateMachineWorker_Dispose();
    }
}
BENCHMARK(BM_IdleThrottled)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

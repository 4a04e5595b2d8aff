// Service registry benchmarks: one pass of the "Services" task over 20
// registered services that are started and idle (a Work callback that does
// nothing), and over 20 that are disabled (nothing to start or stop). The
// settings files live in a scratch folder that is the working directory
// while the benchmark runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchScratch.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"

namespace {

__attribute__((noinline)) void IdleWork(void* context, uint64_t now) {
    benchmark::DoNotOptimize(context);
    benchmark::DoNotOptimize(now);
}

struct Scratch : BenchScratch {
    Scratch() : BenchScratch("services") {}
};

void Registry(int count, uint8_t enabled) {
    StateMachineWorker_Initialize();
    if (Services_InitializeGlobal() != 0) abort();
    for (int i = 0; i < count; i++) {
        char id[40];
        snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", (unsigned)(i + 1));
        Service* service = nullptr;
        if (Services_Register(id, "Idle", "0", enabled, &service) != 0) abort();
        service->Work = IdleWork;
    }
    Services_Work(g_Services->task, 0); // the first pass starts the enabled ones
}

void Teardown() {
    Services_DisposeGlobal();
    StateMachineWorker_Dispose();
}

void BM_ServicesPassIdle(benchmark::State& state) {
    Scratch scratch;
    Registry((int)state.range(0), 1);
    uint64_t now = 1;
    for (auto _ : state)
        Services_Work(g_Services->task, now++);
    Teardown();
    state.counters["per_service"] = benchmark::Counter(
        (double)state.range(0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServicesPassIdle)->Arg(20);

void BM_ServicesPassDisabled(benchmark::State& state) {
    Scratch scratch;
    Registry((int)state.range(0), 0);
    uint64_t now = 1;
    for (auto _ : state)
        Services_Work(g_Services->task, now++);
    Teardown();
}
BENCHMARK(BM_ServicesPassDisabled)->Arg(20);

} // namespace

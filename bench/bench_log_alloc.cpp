// Logging throughput into the RAM ring alone, and WAllocator pairs beside malloc.
#include <benchmark/benchmark.h>

#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cstdlib>

static const char LOG_TAG[] = "bench";

static void BM_LogToRamRing(benchmark::State& state) {
    // Drops whatever logging setup was there before, so that the ring is the one sink this
    // benchmark adds.
    NLog_Shutdown();
    NLog_Initialize();
    NLog_Sink_RamRing_Initialize(0);
    int i = 0;
    for (auto _ : state) LOG_INF("value %d of the benchmark loop, %s", i++, "text");
    state.SetItemsProcessed(state.iterations());
    // Takes the ring down again, leaving no sink behind for benchmarks that follow.
    NLog_Shutdown();
}
BENCHMARK(BM_LogToRamRing);

static void BM_WAllocatorPair(benchmark::State& state) {
    const uint32_t size = (uint32_t)state.range(0);
    for (auto _ : state) {
        // Each block is freed before the next is requested, so a single block from this loop is
        // live at a time.
        void* p = WAllocator_Alloc(size);
        benchmark::DoNotOptimize(p);
        WAllocator_Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WAllocatorPair)->Arg(32)->Arg(512);

static void BM_MallocPair(benchmark::State& state) {
    const size_t size = (size_t)state.range(0);
    for (auto _ : state) {
        void* p = malloc(size);
        // Without this the compiler may remove the malloc and free pair altogether.
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocPair)->Arg(32)->Arg(512);

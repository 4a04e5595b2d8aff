// What the logic benchmarks share: the kinds of a block's inputs and outputs
// as the logic documents name them, the block uuid of a generated document,
// the size of the generated 200-block applications, their seeded generator,
// the monotonic clock in µs, the per-pass statistics the passes report, and
// a logic manager with a scratch storage folder.
#pragma once
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Libs/LinkedList.h"
#include "Libs/WriteBack.h"
#include "Libs/wString.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "logics/Logics.h"

namespace {

constexpr int BLOCKS = 200;

enum Kind { BOOL, DEC, STRING };

inline const char* KindName(Kind k) {
    return k == BOOL ? "BOOL" : k == DEC ? "DEC" : "STRING";
}

// The uuid of block `id` of a generated document (in a buffer the next call reuses).
inline const char* BlockUuid(int id) {
    static char uuid[40];
    snprintf(uuid, sizeof uuid, "5e7a1c00-0000-4000-8000-%012d", id);
    return uuid;
}

inline uint32_t g_seed = 12345;
inline uint32_t Next() {
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

inline double NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Stats {
    double min = 1e300, max = 0, sum = 0;
    uint64_t n = 0, over = 0; // over: samples above 1000 (µs: passes over 1 ms)
    void Add(double x) {
        min = std::min(min, x);
        max = std::max(max, x);
        sum += x;
        n++;
        if (x > 1000) over++;
    }
    void Report(benchmark::State& state, const char* prefix) const {
        if (!n) return;
        state.counters[std::string(prefix) + "_min"] = min;
        state.counters[std::string(prefix) + "_avg"] = sum / (double)n;
        state.counters[std::string(prefix) + "_max"] = max;
    }
    // Passes over 1 ms: those that write a block storage file (atomic rewrite with fsync).
    void ReportOver(benchmark::State& state) const {
        state.counters["passes_over_1ms"] = (double)over;
        state.counters["passes"] = (double)n;
    }
};

// A logic manager of the benchmark's own, its storage in a scratch folder
// "/tmp/ormu-bench-<name>-XXXXXX" that goes with it; logging quiet, the
// scheduler set up once.
struct ScratchManager {
    Logics manager;
    std::string dir;
    std::string prefix;
    explicit ScratchManager(const char* name) : prefix(std::string("/tmp/ormu-bench-") + name + "-") {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        if (!g_StateMachineWorker.table.buffer) StateMachineWorker_Initialize();
        std::string pattern = prefix + "XXXXXX";
        dir = mkdtemp(pattern.data()) ? pattern : "/tmp";
        std::string storage = dir + "/storage";
        mkdir(storage.c_str(), 0700);
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0) abort();
        wString_Set(&manager.storage, storage.c_str());
    }
    ~ScratchManager() {
        WriteBack_Drain(); // the writer may still hold block storage for the folder
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind(prefix, 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }
};

} // namespace

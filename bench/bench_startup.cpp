// Start-up benchmarks, in process, in a scratch folder with no outside host
// set (as a device straight from the box, minus the board):
//   - ColdStartToFirstPass: from the process's start-up call to the end of
//     the first main-loop pass: the controller's start-up (core, remote
//     shell, the controller as the 20th service) and one OrmuCore_Work.
//     again 0: a working folder holding only 19 dynamic apps (first start:
//     settings files and the device's key pair are made); again 1: the folder
//     an earlier start left (keys unlocked, settings read). Disposal is not
//     timed.
//   - IdlePass: one main-loop pass (fullRound 0) and a full round over every
//     task (fullRound 1) with the same 20 services registered and started and
//     nothing to do; the throttle's sleep is stubbed out, so the figure is
//     the pass's own cost.
// Logging goes to the RAM ring at every level, as in the program.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Libs/wrap_key.h"
#include "core/NLog.h"
#include "core/OrmuController.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"

namespace {

constexpr int kServices = 20; // the controller and 19 dynamic apps
const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

struct Scratch {
    std::string dir, oldCwd;
    Scratch() {
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        char pattern[] = "/tmp/bench_startup.XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        if (!dir.empty() && chdir(dir.c_str()) != 0) dir.clear();
        wrapKey = dir + ".wrap.key"; // outside the folder that is emptied; never the real /etc
        wrap_key_SetGlobalPath(wrapKey.c_str());
    }
    std::string wrapKey;
    ~Scratch() {
        if (chdir(oldCwd.c_str()) == 0 && !dir.empty()) RemoveTree(dir);
        unlink(wrapKey.c_str());
        wrap_key_SetGlobalPath(nullptr);
    }
    // An empty folder again, with the dynamic apps' settings only.
    void Reset() {
        if (chdir(oldCwd.c_str()) != 0) return;
        RemoveTree(dir);
        if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0) return;
        mkdir("apps", 0755);
        for (int i = 0; i < kServices - 1; i++) {
            char folder[64];
            snprintf(folder, sizeof folder, "apps/0d0d0d0d-0000-4000-8000-%012d", i);
            mkdir(folder, 0755);
            std::string file = std::string(folder) + "/config.json";
            FILE* f = fopen(file.c_str(), "w");
            if (!f) continue;
            fprintf(f, "{\"version\":1,\"enabled\":true,\"dynamic\":true,\"app\":{\"name\":\"App %d\"}}", i);
            fclose(f);
        }
    }
};

void QuietLogs() {
    NLog_Shutdown();
    NLog_Initialize();
    NLog_Sink_RamRing_Initialize(0);
    NLog_SetGlobalLevel(0);
}

int Registered() {
    return g_Services ? (int)g_Services->list.count : 0;
}

void ColdStartToFirstPass(benchmark::State& state) {
    QuietLogs();
    Scratch scratch;
    if (scratch.dir.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    bool again = state.range(0) != 0;
    if (again) {
        scratch.Reset();
        OrmuController_InitWithMAC(kMac);
        OrmuCore_Work();
        OrmuController_Dispose(nullptr);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (!again) scratch.Reset();
        state.ResumeTiming();
        OrmuController_InitWithMAC(kMac);
        OrmuCore_Work();
        state.PauseTiming();
        if (Registered() != kServices) state.SkipWithError("not every service registered");
        OrmuController_Dispose(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(ColdStartToFirstPass)->Arg(0)->Arg(1)->ArgName("again")->Unit(benchmark::kMillisecond)->UseRealTime();

void NoSleep(uint32_t) {}

// range(0) 0: one OrmuCore_Work (one scheduler step); 1: a full round, as
// many passes as there are round-robin tasks, so every task (the registry's
// walk over the 20 services included) has run once.
void IdlePass(benchmark::State& state) {
    QuietLogs();
    Scratch scratch;
    if (scratch.dir.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    scratch.Reset();
    OrmuController_InitWithMAC(kMac);
    g_StateMachineWorker_Platform.sleepUs = NoSleep;
    // Let every service start and the one-time work of the first passes pass.
    for (int i = 0; i < 1000; i++)
        OrmuCore_Work();
    int started = 0;
    for (LinkedList_Node* n = g_Services ? g_Services->list.head : nullptr; n; n = n->next)
        started += ((Service*)n->item)->started;
    if (Registered() != kServices || started != kServices) state.SkipWithError("not every service started");
    uint32_t passes = state.range(0) ? g_StateMachineWorker.tasks.count : 1;
    for (auto _ : state)
        for (uint32_t i = 0; i < passes; i++)
            benchmark::DoNotOptimize(OrmuCore_Work());
    state.counters["tasks"] = (double)(g_StateMachineWorker.tasks.count + g_StateMachineWorker.prio.count);
    g_StateMachineWorker_Platform.sleepUs = nullptr;
    OrmuController_Dispose(nullptr);
}
BENCHMARK(IdlePass)->Arg(0)->Arg(1)->ArgName("fullRound")->Unit(benchmark::kMicrosecond);

} // namespace

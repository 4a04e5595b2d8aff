// The Logics service: applications registered as "LOGIC" devices and run on
// their points, in a scratch working directory ("virtual", "storage") with
// the service registry, the virtual manager and the Logics service up, as in
// the program (no cloud).
//
// - BM_LogicsRegister beside BM_LogicsParse: LogicsService_RegisterLogic of a
//   200-block application (the device made and saved, its 40 points
//   published, the blocks loaded and wired) and its first tick, against
//   jansson's parse of the same text; each run is one registration of the
//   parsed document (as a bundle hands it in), the unregistration after it is
//   not timed. Goal: at most 3x the parse.
// - BM_LogicsPass/points and BM_LogicsPass/bare: one pass of 20 applications
//   of 50 blocks each (every application's task stepped once, 20 ms apart,
//   a tick each second), 100 of the blocks point IO blocks publishing points
//   (Scope 3), beside the same applications with those blocks unpublished
//   (Scope 0). A flip-flop in every application changes its output points on
//   every pass. The difference over 100 gives the cost per point; goal: the
//   whole pass within the engine's 1 ms.
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "logics/Logic.h"
#include "logics/LogicRegistration.h"
#include "logics/Logics.h"
#include "logics/LogicsService.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"
#include "core/ComValue.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- the documents ----

std::string AppId(int app) {
    char text[40];
    snprintf(text, sizeof text, "a1b2c3d4-%04d-4000-8000-000000000000", app);
    return text;
}

std::string Wire(const char* input, int from) {
    return std::string("{\"type\": \"BOOL\", \"name\": \"") + input + "\", \"output\": \"Output\", \"block\": " +
           std::to_string(from) + "}";
}

// `blocks` blocks: block 1 a NOT wired to itself (flips on every pass), then
// `inputs` BooleanInputs, gates over earlier blocks, and `outputs`
// BooleanOutputs at the end, the even ones wired to the flip-flop (their
// points change on every pass), the odd ones to the last gates. Point IO blocks publish
// with `scope` 3, not with 0.
std::string Application(int app, int blocks, int inputs, int outputs, int scope) {
    std::string id = AppId(app);
    std::string text = "{\"version\": 3, \"id\": \"" + id + "\", \"name\": \"Bench" + std::to_string(app) +
                       "\", \"block\": [";
    auto block = [&](int n, int type, const std::string& extra) {
        char uuid[40];
        snprintf(uuid, sizeof uuid, "5b5b5b5b-%04d-4000-8000-%012d", app, n);
        if (n > 1) text += ", ";
        text += "{\"id\": " + std::to_string(n) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" + uuid +
                "\"" + (extra.empty() ? "" : ", " + extra) + "}";
    };
    block(1, 204, "\"input\": [" + Wire("Input", 1) + "]");
    int n = 2;
    for (int i = 0; i < inputs; i++, n++)
        block(n, 2, "\"constant\": {\"Scope\": " + std::to_string(scope) + ", \"Name\": \"In" + std::to_string(i) +
                        "\", \"Value\": " + (i % 2 ? "true" : "false") + "}");
    static const int gates[] = {201, 202, 203};
    int firstOutput = blocks - outputs + 1;
    for (; n < firstOutput; n++) {
        int a = n - 1, b = 1 + (n * 7) % (n - 1);
        int type = gates[n % 3];
        block(n, type, "\"input\": [" + Wire("Input1", a) + ", " + Wire("Input2", b) + "]");
    }
    for (int i = 0; n <= blocks; i++, n++)
        block(n, 3, "\"constant\": {\"Scope\": " + std::to_string(scope) + ", \"Name\": \"Out" + std::to_string(i) +
                        "\"}, \"input\": [" + Wire("Input", i % 2 ? firstOutput - i : 1) + "]");
    return text + "]}";
}

// ---- the service in a scratch folder ----

struct Ground {
    std::string dir, oldCwd;
    Ground() {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof cwd) ? cwd : "/tmp";
        char pattern[] = "/tmp/ormu-bench-logics-XXXXXX";
        if (!mkdtemp(pattern) || chdir(pattern) != 0) abort();
        dir = pattern;
        if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0 || VirtualManager_Initialize() != 0 ||
            Services_InitializeGlobal() != 0 || LogicsService_Initialize() != 0)
            abort();
    }
    ~Ground() {
        LogicsService_Dispose();
        Services_DisposeGlobal();
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        if (chdir(oldCwd.c_str()) != 0) {
        }
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind("/tmp/ormu-bench-logics-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }
    static Logic* Find(const std::string& id) {
        return Logics_GetApplication(g_LogicsService->manager, id.c_str());
    }
};

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- registration beside the parse ----

constexpr int REGISTER_BLOCKS = 200;

const std::string& RegisterText() {
    static const std::string text = Application(9000, REGISTER_BLOCKS, 20, 20, 3);
    return text;
}

void BM_LogicsParse(benchmark::State& state) {
    const std::string& text = RegisterText();
    for (auto _ : state) {
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        benchmark::DoNotOptimize(doc);
        jansson_decref(doc);
    }
    state.counters["bytes"] = (double)text.size();
}
BENCHMARK(BM_LogicsParse)->Unit(benchmark::kMicrosecond);

void BM_LogicsRegister(benchmark::State& state) {
    Ground ground;
    const std::string& text = RegisterText();
    std::string id = AppId(9000);
    uint64_t now = 1000000;
    for (auto _ : state) {
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr); // a bundle hands the parsed document in
        double start = Seconds();
        int rc = LogicsService_RegisterLogic(id.c_str(), "Bench", doc);
        Logic* logic = rc == 0 ? Ground::Find(id) : nullptr;
        if (!logic) return state.SkipWithError("LogicsService_RegisterLogic failed");
        Logic_TaskWork(logic->task, now += 1000); // the first tick
        state.SetIterationTime(Seconds() - start);
        jansson_decref(doc);
        if (LogicsService_UnregisterLogic(id.c_str()) != 0) return state.SkipWithError("unregister failed");
        StateMachineWorker_Work(&now); // frees the deleted task
    }
    state.counters["blocks"] = REGISTER_BLOCKS;
}
BENCHMARK(BM_LogicsRegister)->Unit(benchmark::kMicrosecond)->UseManualTime();

// ---- a pass of 20 applications ----

constexpr int APPS = 20, APP_BLOCKS = 50, APP_INPUTS = 2, APP_OUTPUTS = 3; // 5 point IO blocks each

void BM_LogicsPass(benchmark::State& state) {
    int scope = (int)state.range(0);
    Ground ground;
    std::vector<Logic*> apps;
    for (int a = 0; a < APPS; a++) {
        std::string id = AppId(a);
        json_t* doc = jansson_loads(Application(a, APP_BLOCKS, APP_INPUTS, APP_OUTPUTS, scope).c_str(), 0, nullptr);
        int rc = LogicsService_RegisterLogic(id.c_str(), "Bench", doc);
        jansson_decref(doc);
        Logic* logic = rc == 0 ? Ground::Find(id) : nullptr;
        if (!logic || logic->blocks.count != APP_BLOCKS) return state.SkipWithError("an application failed");
        apps.push_back(logic);
    }
    uint64_t now = 1000000;
    for (int warm = 0; warm < 100; warm++) {
        now += 20;
        for (Logic* logic : apps) Logic_TaskWork(logic->task, now);
    }
    // Every application's flip-flop moves its outputs on every pass.
    for (Logic* logic : apps) {
        VirtualPoint* out = nullptr;
        if (scope && VirtualDevice_GetPoint(logic->device, "Out0", &out) != 0) return state.SkipWithError("no point");
        std::string before = scope ? ComValue_ToString(&out->value) : "";
        now += 20;
        Logic_TaskWork(logic->task, now);
        if (scope && before == ComValue_ToString(&out->value)) return state.SkipWithError("outputs do not move");
    }
    for (auto _ : state) {
        now += 20;
        for (Logic* logic : apps) Logic_TaskWork(logic->task, now);
    }
    state.counters["points"] = scope ? APPS * (APP_INPUTS + APP_OUTPUTS) : 0;
    state.SetLabel(scope ? "points" : "bare");
}
BENCHMARK(BM_LogicsPass)->Arg(3)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

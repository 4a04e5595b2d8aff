// Point-model benchmarks: one pass of the manager's task over 1,000 devices
// of 10 points each (5 outputs, one of them pushing to the next device, and 5
// inputs pulling from the next device's outputs), the clock moving 20 ms per
// pass as at the scheduler's 50 passes per second, with the debug lines
// written to the RAM ring as the daemon does, and with them off; address
// resolutions over those 1,000 devices; and device-file saves of a device of
// 10 points. The files live in a scratch folder that is the working
// directory while the benchmark runs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "../tests/fakes/VirtualFakes.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

namespace {

struct Scratch : BenchScratch {
    Scratch() : BenchScratch("virtual") {}
};

std::string DeviceId(int i) {
    char id[40];
    snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000001", (unsigned)i);
    return id;
}

// `count` devices of 10 points; device i's connections reach device i + 1.
void Model(int count) {
    NLog_Initialize();
    NLog_Sink_RamRing_Initialize(0);
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    if (VirtualManager_Initialize() != 0) abort();
    VirtualDeviceModel* model = VirtualManager_RegisterModel(nullptr, "device", "BENCH", "Bench");
    model->create = VirtualFake_ModelCreate;
    for (int i = 0; i < count; i++) {
        std::string next = DeviceId((i + 1) % count);
        json_t* points = jansson_array();
        for (int p = 0; p < 5; p++)
            jansson_array_append_new(points, jansson_pack("{s:s, s:i, s:i, s:s}", "name", ("out" + std::to_string(p)).c_str(),
                                                          "direction", 1, "type", 11, "value", "DOUBLE(1)"));
        for (int p = 0; p < 5; p++)
            jansson_array_append_new(points, jansson_pack("{s:s, s:i, s:i}", "name", ("in" + std::to_string(p)).c_str(),
                                                          "direction", 0, "type", 11));
        json_t* connections = jansson_array();
        jansson_array_append_new(connections, jansson_string(("out0>" + next + ".out1").c_str()));
        for (int p = 0; p < 5; p++)
            jansson_array_append_new(connections, jansson_string(("in" + std::to_string(p) + ">" + next + ".out" +
                                                                  std::to_string(p)).c_str()));
        std::string id = DeviceId(i);
        json_t* record = jansson_pack("{s:s, s:s, s:{s:o}, s:o}", "id", id.c_str(), "name", id.c_str(), "data",
                                      "points", points, "connections", connections);
        if (VirtualManager_CreateDevice("BENCH", record, nullptr) != 0) abort();
        jansson_decref(record);
    }
}

void Teardown() {
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    NLog_Shutdown();
}

// One iteration is one pass of the manager's task. Arguments: devices, log level.
void BM_VirtualManagerPass(benchmark::State& state) {
    Scratch scratch;
    Model((int)state.range(0));
    NLog_SetGlobalLevel((int)state.range(1));
    uint64_t now = 10000000;
    for (int i = 0; i < 200; i++) // past the first pull, push and mirror of every point
        VirtualManager_Work(now += 20);
    for (auto _ : state)
        VirtualManager_Work(now += 20);
    NLog_SetGlobalLevel(0);
    Teardown();
    state.counters["per_point"] = benchmark::Counter((double)state.range(0) * 10,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_VirtualManagerPass)->Args({1000, NLOG_TRC})->Args({1000, NLOG_INF})->Unit(benchmark::kMicrosecond);

void BM_VirtualManagerGetPoint(benchmark::State& state) {
    Scratch scratch;
    Model((int)state.range(0));
    NLog_SetGlobalLevel(NLOG_INF);
    std::vector<std::string> addresses;
    for (int i = 0; i < state.range(0); i++)
        for (const char* name : {"out0", "out4", "in2", "in4"})
            addresses.push_back(DeviceId((i * 7919) % (int)state.range(0)) + "." + name);
    size_t next = 0;
    for (auto _ : state) {
        VirtualPoint* point = nullptr;
        if (VirtualManager_GetPoint(addresses[next].c_str(), &point) != 0) abort();
        benchmark::DoNotOptimize(point);
        next = next + 1 == addresses.size() ? 0 : next + 1;
    }
    NLog_SetGlobalLevel(0);
    Teardown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualManagerGetPoint)->Arg(1000);

void BM_VirtualDeviceSave(benchmark::State& state) {
    Scratch scratch;
    Model(1);
    NLog_SetGlobalLevel(NLOG_INF);
    VirtualDevice* device = (VirtualDevice*)LinkedList_GetFirst(&g_VirtualManager->devices);
    int i = 0;
    for (auto _ : state) {
        ComValue value;
        ComValue_Parse(("DOUBLE(" + std::to_string(i++) + ")").c_str(), &value);
        VirtualPoint_SetValue((VirtualPoint*)LinkedList_GetFirst(&device->points), &value);
        if (VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_ValueChanged) != 0) abort();
    }
    NLog_SetGlobalLevel(0);
    Teardown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualDeviceSave)->Unit(benchmark::kMicrosecond)->UseRealTime(); // fsync-bound: wall time

} // namespace

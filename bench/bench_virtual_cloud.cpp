// The virtual manager's cloud side in this process, on injected time.
//
//   BM_VirtualCloudHandler/0..2  calls per second into the sub-session's
//                                handler alone (JSON parameters in, reply out):
//                                "point" "get", "point" "write" (a new value
//                                each call), "list" of 10 devices
//   BM_VirtualCloudMirror/N/T    N points (10 per device) each changing once a
//                                second under a live viewer heartbeat, their
//                                mirrors leaving through the device's wCom
//                                stack to a recording cloud party, for 30 s of
//                                injected time after 5 s of warm-up. The loop
//                                is the controller's: one scheduler step per
//                                millisecond, every priority task each step,
//                                one of 20 round-robin tasks per step (so the
//                                manager's pass and the transport's ageing
//                                come every 20 ms, at 50 passes a second), the
//                                link moving frames each step. T 1: with the
//                                pump task, 0: without it (pumps only after a
//                                queued update, a "REMOVED" and each pass).
// Counters of the mirror runs: delivered updates per second and their ratio
// to the cap (4 in flight, 10 ms apart: 100 a second), the delivered value's
// age (median, 99th percentile), the time from a change to the first
// delivery of that value or a newer one (median, 99th percentile, maximum),
// changes not delivered within 5 s, and entries the full queue dropped.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "../tests/fakes/VirtualFakes.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualManagerCloud.h"
#include "points/VirtualPoint.h"
#include "wcom/CloudClientNetwork.h"
#include "wcom/CloudClientSession.h"
#include "wcom/wComDevice.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

namespace {

uint64_t s_Now = 5000000; // injected monotonic and wall ms

int Clock(clockid_t, timespec* ts) {
    ts->tv_sec = (time_t)(s_Now / 1000);
    ts->tv_nsec = (long)(s_Now % 1000) * 1000000L;
    return 0;
}
void NoSleep(uint32_t) {}

struct Scratch : BenchScratch {
    Scratch() : BenchScratch("vcloud") {}
};

ComValue Value(const char* text) {
    ComValue v;
    ComValue_Parse(text, &v);
    return v;
}

std::string DeviceId(int i) {
    char id[40];
    snprintf(id, sizeof id, "%08x-0000-4000-8000-0000000000c1", (unsigned)i);
    return id;
}

// The controller's side: a device with the Core session, the manager and
// `points` UI64 outputs, 10 per device; and the cloud's party.
struct Rig {
    Scratch scratch;
    wComPeer device, cloud;
    wComSession* core = nullptr;
    CloudClientSession session;
    CloudClientNetwork network;
    std::vector<VirtualPoint*> points;
    std::vector<StateMachineTask*> idle;
    // what the cloud got: per address, the change times not yet delivered
    std::map<std::string, std::deque<uint64_t>> pending;
    std::vector<double> ages, latencies;
    uint64_t delivered = 0;
    bool recording = false;

    static int Received(void* context, ComMessage* message, uint64_t) {
        Rig& r = *(Rig*)context;
        json_t* json = message->content == ComMessage_Content_JSON ? ComMessage_ReadJSON(message) : nullptr;
        const char* src = js_getString(json, "src");
        ComValue value;
        if (src && ComValue_Parse(jansson_readString(json, "value"), &value) > 0 && r.recording) {
            uint64_t changed = ComValue_ToUInt64(&value);
            r.delivered++;
            r.ages.push_back((double)(s_Now - changed));
            std::deque<uint64_t>& waiting = r.pending[src];
            while (!waiting.empty() && waiting.front() <= changed) {
                r.latencies.push_back((double)(s_Now - waiting.front()));
                waiting.pop_front();
            }
        }
        jansson_decref(json);
        return 1;
    }
    // The round-robin tasks the controller has besides the manager; one of
    // them ages the device's transport, as the bus task does.
    static void IdleStep(StateMachineTask*, uint64_t) {}
    static void BusStep(StateMachineTask* task, uint64_t now) { wComPeer_Work((wComPeer*)task->context, now); }

    explicit Rig(int count) {
        g_Portability_Platform.clock_gettime = Clock;
        g_StateMachineWorker_Platform.sleepUs = NoSleep;
        NLog_Initialize();
        NLog_SetGlobalLevel(NLOG_INF);
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        wComSession_RegisterDeviceHooks();
        ComValue deviceId = Value("UUID(0a0a0a0a-0000-4000-8000-00000000000a)");
        ComValue cloudId = Value("UUID(53455256-0000-0000-0000-345a606ee010)");
        wComPeer_Initialize(&device, &deviceId, nullptr);
        wComPeer_Initialize(&cloud, &cloudId, nullptr);
        ComMessage_FuncOut_Set(&cloud.device->hooks, this, nullptr, Received, nullptr);
        ComValue function = Value("STRING(Core)"), none;
        wComDevice_CreateSession(device.device, nullptr, &function, &none, nullptr, &core);
        session.initialized = 1;
        session.session = core;
        g_OrmuCore.session = &session;
        network.device = device.device;
        g_CloudNetwork = &network;
        if (VirtualManager_Initialize() != 0) abort();
        VirtualDeviceModel* model = VirtualManager_RegisterModel(nullptr, "device", "BENCH", "Bench");
        model->create = VirtualFake_ModelCreate;
        for (int d = 0; d * 10 < count; d++) {
            json_t* list = jansson_array();
            for (int p = 0; p < 10 && d * 10 + p < count; p++) {
                char name[8];
                snprintf(name, sizeof name, "p%d", p);
                jansson_array_append_new(list, jansson_pack("{s:s, s:i, s:i}", "name", name, "direction", 1, "type", 4));
            }
            std::string id = DeviceId(d);
            json_t* record = jansson_pack("{s:s, s:s, s:{s:o}}", "id", id.c_str(), "name", id.c_str(), "data",
                                          "points", list);
            VirtualDevice* made = nullptr;
            if (VirtualManager_CreateDevice("BENCH", record, &made) != 0) abort();
            jansson_decref(record);
            for (LinkedList_Node* node = made->points.head; node; node = node->next)
                points.push_back((VirtualPoint*)node->item);
        }
        idle.push_back(StateMachineWorker_CreateTask(&device, BusStep, "Bus", nullptr));
        while (idle.size() < 19)
            idle.push_back(StateMachineWorker_CreateTask(nullptr, IdleStep, "Idle", nullptr));
    }
    ~Rig() {
        VirtualManager_Dispose();
        g_CloudNetwork = nullptr;
        g_OrmuCore.session = nullptr;
        wComDevice_DestroySession(device.device, core);
        wComPeer_Dispose(&device);
        wComPeer_Dispose(&cloud);
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        NLog_Shutdown();
        g_Portability_Platform.clock_gettime = nullptr;
        g_StateMachineWorker_Platform.sleepUs = nullptr;
    }

    // One millisecond: the owner's changes due now, one scheduler step, the link.
    void Step() {
        s_Now++;
        size_t n = points.size();
        uint64_t phase = s_Now % 1000;
        for (size_t i = phase * n / 1000; i < (phase + 1) * n / 1000; i++) {
            char text[40];
            snprintf(text, sizeof text, "UI64(%llu)", (unsigned long long)s_Now);
            ComValue value = Value(text);
            VirtualPoint_SetValue(points[i], &value);
            if (recording) {
                char address[VIRTUAL_ADDRESS_MAX + 1];
                snprintf(address, sizeof address, "%s.%s", points[i]->device->id.text, points[i]->name);
                pending[address].push_back(s_Now);
            }
        }
        if (s_Now % 10000 == 0) g_VirtualManager->heartbeat = s_Now; // the viewer's heartbeat
        StateMachineWorker_Work(&s_Now);
        uint8_t frame[ComMessage_MAX_SIZE];
        for (int i = 0; i < 4; i++) {
            uint32_t length = wComPeer_TakeFrame(&device, frame, sizeof frame, s_Now);
            if (!length) break;
            wComPeer_GiveFrame(&cloud, frame, length, s_Now);
        }
        for (int i = 0; i < 4; i++) {
            uint32_t length = wComPeer_TakeFrame(&cloud, frame, sizeof frame, s_Now);
            if (!length) break;
            wComPeer_GiveFrame(&device, frame, length, s_Now);
        }
        wComPeer_Work(&cloud, s_Now);
    }
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = (size_t)(p * (double)(values.size() - 1) + 0.5);
    return values[at];
}

void BM_VirtualCloudMirror(benchmark::State& state) {
    const int count = (int)state.range(0);
    const bool pumpTask = state.range(1) != 0;
    for (auto _ : state) {
        Rig rig(count);
        if (!pumpTask) {
            StateMachineWorker_DeleteTask(g_VirtualManager->pumpTask);
            g_VirtualManager->pumpTask = nullptr;
        }
        g_VirtualManager->heartbeat = s_Now;
        for (int i = 0; i < 5000; i++)
            rig.Step();
        uint64_t dropped = g_VirtualManager->updates.dropped;
        rig.recording = true;
        const int window = 30000;
        for (int i = 0; i < window; i++)
            rig.Step();
        rig.recording = false;
        uint64_t late = 0;
        for (auto& [address, waiting] : rig.pending)
            for (uint64_t changed : waiting)
                late += s_Now - changed > 5000;
        for (double l : rig.latencies)
            late += l > 5000;
        double rate = rig.delivered * 1000.0 / window;
        state.counters["delivered_per_s"] = rate;
        state.counters["of_cap"] = rate / (1000.0 / VIRTUALMANAGER_SEND_SPACING_MS);
        state.counters["age_p50_ms"] = Percentile(rig.ages, 0.5);
        state.counters["age_p99_ms"] = Percentile(rig.ages, 0.99);
        state.counters["latency_p50_ms"] = Percentile(rig.latencies, 0.5);
        state.counters["latency_p99_ms"] = Percentile(rig.latencies, 0.99);
        state.counters["latency_max_ms"] = rig.latencies.empty() ? 0 : Percentile(rig.latencies, 1.0);
        state.counters["late_over_5s"] = (double)late;
        state.counters["dropped"] = (double)(g_VirtualManager->updates.dropped - dropped);
        size_t never = 0;
        for (auto& [address, waiting] : rig.pending)
            never += !waiting.empty() && s_Now - waiting.front() > 5000;
        state.counters["points_waiting_over_5s"] = (double)never;
    }
}
BENCHMARK(BM_VirtualCloudMirror)
    ->ArgsProduct({{100, 400, 1000}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The handler alone: 0 "point" "get", 1 "point" "write", 2 "list".
void BM_VirtualCloudHandler(benchmark::State& state) {
    Rig rig(100);
    ComMessage message;
    ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
    message.cryptography.AES_Decrypted = 1;
    message.cryptography.Authenticated = 1;
    const char* method = state.range(0) == 2 ? "list" : "point";
    ComMessage_SetMethodString(&message, method);
    std::string address = DeviceId(3) + ".p4";
    json_t* params = state.range(0) == 0   ? jansson_pack("{s:s, s:s}", "cmd", "get", "id", address.c_str())
                     : state.range(0) == 1 ? jansson_pack("{s:s, s:s, s:s}", "cmd", "write", "id", address.c_str(),
                                                          "value", "UI64(0)")
                                           : jansson_object();
    uint64_t n = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            char text[40];
            snprintf(text, sizeof text, "UI64(%llu)", (unsigned long long)++n);
            jansson_object_set_new(params, "value", jansson_string(text));
        }
        json_t* reply = nullptr;
        int code = VirtualManager_JSON_Received(g_VirtualManager, &message, params, &reply,
                                                wComTransport_EventData(s_Now));
        if (code != 0 || !reply) abort();
        char* text = jansson_dumps(reply, JSON_COMPACT); // the session serialises the reply
        benchmark::DoNotOptimize(text);
        jansson_free_text(text);
        jansson_decref(reply);
    }
    jansson_decref(params);
    ComMessage_Dispose(&message);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualCloudHandler)->DenseRange(0, 2);

} // namespace

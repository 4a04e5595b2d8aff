// Alarm benchmarks. 1,000 static alarms, each an AND of three leaves over
// 1,000 points (100 devices of 10 DOUBLE points; alarm i reads points i, i+1
// and i+2, every leaf true, so no group stops early), each leaf keeping the
// point its address resolved to while the point model stands unchanged:
// evaluations per second of the definitions, and one
// pass of the service's task with every alarm due. Beside them, in the same
// run, muParser evaluating the same three comparisons per alarm over bound
// variables (the floor without look-ups), and the look-ups alone. Then 100 dirty alarms saved in one
// pass, beside a plain write + fsync + rename of the same bytes (the disk's
// limit), alternating. The files live in a scratch folder that is the
// working directory while the benchmark runs.
//
// muParser comes from Debian's libmuparser-dev (scripts/setup bench).
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "../tests/fakes/VirtualFakes.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

namespace {

constexpr int ALARMS = 1000;
constexpr int DEVICES = 100;
constexpr int POINTS_PER_DEVICE = 10;
constexpr int POINTS = DEVICES * POINTS_PER_DEVICE;
constexpr int SAVED = 100;

struct Scratch : BenchScratch {
    Scratch() : BenchScratch("alarms") {}
};

std::string DeviceId(int i) {
    char id[40];
    snprintf(id, sizeof id, "%08x-0000-4000-8000-0000000000a1", (unsigned)i);
    return id;
}
std::string Address(int point) {
    point %= POINTS;
    char name[16];
    snprintf(name, sizeof name, ".p%d", point % POINTS_PER_DEVICE);
    return DeviceId(point / POINTS_PER_DEVICE) + name;
}
double Value(int point) {
    return 25.0 + (double)(point % POINTS % 7); // 25..31
}

// The leaves of alarm i: point i > 20.5, point i+1 < 40, point i+2 == its value.
struct Leaf {
    int point;
    const char* op;
    double value;
};
std::vector<Leaf> Leaves(int i) {
    return {{i, ">", 20.5}, {i + 1, "<", 40.0}, {i + 2, "==", Value(i + 2)}};
}

// The point model with its values and the alarm service with its 1,000 alarms.
void Model() {
    NLog_SetGlobalLevel(NLOG_ERR);
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    if (VirtualManager_Initialize() != 0) abort();
    VirtualDeviceModel* model = VirtualManager_RegisterModel(nullptr, "device", "BENCH", "Bench");
    model->create = VirtualFake_ModelCreate;
    for (int d = 0; d < DEVICES; d++) {
        json_t* points = jansson_array();
        for (int p = 0; p < POINTS_PER_DEVICE; p++) {
            ComValue value;
            ComValue_SetDouble(&value, 1, Value(d * POINTS_PER_DEVICE + p));
            char name[16];
            snprintf(name, sizeof name, "p%d", p);
            jansson_array_append_new(points, jansson_pack("{s:s, s:i, s:i, s:s}", "name", name, "direction", 1,
                                                          "type", (int)COMVALUE_DOUBLE, "value",
                                                          ComValue_ToString(&value)));
        }
        std::string id = DeviceId(d);
        json_t* record = jansson_pack("{s:s, s:s, s:{s:o}}", "id", id.c_str(), "name", id.c_str(), "data",
                                      "points", points);
        if (VirtualManager_CreateDevice("BENCH", record, nullptr) != 0) abort();
        jansson_decref(record);
    }
    if (Alarms_Initialize() != 0) abort();
    for (int i = 0; i < ALARMS; i++) {
        json_t* leaves = jansson_array();
        for (const Leaf& leaf : Leaves(i)) {
            ComValue value;
            ComValue_SetDouble(&value, 1, leaf.value);
            jansson_array_append_new(leaves, jansson_pack("{s:s, s:s, s:s}", "point", Address(leaf.point).c_str(),
                                                          "operator", leaf.op, "value", ComValue_ToString(&value)));
        }
        char id[16];
        snprintf(id, sizeof id, "alarm%d", i);
        json_t* object = jansson_pack("{s:s, s:s, s:i, s:{s:s, s:o}}", "id", id,
                                      "title", "Pump stopped", "delay", 0, "conditions", "logic", "AND",
                                      "conditions", leaves);
        if (Alarms_CreateDefinition(object) != 0) abort();
        jansson_decref(object);
    }
}

void Teardown() {
    Alarms_Dispose();
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}

std::vector<AlarmDefinition*> Definitions() {
    std::vector<AlarmDefinition*> list;
    for (LinkedList_Node* n = g_Alarms->definitions.head; n; n = n->next)
        list.push_back((AlarmDefinition*)n->item);
    return list;
}

// One iteration evaluates every definition once.
void BM_AlarmEvaluate(benchmark::State& state) {
    Scratch scratch;
    Model();
    std::vector<AlarmDefinition*> list = Definitions();
    uint64_t now = 10000000;
    for (AlarmDefinition* d : list) // active after the first two evaluations
        for (int k = 0; k < 2; k++)
            AlarmDefinition_Evaluate(d, now += 1);
    for (AlarmDefinition* d : list)
        if (!d->state || !d->alarming) abort(); // every leaf true
    for (auto _ : state)
        for (AlarmDefinition* d : list)
            AlarmDefinition_Evaluate(d, now);
    state.SetItemsProcessed(state.iterations() * ALARMS);
    Teardown();
}
BENCHMARK(BM_AlarmEvaluate)->Unit(benchmark::kMicrosecond);

// One iteration is one pass of the task with all 1,000 alarms due.
void BM_AlarmsPassAllDue(benchmark::State& state) {
    Scratch scratch;
    Model();
    uint64_t now = 10000000;
    for (int k = 0; k < 3; k++) // active, and saved, before the measured passes
        Alarms_Work(now += ALARMS_SAVE_INTERVAL_MS);
    for (auto _ : state)
        Alarms_Work(now += 1000); // every alarm's interval has passed
    for (AlarmDefinition* d : Definitions())
        if (d->nextEval != now + 1000) abort();
    state.SetItemsProcessed(state.iterations() * ALARMS);
    Teardown();
}
BENCHMARK(BM_AlarmsPassAllDue)->Unit(benchmark::kMicrosecond);

// The share of the address look-ups: the 3,000 leaves' points resolved and
// read (VirtualManager_GetPoint, VirtualPoint_PeekValue) without comparing.
void BM_AlarmLeafLookups(benchmark::State& state) {
    Scratch scratch;
    Model();
    std::vector<std::string> addresses;
    for (int i = 0; i < ALARMS; i++)
        for (const Leaf& leaf : Leaves(i))
            addresses.push_back(Address(leaf.point));
    for (auto _ : state)
        for (const std::string& address : addresses) {
            VirtualPoint* point = nullptr;
            ComValue value;
            if (VirtualManager_GetPoint(address.c_str(), &point) != 0 || VirtualPoint_PeekValue(point, &value) != 0)
                abort();
            benchmark::DoNotOptimize(value);
        }
    state.SetItemsProcessed(state.iterations() * ALARMS);
    Teardown();
}
BENCHMARK(BM_AlarmLeafLookups)->Unit(benchmark::kMicrosecond);

// The same comparisons in muParser over bound variables: one iteration
// evaluates the 1,000 expressions once.
void BM_MuParserBound(benchmark::State& state) {
    std::vector<double> values(POINTS);
    for (int p = 0; p < POINTS; p++)
        values[p] = Value(p);
    std::vector<std::unique_ptr<mu::Parser>> parsers;
    for (int i = 0; i < ALARMS; i++) {
        auto parser = std::make_unique<mu::Parser>();
        std::vector<Leaf> leaves = Leaves(i);
        std::string expression;
        for (size_t k = 0; k < leaves.size(); k++) {
            char name[16];
            snprintf(name, sizeof name, "v%d", (int)k);
            parser->DefineVar(name, &values[leaves[k].point % POINTS]);
            if (k) expression += " && ";
            expression += std::string(name) + " " + leaves[k].op + " " + std::to_string(leaves[k].value);
        }
        parser->SetExpr(expression);
        if (parser->Eval() != 1.0) abort(); // same results as the alarms
        parsers.push_back(std::move(parser));
    }
    for (auto _ : state)
        for (auto& parser : parsers)
            benchmark::DoNotOptimize(parser->Eval());
    state.SetItemsProcessed(state.iterations() * ALARMS);
}
BENCHMARK(BM_MuParserBound)->Unit(benchmark::kMicrosecond);

// One iteration saves 100 dirty alarms in one pass (the measured time),
// then writes the same bytes the plain way: each to a temporary file in the
// same folder, fsync, rename over the file (counter "plain_ms"). The two
// alternate, so a busy disk weighs on both alike; "ratio" is plain time over
// the alarms' time (1 is the disk's limit).
void BM_AlarmsSave100(benchmark::State& state) {
    Scratch scratch;
    Model();
    std::vector<AlarmDefinition*> list = Definitions();
    list.resize(SAVED);
    std::vector<std::string> names, bytes;
    for (AlarmDefinition* d : list) {
        json_t* json = AlarmDefinition_ToJSON(d);
        char* text = jansson_dumps(json, JSON_INDENT(1));
        bytes.push_back(text);
        jansson_free_text(text);
        jansson_decref(json);
        names.push_back(std::string("plain/") + d->id + ".alarm");
    }
    if (mkdir("plain", 0700) != 0) abort();
    double alarms = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (AlarmDefinition* d : list)
            d->dirty = 1;
        Alarms_SaveDirtyDefinitions();
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < SAVED; i++) {
            std::string temp = names[i] + ".tmp";
            int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, bytes[i].data(), bytes[i].size()) != (ssize_t)bytes[i].size() ||
                fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), names[i].c_str()) != 0)
                abort();
        }
        auto t2 = std::chrono::steady_clock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        alarms += a;
        plain += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    state.counters["plain_ms"] = 1000.0 * plain / (double)state.iterations();
    state.counters["ratio"] = plain / alarms;
    Teardown();
}
BENCHMARK(BM_AlarmsSave100)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

// Week schedules: next-occurrence computations of a weekly item with 50
// exclusion events and 10 exclusion ranges beside python3-dateutil's
// rruleset (the same weekly rule and exdates, after()) on the same reference
// times in the same run (results compared, rate ratio reported); a year's
// "item.events" listing; loading a 500-item schedule file beside a bare
// json-parser parse of its text; the single steps of a schedule's load, first
// work pass and cloud write at 10, 50 and 500 items.
//
// The zone is the device's default; the wall clock is fixed before every
// exclusion event, so none is dropped while measuring. The reference run
// needs Debian's python3 with python3-dateutil (scripts/setup bench).
#include "Libs/WriteBack.h"
#include "Libs/jansson.h"
#include "Libs/wString.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/portability.h"
#include "logics/wScheduleV2.h"
#include "logics/wScheduleV2Item.h"
#include "logics/wScheduleV2ItemOccurrence.h"
#include "logics/wSchedulesV2.h"
#include "logics/wSchedulesV2Cloud.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// json-parser's two entry points, declared here: its header cannot share a
// translation unit with jansson's.
extern "C" _json_value* json_parse(const char* json, size_t length);
extern "C" void json_value_free(_json_value* value);

namespace {

constexpr char TZ[] = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";
constexpr char PYTHON[] = "/usr/bin/python3";
constexpr int PROBES = 300;

int FixedClock(clockid_t, timespec* ts) {
    ts->tv_sec = 1733011200; // 2024-12-01, before every exclusion event
    ts->tv_nsec = 0;
    return 0;
}

void Setup() {
    static bool done = false;
    if (done) return;
    setenv("TZ", TZ, 1);
    tzset();
    g_Portability_Platform.clock_gettime = FixedClock;
    NLog_SetGlobalLevel(NLOG_ERR + 1);
    done = true;
}

std::string LocalText(int64_t epoch) {
    DateTime value;
    DateTime_SetEpoch(&value, epoch);
    return value.local.text;
}
int64_t Local(const char* text) {
    DateTime value;
    DateTime_Parse(&value, text);
    return value.epoch;
}

// Mondays, Wednesdays and Fridays at 08:00 from 2025-01-06 (a Monday).
std::vector<std::string> Occurrences(int count) {
    std::vector<std::string> out;
    DateTime day;
    DateTime_Parse(&day, "2025-01-06 08:00:00");
    while ((int)out.size() < count) {
        int wday = day.local.tm.tm_wday;
        if (wday == 1 || wday == 3 || wday == 5) out.push_back(day.local.text);
        DateTime_AddDays(&day, 1);
    }
    return out;
}
// Every third occurrence of the first 150: 50 exclusion events over the year.
std::vector<std::string> ExcludedStarts() {
    std::vector<std::string> all = Occurrences(150), out;
    for (size_t i = 1; i < all.size(); i += 3)
        out.push_back(all[i]);
    return out;
}
std::vector<std::string> Probes() {
    std::vector<std::string> out;
    int64_t t = Local("2025-01-01 12:00:00");
    for (int i = 0; i < PROBES; i++) {
        out.push_back(LocalText(t));
        DateTime_AddLocalDays(t, 1, &t);
    }
    return out;
}

std::string ItemJson() {
    std::string events, ranges;
    for (const std::string& s : ExcludedStarts())
        events += (events.empty() ? "" : ", ") + std::string("{\"start\": \"") + s + "\"}";
    for (int m = 1; m <= 10; m++) { // in 2024, before the start date: searched, never met
        char r[96];
        snprintf(r, sizeof r, "%s{\"start\": \"2024-%02d-01\", \"end\": \"2024-%02d-05\"}", m > 1 ? ", " : "", m, m);
        ranges += r;
    }
    return "{\"uuid\": \"5d0c3f9e-1b2a-4c3d-8e4f-001122334455\", \"title\": \"Bench\", \"description\": \"\", "
           "\"startDate\": \"2025-01-06\", \"holidays\": \"ignore\", \"priority\": 0, \"outputs\": [\"Pump\"], "
           "\"value\": {\"enabled\": false, \"value\": 0}, \"excludes\": {\"range\": [" + ranges +
           "], \"event\": [" + events + "]}, \"repeat\": {\"type\": \"week\", \"every\": 1, "
           "\"days\": [\"mon\", \"wed\", \"fri\"], \"time\": [{\"start\": \"08:00:00\", \"end\": \"10:00:00\"}], "
           "\"range\": []}}";
}

wScheduleV2Item* MakeItem(const std::string& json) {
    char error[128];
    _json_value* doc = wScheduleV2_ParseJSON(json.c_str(), json.size(), error);
    wScheduleV2Item* item = nullptr;
    if (doc) wScheduleV2Item_Initialize(nullptr, doc, &item);
    wScheduleV2_FreeJSON(doc);
    return item;
}

// ---- the reference: python3-dateutil, run once per process ----

constexpr char REFERENCE[] = R"PY(
import sys, time, statistics
from datetime import datetime
from dateutil.rrule import rrule, rruleset, WEEKLY, MO, WE, FR
lines = open(sys.argv[1]).read().splitlines()
fmt = '%Y-%m-%d %H:%M:%S'
ex = [datetime.strptime(l[2:], fmt) for l in lines if l.startswith('X ')]
probes = [datetime.strptime(l[2:], fmt) for l in lines if l.startswith('P ')]
rs = rruleset()
rs.rrule(rrule(WEEKLY, byweekday=(MO, WE, FR), dtstart=datetime(2025, 1, 6, 8, 0)))
for d in ex:
    rs.exdate(d)
results = [rs.after(p) for p in probes]
runs = []
for _ in range(5):
    t0 = time.perf_counter()
    for p in probes:
        rs.after(p)
    runs.append((time.perf_counter() - t0) / len(probes))
print('NS %.1f' % (statistics.median(runs) * 1e9))
for r in results:
    print('R ' + (r.strftime(fmt) if r else 'None'))
)PY";

struct Reference {
    bool ran = false;
    std::string error;
    double nsPerCall = 0;
    std::vector<std::string> results;
};

const Reference& RunReference() {
    static Reference ref;
    if (ref.ran) return ref;
    ref.ran = true;
    if (access(PYTHON, X_OK) != 0) {
        ref.error = "no /usr/bin/python3 (scripts/setup bench)";
        return ref;
    }
    char dir[] = "/tmp/bench_schedules.XXXXXX";
    if (!mkdtemp(dir)) {
        ref.error = "no scratch folder";
        return ref;
    }
    std::string script = std::string(dir) + "/reference.py", input = std::string(dir) + "/input.txt";
    FILE* f = fopen(script.c_str(), "w");
    if (f) {
        fputs(REFERENCE, f);
        fclose(f);
    }
    f = fopen(input.c_str(), "w");
    if (f) {
        for (const std::string& s : ExcludedStarts())
            fprintf(f, "X %s\n", s.c_str());
        for (const std::string& s : Probes())
            fprintf(f, "P %s\n", s.c_str());
        fclose(f);
    }
    std::string command = std::string(PYTHON) + " " + script + " " + input + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char line[256];
    std::string output;
    while (pipe && fgets(line, sizeof line, pipe)) {
        output += line;
        line[strcspn(line, "\n")] = 0;
        if (strncmp(line, "NS ", 3) == 0) ref.nsPerCall = atof(line + 3);
        if (strncmp(line, "R ", 2) == 0) ref.results.push_back(line + 2);
    }
    int status = pipe ? pclose(pipe) : -1;
    unlink(script.c_str());
    unlink(input.c_str());
    rmdir(dir);
    if (status != 0 || ref.nsPerCall <= 0)
        ref.error = "python3-dateutil reference failed (scripts/setup bench): " + output.substr(0, 200);
    return ref;
}

void BM_NextOccurrence_WeeklyWith50Exclusions_vsDateutil(benchmark::State& state) {
    Setup();
    const Reference& ref = RunReference();
    if (!ref.error.empty()) return state.SkipWithError(ref.error.c_str());
    wScheduleV2Item* item = MakeItem(ItemJson());
    if (!item || item->excludeEvents.count != 50 || item->excludeRanges.count != 10)
        return state.SkipWithError("the item cannot be made");
    std::vector<int64_t> probes;
    for (const std::string& p : Probes())
        probes.push_back(Local(p.c_str()));
    // The same occurrences as the reference, or no figure at all.
    for (size_t i = 0; i < probes.size(); i++) {
        wScheduleV2Item_Occurrence o;
        wScheduleV2Item_Process(item, probes[i], &o);
        if (i >= ref.results.size() || ref.results[i] != o.start.local.text) {
            wScheduleV2Item_Dispose(item);
            return state.SkipWithError(("differs from the reference at " + std::to_string(i)).c_str());
        }
    }
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (int64_t t : probes) {
            wScheduleV2Item_Occurrence o;
            benchmark::DoNotOptimize(wScheduleV2Item_Process(item, t, &o));
        }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
    const double calls = (double)state.iterations() * (double)probes.size();
    state.SetItemsProcessed(state.iterations() * (int64_t)probes.size());
    state.counters["ours_per_s"] = benchmark::Counter((double)state.iterations() * (double)probes.size(),
                                                      benchmark::Counter::kIsRate);
    state.counters["dateutil_per_s"] = 1e9 / ref.nsPerCall;
    state.counters["ratio_x"] = calls > 0 && ns > 0 ? ref.nsPerCall / (ns / calls) : 0; // ours per second / dateutil's
    wScheduleV2Item_Dispose(item);
}
BENCHMARK(BM_NextOccurrence_WeeklyWith50Exclusions_vsDateutil)->Unit(benchmark::kMicrosecond);

void BM_ItemEvents_Year(benchmark::State& state) {
    Setup();
    wScheduleV2Item* item = MakeItem(ItemJson());
    if (!item) return state.SkipWithError("the item cannot be made");
    size_t listed = 0;
    for (auto _ : state) {
        json_t* list = wScheduleV2Item_GetEvents(item, "2025-01-01", "2026-01-01", 0);
        listed = jansson_array_size(list);
        jansson_decref(list);
    }
    state.counters["occurrences"] = (double)listed;
    wScheduleV2Item_Dispose(item);
}
BENCHMARK(BM_ItemEvents_Year)->Unit(benchmark::kMillisecond);

// ---- a 500-item schedule file ----

constexpr char SCHEDULE_UUID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct ScheduleFile {
    std::string dir, text;
    bool ok = false;
    ~ScheduleFile() { // the scratch folder goes with the process
        if (dir.empty()) return;
        unlink((dir + "/Schedules/" + SCHEDULE_UUID + ".json").c_str());
        rmdir((dir + "/Schedules").c_str());
        rmdir(dir.c_str());
    }
};
const ScheduleFile& File500() {
    static ScheduleFile file;
    if (file.ok || !file.dir.empty()) return file;
    char dir[] = "/tmp/bench_schedules_file.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("Schedules", 0777) != 0) return file;
    file.dir = dir;
    const char* const outputs[8] = {"Pump", "Fan", "", "", "", "", "", ""};
    wScheduleV2* schedule = nullptr;
    if (wScheduleV2_Initialize(nullptr, SCHEDULE_UUID, "Bench", outputs, &schedule) != 0) return file;
    std::string item = ItemJson();
    const size_t at = item.find("5d0c3f9e-1b2a-4c3d-8e4f-001122334455");
    for (int i = 0; i < 500; i++) {
        char id[40];
        snprintf(id, sizeof id, "5d0c3f9e-1b2a-4c3d-8e4f-%012d", i);
        item.replace(at, 36, id);
        char error[128];
        _json_value* doc = wScheduleV2_ParseJSON(item.c_str(), item.size(), error);
        wScheduleV2Item* created = nullptr;
        if (doc) wScheduleV2_CreateItem(schedule, doc, &created, false);
        wScheduleV2_FreeJSON(doc);
    }
    bool saved = schedule->items.count == 500 && wScheduleV2_Save(schedule) == 0;
    wScheduleV2_Dispose(schedule);
    wString text;
    if (saved && wString_Initialize(&text, 4096) == 0) {
        if (wString_ReadFromFile(&text, (std::string("Schedules/") + SCHEDULE_UUID + ".json").c_str(), 20) == 0)
            file.text.assign(text.buffer, text.length);
        wString_Dispose(&text);
    }
    file.ok = !file.text.empty();
    return file;
}

void BM_LoadSchedule_500Items(benchmark::State& state) {
    Setup();
    const ScheduleFile& file = File500();
    if (!file.ok) return state.SkipWithError("the file cannot be made");
    const char* const outputs[8] = {"Pump", "Fan", "", "", "", "", "", ""};
    for (auto _ : state) {
        wScheduleV2* schedule = nullptr;
        if (wScheduleV2_Initialize(nullptr, SCHEDULE_UUID, "Bench", outputs, &schedule) != 0 ||
            schedule->items.count != 500 || schedule->needSave)
            return state.SkipWithError("the file did not load clean");
        state.PauseTiming(); // the load only, as the parse below is measured without its release
        wScheduleV2_Dispose(schedule);
        state.ResumeTiming();
    }
    state.counters["bytes"] = (double)file.text.size();
}
BENCHMARK(BM_LoadSchedule_500Items)->Unit(benchmark::kMillisecond);

void BM_ParseSchedule_500Items_BareJsonParser(benchmark::State& state) {
    Setup();
    const ScheduleFile& file = File500();
    if (!file.ok) return state.SkipWithError("the file cannot be made");
    for (auto _ : state) {
        _json_value* doc = json_parse(file.text.c_str(), file.text.size());
        if (!doc) return state.SkipWithError("the text does not parse");
        state.PauseTiming();
        json_value_free(doc);
        state.ResumeTiming();
    }
    state.counters["bytes"] = (double)file.text.size();
}
BENCHMARK(BM_ParseSchedule_500Items_BareJsonParser)->Unit(benchmark::kMillisecond);

// ---- the single steps of a schedule load, as one pass makes each ----

// Schedules of `items` items as above, each step timed on its own: the load
// (wScheduleV2_Begin, then each wScheduleV2_Continue as one task step makes
// it: a slice of the file, the search for "items", a slice of entries made
// into items, the members around them), the first work pass after it (each
// of its calls, a slice of items), and a
// cloud "write" replacing every item through the sub-session's hook, then
// each task step of the manager until it is answered (entries made in
// slices, the commit, the wait for the file, the replaced items freed).
// Counters: the longest single step of each over the repetitions (ms), to
// set beside the 2 ms one step of a pass may take, and the steps each needs.
void BM_ScheduleSteps(benchmark::State& state) {
    Setup();
    const int count = (int)state.range(0);
    char dir[] = "/tmp/bench_schedule_steps.XXXXXX";
    char home[4096];
    if (!getcwd(home, sizeof home) || !mkdtemp(dir) || chdir(dir) != 0 || mkdir("Schedules", 0777) != 0)
        return state.SkipWithError("no scratch folder");
    const char* const outputs[8] = {"Pump", "Fan", "", "", "", "", "", ""};
    std::string item = ItemJson(), text = "{\"version\": 2, \"name\": \"Bench\", \"items\": [";
    const size_t at = item.find("5d0c3f9e-1b2a-4c3d-8e4f-001122334455");
    for (int i = 0; i < count; i++) {
        char id[40];
        snprintf(id, sizeof id, "5d0c3f9e-1b2a-4c3d-8e4f-%012d", i);
        item.replace(at, 36, id);
        text += (i ? ", " : "") + item;
    }
    text += "]}";
    wScheduleV2* made = nullptr;
    bool ok = wScheduleV2_Initialize(nullptr, SCHEDULE_UUID, "Bench", outputs, &made) == 0 &&
              wSchedulesV2_ApplyWrite(nullptr, made, text.c_str()) == 0 && (int)made->items.count == count;
    wScheduleV2_Dispose(made);
    WriteBack_Drain();
    if (!ok) return state.SkipWithError("the schedule cannot be made");
    // The cloud's call: the write's parameters as the session hands them over.
    json_t* params = jansson_loads(text.c_str(), 0, nullptr);
    jansson_object_set_new(params, "uuid", jansson_string(SCHEDULE_UUID));
    ComMessage call;
    ComMessage_Initialize(&call, ComMessage_Type_Request, -1);
    ComMessage_SetMethodString(&call, "write");
    call.cryptography.RSA_Decrypted = 1;
    call.cryptography.Authenticated = 1;
    // A manager without task or session: its steps are run here.
    wSchedulesV2 manager;
    LinkedList_Initialize(&manager.schedules);
    LinkedList_Initialize(&manager.calls);
    LinkedList_Initialize(&manager.retired);
    auto Ms = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    double open = 0, work = 0, write = 0;
    int steps = 0, writeSteps = 0, workCalls = 0;
    uint64_t now = 1000;
    for (auto _ : state) {
        wScheduleV2* schedule = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        int rc = wScheduleV2_Begin(&manager, SCHEDULE_UUID, "Bench", outputs, &schedule);
        open = std::max(open, Ms(t0));
        steps = 0;
        while (rc == 0 || rc == 1) {
            t0 = std::chrono::steady_clock::now();
            rc = wScheduleV2_Continue(schedule);
            open = std::max(open, Ms(t0));
            steps++;
            if (rc == 0) break;
        }
        if (rc != 0 || (int)schedule->items.count != count) {
            wScheduleV2_Dispose(schedule);
            return state.SkipWithError("the file did not load");
        }
        LinkedList_AddLast(&manager.schedules, schedule);
        wScheduleV2_Work(schedule, now += 1000); // the first call only sets its pace
        now += 1000;
        workCalls = 0;
        do { // the pass, a slice of items per call
            t0 = std::chrono::steady_clock::now();
            wScheduleV2_Work(schedule, now);
            work = std::max(work, Ms(t0));
            workCalls++;
        } while (schedule->sweeping);

        json_t* reply = nullptr;
        t0 = std::chrono::steady_clock::now();
        rc = wSchedulesV2_JSON_Received(&manager, &call, params, &reply, nullptr);
        write = std::max(write, Ms(t0));
        writeSteps = 1;
        while (rc == 0 && (manager.calls.count > 0 || manager.retired.count > 0) && writeSteps < 100000) {
            t0 = std::chrono::steady_clock::now();
            wSchedulesV2_Work(&manager, now); // the clock stands: no work pass of the schedule falls in
            write = std::max(write, Ms(t0));
            writeSteps++;
        }
        if (reply) jansson_decref(reply);
        WriteBack_Drain();
        LinkedList_Remove(&manager.schedules, schedule);
        const bool replaced = (int)schedule->items.count == count && !schedule->needSave;
        wScheduleV2_Dispose(schedule);
        if (rc != 0 || !replaced) return state.SkipWithError("the write was refused");
    }
    ComMessage_Dispose(&call);
    jansson_decref(params);
    LinkedList_Dispose(&manager.schedules);
    LinkedList_Dispose(&manager.calls);
    LinkedList_Dispose(&manager.retired);
    state.counters["write_steps"] = writeSteps;
    state.counters["work_calls"] = workCalls;
    state.counters["open_ms"] = open;
    state.counters["open_steps"] = steps;
    state.counters["first_work_ms"] = work;
    state.counters["write_ms"] = write;
    state.counters["bytes"] = (double)text.size();
    unlink((std::string("Schedules/") + SCHEDULE_UUID + ".json").c_str());
    unlink((std::string("Schedules/") + SCHEDULE_UUID + ".events").c_str());
    rmdir("Schedules");
    if (chdir(home) != 0) return;
    rmdir(dir);
}
BENCHMARK(BM_ScheduleSteps)->Arg(10)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

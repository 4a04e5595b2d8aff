// Fuzz harness: the calendar, price and sun blocks (Spotprice,
// SpotpriceDisplacement, SpotpriceSelector, Solar, AdvancedSchedule,
// PreheatPlanner) on a seeded price database in the controller's zone. The
// input picks one to three blocks with their constants (numbers, strings,
// booleans, absent; schedule UUIDs that repeat), then a series of passes:
// each moves the clocks (a pass, a second, up to a day, the wall clock back
// or by days), sets inputs to values that include NaN, infinities, the ends
// of the double range and times near the wall clock, unwires or rewires
// them, stores or replaces a day's prices, recomputes the figures, takes the
// shared price object away for a pass, writes an item into an open schedule,
// or reloads the application. After every pass the outputs must be finite and
// the selector's maps empty or 96 places; after the application goes no
// schedule may be left held.
#include "FuzzBytes.h"
#include "FuzzLogics.h"
#include "FuzzScratch.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"
#include "logics/Logics_AdvancedSchedule.h"
#include "logics/Logics_Solar.h"
#include "logics/Logics_Spotprice.h"
#include "logics/Logics_SpotpriceDisplacement.h"
#include "logics/Logics_SpotpriceSelector.h"
#include "logics/Spotprice.h"
#include "logics/wScheduleV2.h"
#include "logics/wSchedulesV2.h"
#include "points/TimeSeriesRegistry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint64_t WALL0 = 1762167600000ULL; // 2025-11-03 12:00 local (CET)
constexpr uint64_t DAY_MS = 86400000;
const char* const SCHEDULE_UUIDS[] = {"5d0c9b4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e", "5d0c9b4e-1f2a-4b3c-8d4e-5f6a7b8c9d0f",
                                      "", "not a uuid"};

using Input = FuzzLogics_Input;
using Type = FuzzLogics_Type;

const std::vector<Type>& Types() {
    static const std::vector<Type> types = {
        {1401, {"Type"}, {{true, "Type"}, {true, "StartTime"}, {true, "EndTime"}}},
        {1402, {}, {}},
        {1403, {"Quarters"}, {{true, "Quarters"}, {true, "Time"}}},
        {609,
         {"Latitude", "Longitude", "IsNightOffset", "IsDayOffset"},
         {{true, "Time"}, {true, "Latitude"}, {true, "Longitude"}, {true, "IsNightOffset"}, {true, "IsDayOffset"}}},
        {801, {"Name", "Output1", "Output2", "MaxLength", "ValueEnabled"}, {{false, "Disabled"}}},
        {615, {"LeadTime", "UseWeatherForecast"}, {{true, "IndoorTemp"}, {true, "LeadTime"}}},
    };
    return types;
}

FuzzLogics_Clock& g_Clock = g_FuzzLogics_Clock;

struct Reader : FuzzBytes {
    Reader(const uint8_t* d, size_t n) : FuzzBytes{d, n} {}
    double number() {
        switch (byte() % 14) {
        case 0: return 0;
        case 1: return 1;
        case 2: return -1;
        case 3: return std::numeric_limits<double>::quiet_NaN();
        case 4: return std::numeric_limits<double>::infinity();
        case 5: return -std::numeric_limits<double>::infinity();
        case 6: return std::numeric_limits<double>::max();
        case 7: return -std::numeric_limits<double>::max();
        case 8: return (double)(int8_t)byte();
        case 9: return (double)byte() / 2.0;
        case 10: // a time near the wall clock, by quarter-hours
        case 11: {
            double quarters = (double)(int8_t)byte() * 900.0;
            return (double)(g_Clock.wall / 1000) + quarters + byte() % 60;
        }
        case 12: return (double)(int16_t)word() / 100.0; // degrees and such
        default: return rawDouble();
        }
    }
};

json_t* Value(Reader& r) {
    switch (r.byte() % 7) {
    case 0: return nullptr;
    case 1:
    case 2: {
        double d = r.number();
        return std::isfinite(d) ? jansson_real(d) : jansson_string(std::to_string(d).c_str());
    }
    case 3: return jansson_integer((int64_t)(int8_t)r.byte());
    case 4: return jansson_string(r.byte() % 2 ? "Pump" : "a name well over thirty-two bytes long, cut");
    case 5: return jansson_string(SCHEDULE_UUIDS[r.byte() % 4]);
    default: return jansson_boolean(r.byte() % 2);
    }
}

// A day's prices at local quarter-hours (+01:00), 96, or 24 hourly, or a few.
std::string Prices(Reader& r, uint64_t dayMS) {
    time_t t = (time_t)(dayMS / 1000);
    struct tm tm;
    localtime_r(&t, &tm);
    char date[16];
    strftime(date, sizeof date, "%Y-%m-%d", &tm);
    const int kind = r.byte() % 3;
    const int count = kind == 0 ? 96 : kind == 1 ? 24 : 1 + r.byte() % 8;
    const uint8_t seed = r.byte();
    std::string body = "[";
    for (int i = 0; i < count; i++) {
        const int minutes = kind == 1 ? i * 60 : i * 15;
        char entry[128];
        snprintf(entry, sizeof entry, "%s{\"SEK_per_kWh\": %.4f, \"time_start\": \"%sT%02d:%02d:00\"}", i ? "," : "",
                 (double)((i * 37 + seed) % 96) / 50.0 - (seed % 7 == 0 ? 0.5 : 0), date, minutes / 60 % 24,
                 minutes % 60);
        body += entry;
    }
    return body + "]";
}

// The schedule items a user might write: none, one running now, one later.
std::string Items(Reader& r) {
    switch (r.byte() % 3) {
    case 0: return "{\"version\": 2, \"items\": []}";
    case 1:
        return "{\"version\": 2, \"items\": [{\"title\": \"Now\", \"startDate\": \"2025-11-01\", \"outputs\": "
               "[\"Pump\"], \"repeat\": {\"type\": \"week\", \"days\": [\"all\"], \"time\": [{\"start\": "
               "\"00:00:00\", \"end\": \"23:59:00\"}]}}]}";
    default:
        return "{\"version\": 2, \"items\": [{\"title\": \"Later\", \"startDate\": \"2026-01-01\", \"endDate\": "
               "\"2026-01-02\", \"outputs\": [\"Pump\", \"Fan\"], \"repeat\": {\"type\": \"once\", \"time\": "
               "{\"start\": \"06:00:00\", \"end\": \"07:00:00\"}}}]}";
    }
}

Logics g_Manager;
int g_HarnessUser; // keeps the seeded price object between the runs

struct Run {
    std::vector<const Type*> types;
    json_t* doc = nullptr;
    Logic* logic = nullptr;
    std::vector<LogicBlock*> blocks;
    std::vector<std::vector<double>> decs;
    std::vector<std::vector<uint8_t>> bools;
    std::vector<std::vector<bool>> wired;

    void Load() {
        if (Logic_Initialize(&g_Manager, nullptr, doc, nullptr, nullptr, &logic) != 0) abort();
        blocks.assign(types.size(), nullptr);
        for (size_t b = 0; b < types.size(); b++) {
            blocks[b] = Logic_GetBlock(logic, (uint32_t)b + 1);
            // Every type here loads whatever its constants (the price object exists, "PH" can be made).
            if (!blocks[b]) abort();
            for (size_t i = 0; i < types[b]->inputs.size(); i++) Wire(b, i, wired[b][i]);
        }
    }
    void Wire(size_t b, size_t i, bool on) {
        const Input& in = types[b]->inputs[i];
        FuzzLogics_Wire(blocks[b], in, !on ? nullptr : in.dec ? (void*)&decs[b][i] : (void*)&bools[b][i]);
        wired[b][i] = on;
    }
    void Unload() {
        Logic_Dispose(logic);
        logic = nullptr;
        blocks.clear();
    }
};

void Finite(double v) {
    if (!std::isfinite(v)) abort();
}

void Check(const Run& run) {
    for (size_t b = 0; b < run.blocks.size(); b++) {
        void* instance = run.blocks[b]->instance;
        switch (run.types[b]->number) {
        case 1401: {
            const Logics_Spotprice* s = (const Logics_Spotprice*)instance;
            Finite(s->price);
            Finite(s->time);
            Finite(s->timeToPrice);
            if (s->error > 1) abort();
            break;
        }
        case 1402: {
            const Logics_SpotpriceDisplacement* s = (const Logics_SpotpriceDisplacement*)instance;
            Finite(s->value);
            Finite(s->lower);
            Finite(s->higher);
            if (s->lower < 0 || s->higher < 0 || (s->lower > 0 && s->higher > 0)) abort();
            break;
        }
        case 1403: {
            const Logics_SpotpriceSelector* s = (const Logics_SpotpriceSelector*)instance;
            for (const wString* map : {&s->mapToday, &s->mapTomorrow})
                if (map->length != 0 && (map->length != 96 || strspn(map->buffer, "01?") != 96)) abort();
            for (double v : {s->nextOn, s->nextOff, s->timeToNextOn, s->timeToNextOff}) Finite(v);
            if (s->output > 1 || s->quarters < 0 || s->quarters > 96) abort();
            break;
        }
        case 609: {
            const Logics_Solar* s = (const Logics_Solar*)instance;
            for (double v : {s->todaysSunset, s->nextSunset, s->timeToNextSunset, s->todaysSunrise, s->nextSunrise,
                             s->timeToNextSunrise})
                Finite(v);
            if (std::fabs(s->latitude) > 90 || std::fabs(s->longitude) > 180) abort();
            break;
        }
        case 801: {
            const Logics_AdvancedSchedule* s = (const Logics_AdvancedSchedule*)instance;
            if (s->schedule && s->schedule->holders == 0) abort();
            break;
        }
        default: break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "blocks_calendar");
    NLog_SetGlobalLevel(NLOG_FTL);
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
    g_OrmuCore.config = jansson_pack("{s:i, s:{s:s}}", "area", 3, "spotprice", "host", "");
    g_Clock = {5000, WALL0};
    g_Portability_Platform.clock_gettime = FuzzLogics_Gettime;
    g_File_Platform.fsync = [](int) { return 0; }; // a scratch folder: nothing needs to reach the disk
    if (StateMachineWorker_Initialize() != 0 || TimeSeriesRegistry_Initialize() != 0) abort();
    FuzzLogics_BareManager(&g_Manager);
    if (Spotprice_InitializeGlobal(&g_HarnessUser) != 0 || !g_Spotprice || !g_Spotprice->series) abort();
    // The seeded days: 2 to 5 November, every quarter-hour.
    for (int d = -1; d <= 2; d++) {
        const uint8_t day[] = {0, 0, (uint8_t)(d * 50 + 100)};
        Reader r{day, sizeof day};
        const std::string body = Prices(r, WALL0 + (uint64_t)((int64_t)d * (int64_t)DAY_MS));
        if (Spotprice_StoreResponse(g_Spotprice, body.c_str(), 0, UINT64_MAX) != 96) abort();
    }
    Spotprice_Update(g_Spotprice);
    Folder_Create(wScheduleV2_FOLDER);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    Reader r{data, size};
    g_Clock.mono = 5000 + (uint64_t)r.byte() * 1000000;
    g_Clock.wall = WALL0 + (uint64_t)r.byte() * 900000 - 64 * 900000;
    if (r.byte() % 2) FuzzLogics_ScheduleManager();

    Run run;
    const int count = 1 + r.byte() % 3;
    json_t* blocks = jansson_array();
    for (int b = 0; b < count; b++) {
        const Type* type = &Types()[r.byte() % Types().size()];
        run.types.push_back(type);
        json_t* constants = jansson_object();
        if (type->number == 801) jansson_object_set_new(constants, "UUID", jansson_string(SCHEDULE_UUIDS[r.byte() % 4]));
        for (const char* name : type->constants)
            if (json_t* v = Value(r)) jansson_object_set_new(constants, name, v);
        char uuid[48];
        snprintf(uuid, sizeof uuid, "0c0ffee0-0000-4000-8000-0000000016%02d", b);
        jansson_array_append_new(blocks, jansson_pack("{s:i, s:i, s:s, s:o}", "id", b + 1, "type", (int)type->number,
                                                      "uuid", uuid, "constant", constants));
        const size_t inputs = type->inputs.size();
        run.decs.push_back(std::vector<double>(inputs, 0));
        run.bools.push_back(std::vector<uint8_t>(inputs, 0));
        std::vector<bool> wired(inputs);
        for (size_t i = 0; i < inputs; i++) wired[i] = r.byte() % 4 != 0;
        run.wired.push_back(wired);
    }
    run.doc = jansson_pack("{s:i, s:s, s:s, s:o}", "version", 3, "id", "0c0ffee0-0000-4000-8000-00000000a000", "name",
                           "Fuzz", "block", blocks);
    if (!run.doc) abort();
    run.Load();

    int32_t tick = 0;
    uint64_t lastSecond = g_Clock.mono / 1000;
    for (int pass = 0; pass < 2000 && !r.done(); pass++) {
        const uint8_t op = r.byte();
        switch (op % 12) {
        case 0: g_Clock.mono += 20, g_Clock.wall += 20; break;
        case 1: g_Clock.mono += 1000, g_Clock.wall += 1000; break;
        case 2: {
            const uint64_t ms = (uint64_t)r.byte() * 340000; // up to a day
            g_Clock.mono += ms;
            g_Clock.wall += ms;
            break;
        }
        case 3: g_Clock.wall -= std::min<uint64_t>(g_Clock.wall, (uint64_t)r.byte() * 3600000); break;
        case 4: g_Clock.wall += (uint64_t)(r.byte() % 8) * DAY_MS; break;
        case 5: {
            const size_t b = r.byte() % run.types.size();
            const size_t inputs = run.types[b]->inputs.size();
            if (!inputs) break;
            const size_t i = r.byte() % inputs;
            if (run.types[b]->inputs[i].dec)
                run.decs[b][i] = r.number();
            else
                run.bools[b][i] = r.byte() % 4 == 3 ? r.byte() : r.byte() % 2;
            break;
        }
        case 6: {
            const size_t b = r.byte() % run.types.size();
            const size_t inputs = run.types[b]->inputs.size();
            if (inputs) {
                int input = r.byte() % inputs; // arguments are read in no set order
                run.Wire(b, input, r.byte() % 2);
            }
            break;
        }
        case 7: {
            // Days near the seeded ones only, so the series file stays small.
            const uint64_t day = g_Clock.wall + (uint64_t)(r.byte() % 3) * DAY_MS;
            if (day + 40 * DAY_MS < WALL0 || day > WALL0 + 60 * DAY_MS) break;
            const std::string body = Prices(r, day);
            Spotprice_StoreResponse(g_Spotprice, body.c_str(), 0, UINT64_MAX);
            break;
        }
        case 8: Spotprice_Update(g_Spotprice); break;
        case 9:
            if (r.byte() % 4 == 0) {
                run.Unload();
                run.Load();
            }
            break;
        case 10:
            if (g_wSchedulesV2 && g_wSchedulesV2->schedules.count) {
                wScheduleV2* s = (wScheduleV2*)LinkedList_Get(&g_wSchedulesV2->schedules,
                                                              r.byte() % g_wSchedulesV2->schedules.count);
                const std::string items = Items(r);
                wSchedulesV2_ApplyWrite(g_wSchedulesV2, s, items.c_str());
            }
            break;
        default: break;
        }
        const uint64_t second = g_Clock.mono / 1000;
        int32_t t = -1;
        if (second != lastSecond) {
            lastSecond = second;
            t = ++tick;
        }
        if (g_wSchedulesV2) wSchedulesV2_Work(g_wSchedulesV2, g_Clock.mono);
        // A pass without the shared object now and then (its absence is handled too).
        Spotprice* kept = g_Spotprice;
        if (op % 12 == 11 && op & 0x80) g_Spotprice = nullptr;
        Logic_Work(run.logic, t, (double)g_Clock.mono / 1000.0);
        g_Spotprice = kept;
        Check(run);
    }
    run.Unload();
    jansson_decref(run.doc);
    // Every hold went back with its block.
    if (g_wSchedulesV2 && g_wSchedulesV2->schedules.count != 0) abort();
    if (!g_Spotprice || g_Spotprice->users.count != 1) abort();
    wSchedulesV2_DisposeGlobal();
    fuzzscratch::EmptyFolder(wScheduleV2_FOLDER);
    uint64_t now = g_Clock.mono;
    StateMachineWorker_Work(&now); // frees the deleted tasks
    return 0;
}

// Metrics: expression evaluation beside muParser, and a year of slot
// computation beside rrdtool's xport.
//
// - BM_EvaluateOurs / BM_EvaluateMuParser: one evaluation per iteration of the
//   same 12-term expression over the source functions ("delta(a)", "last(a)",
//   ...; in muParser the same text with bound variables "delta_a", ...), both
//   checked to give the same value first.
// - BM_YearOfSlotsOurs: a metric of "delta(m) + avg(a)" with 15-minute slots
//   over two 1-minute series holding a whole year, caught up from its start
//   in bounded work passes (up to 64 slots each, 548 passes), as the metrics
//   service does after a long stop; counters: slots_per_s and the longest
//   work call (ms). The slots of a pass are stored as the series file stores
//   a batch (the values, one flush, then the stored bitmaps block by block,
//   each flushed; the device sync is left out here, as on a tmpfs).
// - BM_YearOfSlotsComputeOnly: the same slots aggregated and evaluated,
//   nothing stored: the part that corresponds to xport.
// - BM_YearOfSlotsRrdtool: the same year in an RRD of 60 s step and the
//   export of its 15-minute averages with a CDEF of the expression
//   ("rrdtool xport", DEF:…:AVERAGE:step=900), timed in rrdtool's pipe mode so
//   that process start-up is not counted; counter: slots_per_s.
//
// Run with --benchmark_repetitions=5 for medians. muParser comes from
// libmuparser-dev and rrdtool from the rrdtool package (scripts/setup bench).
// ORMU_BENCH_DISK names the folder of the series and the RRD (default: the
// current folder).
#include "BenchSeries.h"
#include "Libs/Folder.h"
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/portability.h"
#include "points/MetricsAggregate.h"
#include "points/MetricsDefinition.h"
#include "points/MetricsExpression.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kOurs[] =
    "delta(a)+last(a)*first(b)-avg(c)/min(a)+max(b)*sum(c)-count(a)+delta(b)*2-last(c)/3+mean(b)";
constexpr char kMuParser[] =
    "delta_a+last_a*first_b-avg_c/min_a+max_b*sum_c-count_a+delta_b*2-last_c/3+mean_b";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Quiet() {
    NLog_SetGlobalLevel(NLOG_WRN);
}

struct Aggregates {
    MetricsAggregate list[3];
    Aggregates() {
        for (int i = 0; i < 3; i++) {
            MetricsAggregate& a = list[i];
            a.delta = 45.5f + i;
            a.last = 110.25f - i;
            a.first = 100.5f + 2 * i;
            a.mean = 105.0f + i;
            a.min = 99.0f + i;
            a.max = 111.0f + i;
            a.sum = 1575.0f + i;
            a.count = 15 + i;
            a.hasDelta = a.hasData = true;
        }
    }
};

void BM_EvaluateOurs(benchmark::State& state) {
    Quiet();
    char a[] = "a", b[] = "b", c[] = "c";
    MetricsSource sources[3];
    sources[0].id = a;
    sources[1].id = b;
    sources[2].id = c;
    MetricsExpression* tree = MetricsExpression_Parse(kOurs, sources, 3);
    Aggregates agg;
    if (!tree || !MetricsExpression_CanEvaluate(tree, agg.list, 3)) {
        state.SkipWithError("the expression does not parse");
        return;
    }
    for (auto _ : state) {
        float x = MetricsExpression_Evaluate(tree, agg.list, 3);
        benchmark::DoNotOptimize(x);
    }
    state.counters["evals_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    MetricsExpression_Dispose(tree);
}
BENCHMARK(BM_EvaluateOurs);

void BM_EvaluateMuParser(benchmark::State& state) {
    Quiet();
    Aggregates agg;
    // The same values as the aggregates hold, bound by name.
    const char* names[] = {"delta", "last", "first", "avg", "min", "max", "sum", "count", "mean"};
    std::vector<double> values;
    values.reserve(27);
    mu::Parser parser;
    try {
        for (int s = 0; s < 3; s++) {
            const MetricsAggregate& x = agg.list[s];
            const double v[] = {x.delta, x.last, x.first, x.mean, x.min, x.max, x.sum, (double)x.count, x.mean};
            for (int f = 0; f < 9; f++) {
                values.push_back(v[f]);
                parser.DefineVar(std::string(names[f]) + "_" + (char)('a' + s), &values.back());
            }
        }
        parser.SetExpr(kMuParser);
        double reference = parser.Eval();
        char a[] = "a", b[] = "b", c[] = "c";
        MetricsSource sources[3];
        sources[0].id = a;
        sources[1].id = b;
        sources[2].id = c;
        MetricsExpression* tree = MetricsExpression_Parse(kOurs, sources, 3);
        float ours = MetricsExpression_Evaluate(tree, agg.list, 3);
        MetricsExpression_Dispose(tree);
        if (std::fabs(reference - ours) > 1e-3 * std::fabs(reference)) {
            state.SkipWithError("the two sides disagree");
            return;
        }
        for (auto _ : state) {
            double x = parser.Eval();
            benchmark::DoNotOptimize(x);
        }
    } catch (mu::Parser::exception_type& e) {
        state.SkipWithError(e.GetMsg().c_str());
        return;
    }
    state.counters["evals_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateMuParser);

// ---- a year of slots ----

constexpr uint64_t kYearStart = 1704067200000ULL; // 2024-01-01T00:00:00Z
constexpr uint64_t kMinute = 60000;
constexpr uint64_t kMinutes = 365ull * 24 * 60 + 64; // the year and an hour: the last slot has a meter reading after its end
constexpr uint64_t kSlots = 365ull * 24 * 4;
constexpr char kMeter[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char kAnalog[] = "11111111-2222-4333-8444-555555555555";
constexpr char kMetric[] = "a1b2c3d4-0000-4000-8000-000000000001";

float MeterAt(uint64_t k) {
    return (float)k * 0.25f;
}
float AnalogAt(uint64_t k) {
    return 20.0f + (float)(k % 1440) / 100.0f;
}

// The wall clock of the metric: the year just over; the monotonic clock is the platform's.
using benchseries::g_Wall;

// A year of 1-minute FLOAT slots, every one stored, written as whole blocks
// into a series held as its writer.
bool MakeYear(const char* id, float (*value)(uint64_t)) {
    TimeSeries* series = nullptr;
    if (TimeSeriesRegistry_Acquire(id, TIMESERIES_REGISTRY_WRITER, &series) < 0 ||
        TimeSeries_Create(series, kYearStart, kMinute, COMVALUE_FLOAT) != 0)
        return false;
    std::vector<uint8_t> bytes = benchseries::FloatBlocks(kMinutes, value);
    return TimeSeriesFile_Write(&series->file, TIMESERIES_HEADER_SIZE, bytes.data(), (uint32_t)bytes.size()) ==
           (int)bytes.size();
}

struct Year {
    benchseries::Scratch scratch;
    bool ok = false;
    Year() {
        Quiet();
        g_File_Platform.fsync = benchseries::NoSync; // the set-up writes; the computation is timed
        g_Portability_Platform.clock_gettime = benchseries::FakeWallClock;
        g_Wall = kYearStart + kSlots * 900000 + 3600000;
        setenv("TZ", "UTC0", 1);
        tzset();
        g_OrmuCore.timezoneSet = 1;
        g_SystemTimeMS_IsSet = 1;
        ok = scratch.Enter(benchseries::DiskBase(), "metrics") && TimeSeriesRegistry_Initialize() == 0 &&
             MakeYear(kMeter, MeterAt) && MakeYear(kAnalog, AnalogAt);
    }
    ~Year() {
        TimeSeriesRegistry_Dispose();
        scratch.Leave();
        g_Portability_Platform.clock_gettime = nullptr;
        g_File_Platform = {};
    }
};

void BM_YearOfSlotsOurs(benchmark::State& state) {
    Year year;
    if (!year.ok) {
        state.SkipWithError("the year cannot be written");
        return;
    }
    const std::string text = std::string("{\"id\":\"") + kMetric + "\",\"startTime\":" + std::to_string(kYearStart) +
                             ",\"sources\":[{\"id\":\"m\",\"source\":\"" + kMeter + "\"},{\"id\":\"a\",\"source\":\"" +
                             kAnalog + "\"}],\"expression\":\"delta(m) + avg(a)\"}";
    double longest = 0, seconds = 0;
    uint64_t computed = 0;
    for (auto _ : state) {
        json_t* json = jansson_loads(text.c_str(), 0, nullptr);
        MetricsDefinition* d = nullptr;
        if (MetricsDefinition_InitializePtr(json, &d) != 0) {
            state.SkipWithError("the metric does not load");
            return;
        }
        uint64_t mono = 1000;
        const uint64_t end = kYearStart + kSlots * 900000;
        double t0 = Now();
        // One work pass after another, as the service's work calls it.
        while (!d->ready || d->nextSlotStart < end) {
            double c0 = Now();
            MetricsDefinition_Work(d, mono);
            double c = Now() - c0;
            if (c > longest) longest = c;
            mono += 1;
            if (d->ready && d->nextPoll > mono) break; // caught up before the end: a fault
        }
        seconds += Now() - t0;
        computed += (d->nextSlotStart - kYearStart) / 900000;
        // The last slot: a meter delta of 15 minutes at 0.25 a minute, plus the mean of its analog minutes.
        uint64_t at = end - 900000;
        ComValue v;
        const float expected = 3.75f + (AnalogAt(kSlots * 15 - 15) + AnalogAt(kSlots * 15 - 1)) / 2;
        if (TimeSeries_GetValue(d->output, &at, &v, 0) != 0 || std::fabs(ComValue_ToFloat(&v) - expected) > 0.01f)
            state.SkipWithError("the last slot is missing or wrong");
        MetricsDefinition_DeleteOutput(d);
        MetricsDefinition_DisposePtr(&d);
    }
    state.counters["slots_per_s"] = (double)computed / seconds;
    state.counters["longest_work_ms"] = longest * 1000.0;
}
BENCHMARK(BM_YearOfSlotsOurs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same slots aggregated and evaluated with nothing stored: the part of a
// work pass that corresponds to what xport does.
void BM_YearOfSlotsComputeOnly(benchmark::State& state) {
    Year year;
    TimeSeries* m = nullptr;
    TimeSeries* a = nullptr;
    if (!year.ok || TimeSeriesRegistry_Find(kMeter, &m) != 0 || TimeSeriesRegistry_Find(kAnalog, &a) != 0) {
        state.SkipWithError("the year cannot be written");
        return;
    }
    char mId[] = "m", aId[] = "a";
    MetricsSource sources[2];
    sources[0].id = mId;
    sources[1].id = aId;
    MetricsExpression* tree = MetricsExpression_Parse("delta(m) + avg(a)", sources, 2);
    TimeSeries* list[] = {m, a};
    double seconds = 0, sum = 0;
    uint64_t computed = 0;
    for (auto _ : state) {
        double t0 = Now();
        for (uint64_t k = 0; k < kSlots; k++) {
            MetricsAggregate out[2];
            const uint64_t start = kYearStart + k * 900000;
            if (MetricsAggregate_Slot(list, 2, start, start + 900000, g_Wall, 0, out) == 0 &&
                MetricsExpression_CanEvaluate(tree, out, 2)) {
                sum += MetricsExpression_Evaluate(tree, out, 2);
                computed++;
            }
        }
        seconds += Now() - t0;
    }
    benchmark::DoNotOptimize(sum);
    MetricsExpression_Dispose(tree);
    state.counters["slots_per_s"] = (double)computed / seconds;
}
BENCHMARK(BM_YearOfSlotsComputeOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YearOfSlotsRrdtool(benchmark::State& state) {
    Quiet();
    if (system("command -v rrdtool >/dev/null 2>&1") != 0) {
        state.SkipWithError("rrdtool missing (make bench installs it)");
        return;
    }
    benchseries::Scratch scratch;
    benchseries::RrdPipe p;
    if (!scratch.Enter(benchseries::DiskBase(), "metrics") || !p.Start()) {
        state.SkipWithError("no scratch folder or no rrdtool");
        return;
    }
    const long start = (long)(kYearStart / 1000);
    char line[512];
    snprintf(line, sizeof line,
             "create year.rrd --step 60 --start %ld DS:m:GAUGE:120:U:U DS:a:GAUGE:120:U:U RRA:AVERAGE:0.5:1:%llu",
             start - 60, (unsigned long long)kMinutes + 16);
    fprintf(p.in, "%s\n", line);
    fflush(p.in);
    bool ok = p.Expect(1);
    // Updates in batches of 500 rows per command.
    for (uint64_t k = 0; ok && k < kMinutes;) {
        std::string command = "update year.rrd";
        for (int j = 0; j < 500 && k < kMinutes; j++, k++) {
            snprintf(line, sizeof line, " %ld:%.4f:%.4f", start + (long)(k * 60), (double)MeterAt(k),
                     (double)AnalogAt(k));
            command += line;
        }
        fprintf(p.in, "%s\n", command.c_str());
        fflush(p.in);
        ok = p.Expect(1);
    }
    if (!ok) {
        state.SkipWithError("the RRD cannot be written");
        p.Stop();
        scratch.Leave();
        return;
    }
    // The meter's delta over a slot is its average rate times the slot; the
    // CDEF adds the analog average, as the metric's expression does.
    snprintf(line, sizeof line,
             "xport --start %ld --end %ld --step 900 --maxrows %llu DEF:m=year.rrd:m:AVERAGE:step=900 "
             "DEF:a=year.rrd:a:AVERAGE:step=900 CDEF:x=m,a,+ XPORT:x",
             start, start + (long)(kSlots * 900), (unsigned long long)kSlots + 10);
    double seconds = 0;
    long rows = 0;
    for (auto _ : state) {
        long got = 0;
        double t0 = Now();
        fprintf(p.in, "%s\n", line);
        fflush(p.in);
        if (!p.Expect(1, &got)) {
            state.SkipWithError("xport failed");
            break;
        }
        seconds += Now() - t0;
        rows += got;
    }
    p.Stop();
    scratch.Leave();
    state.counters["slots_per_s"] = (double)rows / seconds;
    state.counters["rows"] = (double)rows / (double)state.iterations();
}
BENCHMARK(BM_YearOfSlotsRrdtool)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

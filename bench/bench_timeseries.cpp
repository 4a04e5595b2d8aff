// Time series: single-value appends per second through the registry (each
// stored value flushed to the device three times, as the file format asks),
// side by side with rrdtool's pipe mode ("rrdtool -", one "update" per line)
// on an RRD of the same step, once on the working disk and once with both
// files on tmpfs; reading back a year of 1-minute slots; one export of that
// year into an hourly series; and appends on the working disk beside a plain
// loop of the format's three flushed writes (the fsync floor), with the sync
// byte written on every store and with it skipped where the file holds it.
//
// The appends benchmark reports counters "ours_per_s", "rrd_per_s" and
// "ratio" (ours / rrd) from one run; run with --benchmark_repetitions=5 for
// medians. ORMU_BENCH_DISK names the working-disk folder (default: the
// current folder); the tmpfs side uses /dev/shm and is skipped when that is
// not a tmpfs.
#include "BenchSeries.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace benchseries;

constexpr char kId[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char kTarget[] = "11111111-2222-4333-8444-555555555555";

// Appends per second of both sides in one folder; n values each.
bool MeasureAppends(int n, double* ours, double* rrd, std::string* why) {
    // Ours: one writer through the registry, a value per 1 s slot.
    TimeSeries* series = nullptr;
    if (TimeSeriesRegistry_Acquire(kId, TIMESERIES_REGISTRY_WRITER, &series) < 0 ||
        TimeSeries_Create(series, kStartMs, 1000, COMVALUE_FLOAT) != 0) {
        *why = "series cannot be created";
        return false;
    }
    ComValue v;
    ComValue_Clear(&v);
    double t0 = Now();
    for (int i = 0; i < n; i++) {
        ComValue_SetFloat(&v, 1, (float)(i % 97) + 0.5f);
        uint64_t t = kStartMs + (uint64_t)i * 1000;
        if (TimeSeries_SetValue(series, &t, &v, 1) != 0) {
            *why = "store failed";
            return false;
        }
    }
    *ours = n / (Now() - t0);
    TimeSeries_Delete(series);
    TimeSeriesRegistry_Release(kId, TIMESERIES_REGISTRY_WRITER);

    // rrdtool: an RRD of the same 1 s step, one update per line.
    RrdPipe p;
    if (!p.Start()) {
        *why = "rrdtool cannot be started";
        return false;
    }
    char line[256];
    const long startS = (long)(kStartMs / 1000);
    snprintf(line, sizeof line, "create bench.rrd --step 1 --start %ld DS:v:GAUGE:2:U:U RRA:LAST:0.5:1:%d",
             startS - 1, n + 16);
    if (!p.Ask(line)) {
        p.Stop();
        *why = "rrdtool create failed";
        return false;
    }
    // Commands go in batches (the answers of one batch fit a pipe's buffer).
    constexpr int kBatch = 256;
    t0 = Now();
    for (int i = 0; i < n; i += kBatch) {
        int m = n - i < kBatch ? n - i : kBatch;
        for (int j = 0; j < m; j++)
            fprintf(p.in, "update bench.rrd %ld:%.1f\n", startS + i + j, (double)((i + j) % 97) + 0.5);
        fflush(p.in);
        if (!p.Expect(m)) {
            p.Stop();
            *why = "rrdtool update failed";
            return false;
        }
    }
    *rrd = n / (Now() - t0);
    p.Stop();
    unlink("bench.rrd");
    return true;
}

// The counters of a side-by-side measurement: both mean rates and their ratio.
void Rates(benchmark::State& state, int runs, double sumOurs, const char* other, double sumOther) {
    if (!runs) return;
    state.counters["ours_per_s"] = sumOurs / runs;
    state.counters[other] = sumOther / runs;
    state.counters["ratio"] = sumOurs / sumOther;
}

// range(0): 0 the working disk, 1 tmpfs.
void BM_AppendVsRrdtool(benchmark::State& state) {
    Quiet();
    if (!HaveRrdtool()) {
        state.SkipWithError("rrdtool missing (make bench installs it)");
        return;
    }
    const bool tmpfs = state.range(0) == 1;
    if (tmpfs && !IsTmpfs("/dev/shm")) {
        state.SkipWithError("/dev/shm is not a tmpfs");
        return;
    }
    Scratch scratch;
    if (!scratch.Enter(tmpfs ? "/dev/shm" : DiskBase())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const int n = tmpfs ? 20000 : 300;
    double ours = 0, rrd = 0, sumOurs = 0, sumRrd = 0;
    int runs = 0;
    std::string why;
    for (auto _ : state) {
        if (!MeasureAppends(n, &ours, &rrd, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        sumOurs += ours;
        sumRrd += rrd;
        runs++;
    }
    TimeSeriesRegistry_Dispose();
    scratch.Leave();
    Rates(state, runs, sumOurs, "rrd_per_s", sumRrd);
}
BENCHMARK(BM_AppendVsRrdtool)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the file format's appends: a plain loop making the writes of
// a FLOAT value into a fresh slot (value, sync byte, stored byte), each
// followed by fsync, at the slots' own offsets. Values per second.
double FsyncFloor(int n) {
    int fd = open("floor.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const uint32_t block = 8 * 4 + 2;
    uint8_t header[52] = {};
    if (pwrite(fd, header, sizeof header, 0) != (ssize_t)sizeof header || fsync(fd) != 0) {
        close(fd);
        return 0;
    }
    double t0 = Now();
    for (int i = 0; i < n; i++) {
        const uint32_t at = 52 + (uint32_t)(i / 8) * block, index = (uint32_t)(i % 8);
        const float value = (float)(i % 97) + 0.5f;
        const uint8_t stored = (uint8_t)((1u << (index + 1)) - 1), sync = 0;
        if (pwrite(fd, &value, 4, at + index * 4) != 4 || fsync(fd) != 0 ||
            pwrite(fd, &sync, 1, at + 33) != 1 || fsync(fd) != 0 ||
            pwrite(fd, &stored, 1, at + 32) != 1 || fsync(fd) != 0) {
            close(fd);
            return 0;
        }
    }
    double rate = n / (Now() - t0);
    close(fd);
    unlink("floor.bin");
    return rate;
}

// Appends on the working disk beside the three-fsync floor, alternating in
// one run: range(0) 0 with the sync byte written on every store, 1 with it
// skipped where the file holds it already (as the series does). Counters:
// ours_per_s, floor_per_s, ratio (ours / floor).
void BM_AppendVsFsyncFloor(benchmark::State& state) {
    Quiet();
    Scratch scratch;
    if (!scratch.Enter(DiskBase())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    g_TimeSeries_AlwaysWriteSync = state.range(0) == 0;
    const int n = 300;
    double sumOurs = 0, sumFloor = 0;
    int runs = 0;
    for (auto _ : state) {
        TimeSeries* series = nullptr;
        if (TimeSeriesRegistry_Acquire(kId, TIMESERIES_REGISTRY_WRITER, &series) < 0 ||
            TimeSeries_Create(series, kStartMs, 1000, COMVALUE_FLOAT) != 0) {
            state.SkipWithError("series cannot be created");
            break;
        }
        ComValue v;
        ComValue_Clear(&v);
        double t0 = Now();
        bool ok = true;
        for (int i = 0; i < n && ok; i++) {
            ComValue_SetFloat(&v, 1, (float)(i % 97) + 0.5f);
            uint64_t t = kStartMs + (uint64_t)i * 1000;
            ok = TimeSeries_SetValue(series, &t, &v, 1) == 0;
        }
        const double ours = n / (Now() - t0);
        TimeSeries_Delete(series);
        TimeSeriesRegistry_Release(kId, TIMESERIES_REGISTRY_WRITER);
        const double floor = FsyncFloor(n);
        if (!ok || floor <= 0) {
            state.SkipWithError("a store failed");
            break;
        }
        sumOurs += ours;
        sumFloor += floor;
        runs++;
    }
    g_TimeSeries_AlwaysWriteSync = false;
    TimeSeriesRegistry_Dispose();
    scratch.Leave();
    Rates(state, runs, sumOurs, "floor_per_s", sumFloor);
}
BENCHMARK(BM_AppendVsFsyncFloor)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadYearOfMinutes(benchmark::State& state) {
    Quiet();
    Scratch scratch;
    if (!scratch.Enter(DiskBase())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    TimeSeries series;
    uint64_t n = 0;
    if (!MakeYear(&series, kId, &n)) {
        state.SkipWithError("year cannot be written");
        scratch.Leave();
        return;
    }
    ComValue v;
    double sum = 0;
    for (auto _ : state) {
        for (uint64_t k = 0; k < n; k++) {
            uint64_t t = kStartMs + k * 60000;
            if (TimeSeries_GetValue(&series, &t, &v, 0) != 0) {
                state.SkipWithError("slot missing");
                break;
            }
            sum += ComValue_ToFloat(&v);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    TimeSeries_Dispose(&series);
    scratch.Leave();
}
BENCHMARK(BM_ReadYearOfMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The year resampled into an hourly series (8760 stores, each flushed) on tmpfs.
void BM_ExportYearToHours(benchmark::State& state) {
    Quiet();
    if (!IsTmpfs("/dev/shm")) {
        state.SkipWithError("/dev/shm is not a tmpfs");
        return;
    }
    Scratch scratch;
    if (!scratch.Enter("/dev/shm")) {
        state.SkipWithError("no scratch folder");
        return;
    }
    TimeSeries series, target;
    uint64_t n = 0;
    if (!MakeYear(&series, kId, &n) || TimeSeries_Initialize(&target, kTarget) < 0) {
        state.SkipWithError("year cannot be written");
        scratch.Leave();
        return;
    }
    const uint64_t end = TimeSeries_GetEndTime(&series);
    for (auto _ : state) {
        if (TimeSeries_Export(&series, kStartMs, end, 3600000, &target) != 0) {
            state.SkipWithError("export failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)((end - kStartMs) / 3600000));
    TimeSeries_Dispose(&target);
    TimeSeries_Dispose(&series);
    scratch.Leave();
}
BENCHMARK(BM_ExportYearToHours)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

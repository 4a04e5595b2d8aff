// Time series: single-value appends per second through the registry (each
// stored value flushed to the device three times, as the file format asks),
// side by side with rrdtool's pipe mode ("rrdtool -", one "update" per line)
// on an RRD of the same step, once on the working disk and once with both
// files on tmpfs; reading back a year of 1-minute slots; one export of that
// year into an hourly series.
//
// The appends benchmark reports counters "ours_per_s", "rrd_per_s" and
// "ratio" (ours / rrd) from one run; run with --benchmark_repetitions=5 for
// medians. ORMU_BENCH_DISK names the working-disk folder (default: the
// current folder); the tmpfs side uses /dev/shm and is skipped when that is
// not a tmpfs.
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

constexpr char kId[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char kTarget[] = "11111111-2222-4333-8444-555555555555";
constexpr uint64_t kStartMs = 1704067200000; // 2024-01-01 00:00 UTC

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Quiet() {
    static bool done = false;
    if (done) return;
    done = true;
    NLog_Initialize();
    NLog_SetGlobalLevel(NLOG_WRN);
}

bool IsTmpfs(const char* path) {
    struct statfs fs;
    return statfs(path, &fs) == 0 && fs.f_type == 0x01021994; // TMPFS_MAGIC
}

// A fresh folder under base, entered as the working directory; the old one
// is given back by Leave.
struct Scratch {
    std::string path;
    int home = -1;
    bool Enter(const std::string& base) {
        std::string pattern = base + "/ormu-bench-ts.XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        path = pattern;
        home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return home >= 0 && chdir(path.c_str()) == 0;
    }
    void Leave() {
        if (home >= 0) {
            if (fchdir(home) != 0) abort();
            close(home);
            home = -1;
        }
        if (!path.empty()) Folder_Remove(path.c_str());
        path.clear();
    }
};

std::string DiskBase() {
    const char* env = getenv("ORMU_BENCH_DISK");
    if (env && *env) return env;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

// rrdtool in pipe mode, fed on stdin, answering one line per command.
struct RrdPipe {
    pid_t pid = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;
    bool Start() {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(down[0], 0);
            dup2(up[1], 1);
            close(down[1]);
            close(up[0]);
            execlp("rrdtool", "rrdtool", "-", (char*)nullptr);
            _exit(127);
        }
        close(down[0]);
        close(up[1]);
        in = fdopen(down[1], "w");
        out = fdopen(up[0], "r");
        return in && out;
    }
    // Sends the command and reads its answer: true for "OK".
    bool Ask(const char* command) {
        fputs(command, in);
        fputc('\n', in);
        fflush(in);
        return Expect(1);
    }
    bool Expect(int answers) {
        char line[512];
        for (int i = 0; i < answers; i++) {
            for (;;) {
                if (!fgets(line, sizeof line, out)) return false;
                if (!strncmp(line, "OK", 2)) break;
                if (!strncmp(line, "ERROR", 5)) {
                    fprintf(stderr, "rrdtool: %s", line);
                    return false;
                }
            }
        }
        return true;
    }
    void Stop() {
        if (in) fclose(in);
        if (out) fclose(out);
        in = out = nullptr;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

bool HaveRrdtool() {
    return system("command -v rrdtool >/dev/null 2>&1") == 0;
}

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
    if (runs) {
        state.counters["ours_per_s"] = sumOurs / runs;
        state.counters["rrd_per_s"] = sumRrd / runs;
        state.counters["ratio"] = sumOurs / sumRrd;
    }
}
BENCHMARK(BM_AppendVsRrdtool)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A year of 1-minute FLOAT slots, every one stored, written as whole blocks.
bool MakeYear(TimeSeries* series, uint64_t* slots) {
    constexpr uint64_t kInterval = 60000;
    const uint64_t n = 365ull * 24 * 60;
    if (TimeSeries_Initialize(series, kId) < 0 || TimeSeries_Create(series, kStartMs, kInterval, COMVALUE_FLOAT) != 0)
        return false;
    const uint32_t block = TimeSeries_GetBlockSize(COMVALUE_FLOAT);
    std::vector<uint8_t> bytes(n / 8 * block, 0);
    for (uint64_t k = 0; k < n; k++) {
        float x = (float)(k % 1440) / 10.0f;
        uint8_t* b = &bytes[k / 8 * block];
        uint32_t bits;
        memcpy(&bits, &x, 4);
        for (int i = 0; i < 4; i++)
            b[(k % 8) * 4 + i] = (uint8_t)(bits >> (24 - 8 * i));
        b[32] = 0xFF;
    }
    if (FileEEPROM_Write(&series->eeprom, TIMESERIES_HEADER_SIZE, bytes.data(), (uint32_t)bytes.size()) !=
        (int)bytes.size())
        return false;
    *slots = n;
    return true;
}

void BM_ReadYearOfMinutes(benchmark::State& state) {
    Quiet();
    Scratch scratch;
    if (!scratch.Enter(DiskBase())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    TimeSeries series;
    uint64_t n = 0;
    if (!MakeYear(&series, &n)) {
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
    if (!MakeYear(&series, &n) || TimeSeries_Initialize(&target, kTarget) < 0) {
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

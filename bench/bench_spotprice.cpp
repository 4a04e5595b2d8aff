// Spot-price figures:
//   - one day of quarter-hour prices fetched over HTTPS from nginx on
//     127.0.0.1 and stored into the price series (request to flushed series),
//     beside the curl program fetching the same file into a file (goal: at
//     most 1.5x curl's time);
//   - Spotprice_Update with a whole month of prices stored (goal: under 1 ms).
// The series lives in a scratch folder under ORMU_BENCH_DISK (default: the
// current folder).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "logics/Spotprice.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

// The peer fixtures of the tests, built in here (they need no test framework).
#include "../tests/fakes/NginxPeer.cpp"
#include "../tests/fakes/TestCerts.cpp"
#include "../tests/fakes/TestPeer.cpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr char kPath[] = "/api/v1/prices/2025/11-03_SE3.json";
constexpr uint64_t kDay = 1762124400000ULL; // 2025-11-03 00:00 local (23:00 UTC the day before)

std::string DayBody() {
    std::string body = "[";
    for (int i = 0; i < 96; i++) {
        char item[200];
        snprintf(item, sizeof item,
                 "%s{\"SEK_per_kWh\":%.4f,\"EUR_per_kWh\":%.5f,\"EXR\":11.1,\"time_start\":\"2025-11-03T%02d:%02d:00+01:00\","
                 "\"time_end\":\"2025-11-03T%02d:%02d:00+01:00\"}",
                 i ? "," : "", 0.5 + 0.01 * i, (0.5 + 0.01 * i) / 11.1, i / 4, i % 4 * 15, (i + 1) / 4 % 24,
                 (i + 1) % 4 * 15);
        body += item;
    }
    return body + "]";
}

// The working folder, the zone, the settings and the registry every case uses.
struct World {
    std::string dir, old, error;
    NginxPeer nginx;
    std::string caCert, curlOut;
    bool serverReady = false;
    int user = 0;
    World() {
        const char* disk = getenv("ORMU_BENCH_DISK");
        std::string base = std::string(disk && *disk ? disk : ".") + "/ormu-bench-spotprice.XXXXXX";
        std::vector<char> path(base.begin(), base.end());
        path.push_back('\0');
        dir = mkdtemp(path.data()) ? path.data() : "";
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : ".";
        if (dir.empty() || chdir(dir.c_str()) != 0) {
            error = "no scratch folder";
            return;
        }
        char full[4096];
        dir = getcwd(full, sizeof full) ? full : dir;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        g_OrmuCore.timezoneSet = 1;
        StateMachineWorker_Initialize();
        TimeSeriesRegistry_Initialize();
        TestCerts certs;
        mkdir((dir + "/peer").c_str(), 0755);
        if (!TestCerts_Make(dir + "/peer", &certs)) {
            error = "openssl could not make the certificates";
            return;
        }
        caCert = certs.caCert;
        if (!NginxPeer_Start(&nginx, dir + "/peer", certs.serverCert, certs.serverKey)) {
            error = nginx.error;
            return;
        }
        for (const char* folder : {"/api", "/api/v1", "/api/v1/prices", "/api/v1/prices/2025"})
            mkdir((nginx.www + folder).c_str(), 0755);
        TestPeer_WriteFile(nginx.www + kPath, DayBody());
        g_OrmuCore.config = jansson_pack("{s:i, s:{s:s}, s:{s:s}}", "area", 3, "spotprice", "host",
                                         ("localhost:" + std::to_string(nginx.httpsPort)).c_str(), "tls",
                                         "ca_bundle", caCert.c_str());
        curlOut = dir + "/curl.json";
        serverReady = TestPeer_FindProgram("curl").size() > 0;
        if (!serverReady) error = "curl is not installed";
    }
    ~World() {
        Spotprice_DisposeGlobal(&user);
        NginxPeer_Stop(&nginx);
        TimeSeriesRegistry_Dispose();
        if (chdir(old.c_str()) == 0 && !dir.empty()) TestPeer_Run("rm -rf '" + dir + "'");
    }
    // The shared object with its tasks asleep: the benchmark drives the fetches.
    Spotprice* Price() {
        if (!g_Spotprice) {
            Spotprice_InitializeGlobal(&user);
            if (!g_Spotprice) return nullptr;
            StateMachineWorker_SuspendTask(g_Spotprice->updateTask, 0);
            StateMachineWorker_SuspendTask(g_Spotprice->pollTask, 0);
            g_Spotprice->area = 3;
        }
        return g_Spotprice;
    }
};

World& TheWorld() {
    static World w;
    return w;
}

// One fetch and store: seconds, or -1.
double FetchOurs(Spotprice* sp) {
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, kDay);
    int before = g_StateMachineWorker.tasks.count;
    auto t0 = Clock::now();
    if (SpotpriceServer_Poll(sp, &day) != 0) return -1;
    while (g_StateMachineWorker.tasks.count > before && Since(t0) < 10)
        StateMachineWorker_Work(nullptr);
    double t = Since(t0);
    uint64_t at = kDay + 95 * SPOTPRICE_INTERVAL_MS;
    ComValue v;
    if (TimeSeries_GetValue(sp->series, &at, &v, 0) != 0) return -1;
    return t;
}

double FetchCurl(World& w) {
    std::string url = "https://localhost:" + std::to_string(w.nginx.httpsPort) + kPath;
    std::vector<std::string> args = {TestPeer_FindProgram("curl"), "-s", "-f", "--cacert", w.caCert, "-o", w.curlOut, url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double t = Since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

void BM_SpotpriceFetchDay_BesideCurl(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    Spotprice* sp = w.Price();
    if (!sp) {
        state.SkipWithError("no price object");
        return;
    }
    double ours = 0, curl = 0;
    int64_t n = 0;
    for (auto _ : state) {
        double a = FetchOurs(sp), b = FetchCurl(w);
        if (a < 0 || b < 0) {
            state.SkipWithError("a fetch failed");
            return;
        }
        ours += a;
        curl += b;
        n++;
    }
    state.counters["ours_ms"] = ours * 1000 / (double)n;
    state.counters["curl_ms"] = curl * 1000 / (double)n;
    state.counters["ours_over_curl"] = ours / curl;
}

// The wall clock stands at 2025-11-30 23:00 local; the monotonic clock runs.
int FixedWall(clockid_t id, timespec* ts) {
    if (id == CLOCK_REALTIME) {
        ts->tv_sec = 1764540000; // 2025-11-30 22:00:00 UTC
        ts->tv_nsec = 0;
        return 0;
    }
    return clock_gettime(id, ts);
}

void BM_SpotpriceUpdate_FullMonth(benchmark::State& state) {
    World& w = TheWorld();
    if (w.dir.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    Spotprice* sp = w.Price();
    if (!sp || !sp->series) {
        state.SkipWithError("no price series");
        return;
    }
    // Every quarter hour of November from the series' start.
    for (uint64_t t = SPOTPRICE_SERIES_START_MS; t < 1764543600000ULL; t += SPOTPRICE_INTERVAL_MS) {
        ComValue v;
        ComValue_SetFloat(&v, 1, (float)(t / SPOTPRICE_INTERVAL_MS % 97));
        uint64_t at = t;
        TimeSeries_SetValue(sp->series, &at, &v, 1);
    }
    TimeSeries_Sync(sp->series);
    g_Portability_Platform.clock_gettime = FixedWall;
    for (auto _ : state)
        benchmark::DoNotOptimize(Spotprice_Update(sp));
    g_Portability_Platform.clock_gettime = nullptr;
    state.counters["month_avg"] = sp->month.avg;
}

} // namespace

BENCHMARK(BM_SpotpriceFetchDay_BesideCurl)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SpotpriceUpdate_FullMonth)->Unit(benchmark::kMicrosecond);

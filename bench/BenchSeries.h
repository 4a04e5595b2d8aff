// Ground shared by the series benchmarks: a wall clock in seconds, quiet
// logging, scratch folders on the working disk or tmpfs, rrdtool in pipe mode
// (the reference beside which they run), and a year of 1-minute FLOAT slots
// written as whole blocks.
#pragma once
#include "Libs/Folder.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "points/TimeSeries.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchseries {

constexpr uint64_t kStartMs = 1704067200000; // 2024-01-01 00:00 UTC
constexpr uint64_t kMinute = 60000;
constexpr uint64_t kYearOfMinutes = 365ull * 24 * 60;

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void Quiet() {
    static bool done = false;
    if (done) return;
    done = true;
    NLog_Initialize();
    NLog_SetGlobalLevel(NLOG_WRN);
}

inline bool IsTmpfs(const char* path) {
    struct statfs fs;
    return statfs(path, &fs) == 0 && fs.f_type == 0x01021994; // TMPFS_MAGIC
}

// A fresh folder under base, entered as the working directory; the old one
// is given back by Leave.
struct Scratch {
    std::string path;
    int home = -1;
    bool Enter(const std::string& base, const char* name = "ts") {
        std::string pattern = base + "/ormu-bench-" + name + ".XXXXXX";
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

inline std::string DiskBase() {
    const char* env = getenv("ORMU_BENCH_DISK");
    if (env && *env) return env;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

inline bool HaveRrdtool() {
    return system("command -v rrdtool >/dev/null 2>&1") == 0;
}

// rrdtool in pipe mode, fed on stdin, answering "OK ..." (or "ERROR ...")
// after each command's output.
struct RrdPipe {
    pid_t pid = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;
    uint64_t lines = 0; // output lines before the answers read by the last Expect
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
    // Reads the answers of `answers` commands; counts the lines holding
    // "<row>" into `rows` on the way when asked.
    bool Expect(int answers, long* rows = nullptr) {
        char line[4096];
        lines = 0;
        for (int i = 0; i < answers; i++) {
            for (;;) {
                if (!fgets(line, sizeof line, out)) return false;
                if (rows && strstr(line, "<row>")) ++*rows;
                if (!strncmp(line, "OK", 2)) break;
                if (!strncmp(line, "ERROR", 5)) {
                    fprintf(stderr, "rrdtool: %s", line);
                    return false;
                }
                lines++;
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

// The wall clock the series code reads while a benchmark sets `g_Wall`
// (epoch ms); other clocks are the platform's. NoSync stands in for fsync
// while the set-up writes.
inline uint64_t g_Wall = 0;
inline int FakeWallClock(clockid_t id, timespec* ts) {
    if (id != CLOCK_REALTIME) return clock_gettime(id, ts);
    ts->tv_sec = (time_t)(g_Wall / 1000);
    ts->tv_nsec = (long)(g_Wall % 1000) * 1000000L;
    return 0;
}
inline int NoSync(int) {
    return 0;
}

// `n` FLOAT slots, every one stored, as the bytes of whole blocks (eight
// big-endian values and the stored mask); `value(k)` gives slot k.
template <typename Value> std::vector<uint8_t> FloatBlocks(uint64_t n, Value value) {
    const uint32_t block = TimeSeries_GetBlockSize(COMVALUE_FLOAT);
    std::vector<uint8_t> bytes(n / 8 * block, 0);
    for (uint64_t k = 0; k < n; k++) {
        float x = value(k);
        uint8_t* b = &bytes[k / 8 * block];
        uint32_t bits;
        memcpy(&bits, &x, 4);
        for (int i = 0; i < 4; i++)
            b[(k % 8) * 4 + i] = (uint8_t)(bits >> (24 - 8 * i));
        b[32] = 0xFF;
    }
    return bytes;
}

// The value of slot k of the year (the same on both sides).
inline float YearValue(uint64_t k) {
    return (float)(k % 1440) / 10.0f;
}

// A year of 1-minute FLOAT slots, every one stored, written as whole blocks
// into the series opened (and created) for `id`.
inline bool MakeYear(TimeSeries* series, const char* id, uint64_t* slots) {
    const uint64_t n = kYearOfMinutes;
    if (TimeSeries_Initialize(series, id) < 0 ||
        TimeSeries_Create(series, kStartMs, kMinute, COMVALUE_FLOAT) != 0)
        return false;
    std::vector<uint8_t> bytes = FloatBlocks(n, YearValue);
    if (TimeSeriesFile_Write(&series->file, TIMESERIES_HEADER_SIZE, bytes.data(), (uint32_t)bytes.size()) !=
        (int)bytes.size())
        return false;
    *slots = n;
    return true;
}

} // namespace benchseries

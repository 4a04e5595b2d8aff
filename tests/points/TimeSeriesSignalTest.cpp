// The registry's signal flush and the crash safety of appends, in child
// processes: a child with series open that gets SIGINT, and a child appending
// in a loop that is killed with SIGKILL at random moments.
#include "TimeSeriesTestRig.h"

#include "core/Daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

using namespace tsrig;

namespace {

class TimeSeriesSignalTest : public TimeSeriesRig {
  protected:
    TimeSeriesSignalTest() : TimeSeriesRig("TimeSeriesSignal") {}
};

// Reads one int from fd within the time limit: true when one came.
bool ReadInt(int fd, int* value, int timeoutMs) {
    size_t got = 0;
    while (got < sizeof *value) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        ssize_t n = read(fd, (char*)value + got, sizeof *value - got);
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}

// Waits for the child, killing it when it outlives the limit; the wait status.
int Reap(pid_t pid, int timeoutMs) {
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// The child's fsync seam: tells the parent every descriptor it syncs.
int g_SyncReport = -1;
int ReportingFsync(int fd) {
    if (write(g_SyncReport, &fd, sizeof fd) != (ssize_t)sizeof fd) _exit(90);
    return fsync(fd);
}

void DefaultActions() {
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        signal(s, SIG_DFL);
}

// 'F' the registry's flush, 'D' default, 'I' ignored, 'O' another handler.
char ActionOf(int signalNumber, void (*other)(int)) {
    struct sigaction a;
    sigaction(signalNumber, nullptr, &a);
    if (a.sa_handler == SIG_DFL) return 'D';
    if (a.sa_handler == SIG_IGN) return 'I';
    if (a.sa_handler == other) return 'O';
    return 'F';
}

void OtherHandler(int) {}

} // namespace

TEST_F(TimeSeriesSignalTest, SigintSyncsOpenSeriesAndEndsTheProcessBySignal) {
    int sync[2], ready[2];
    ASSERT_EQ(pipe(sync), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(sync[0]);
        close(ready[0]);
        DefaultActions();
        g_SyncReport = sync[1];
        g_File_Platform.fsync = ReportingFsync;
        TimeSeries* a = nullptr;
        TimeSeries* b = nullptr;
        if (TimeSeriesRegistry_Acquire(kUuid, TIMESERIES_REGISTRY_WRITER, &a) != 1) _exit(91);
        if (TimeSeriesRegistry_Acquire(kUuid2, TIMESERIES_REGISTRY_READER, &b) != 1) _exit(92);
        if (TimeSeriesRegistry_Acquire(kUuid2, TIMESERIES_REGISTRY_WRITER, &b) != 1) _exit(93);
        if (TimeSeries_Create(a, 0, 1000, COMVALUE_UI8) || TimeSeries_Create(b, 0, 1000, COMVALUE_UI8)) _exit(94);
        ComValue v = Value("UI8(42)");
        uint64_t t = 0;
        if (TimeSeries_SetValue(a, &t, &v, 1) != 0 || TimeSeries_SetValue(b, &t, &v, 1) != 0) _exit(95);
        int marker = -1;
        if (write(sync[1], &marker, sizeof marker) != (ssize_t)sizeof marker) _exit(96);
        int fds[2] = {TimeSeries_GetDescriptor(a), TimeSeries_GetDescriptor(b)};
        if (write(ready[1], fds, sizeof fds) != (ssize_t)sizeof fds) _exit(97);
        for (;;)
            pause();
    }
    close(sync[1]);
    close(ready[1]);
    int fdA = -1, fdB = -1;
    bool up = ReadInt(ready[0], &fdA, 10000) && ReadInt(ready[0], &fdB, 1000);
    if (up) kill(pid, SIGINT);
    int status = Reap(pid, 10000);
    ASSERT_TRUE(up) << "child status " << status;
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGINT);

    // Every fsync the child made after it was ready came from the handler.
    std::set<int> afterReady;
    bool seenMarker = false;
    int fd;
    while (ReadInt(sync[0], &fd, 1000)) {
        if (fd == -1) seenMarker = true;
        else if (seenMarker) afterReady.insert(fd);
    }
    close(sync[0]);
    close(ready[0]);
    EXPECT_TRUE(seenMarker);
    EXPECT_EQ(afterReady, (std::set<int>{fdA, fdB}));

    // Both files open with their value.
    for (const char* id : {kUuid, kUuid2}) {
        SCOPED_TRACE(id);
        TimeSeries* s = nullptr;
        ASSERT_EQ(TimeSeriesRegistry_Acquire(id, TIMESERIES_REGISTRY_READER, &s), 0);
        ComValue got;
        uint64_t at = s->start;
        EXPECT_EQ(TimeSeries_GetValue(s, &at, &got, 1), 0);
        EXPECT_EQ(ComValue_ToUInt32(&got), 42u);
        TimeSeriesRegistry_Release(id, TIMESERIES_REGISTRY_READER);
    }
}

// Only a default action is replaced: in daemon mode SIGTERM and SIGHUP are
// ignored before the registry starts, and stay so.
TEST_F(TimeSeriesSignalTest, FlushIsInstalledOnlyOverDefaultActions) {
    struct Row {
        const char* what;
        char before[4]; // SIGINT, SIGTERM, SIGHUP: D, I or O
        char after[4];
    } rows[] = {
        {"console", "DDD", "FFF"},
        {"daemon worker", "DII", "FII"},
        {"another handler kept", "OID", "OIF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(out[0]);
            const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
            for (int i = 0; i < 3; i++)
                Daemon_InstallHandler(signals[i], r.before[i] == 'D'   ? SIG_DFL
                                                  : r.before[i] == 'I' ? SIG_IGN
                                                                       : OtherHandler);
            if (TimeSeriesRegistry_Initialize() != 0) _exit(91);
            char got[3];
            for (int i = 0; i < 3; i++)
                got[i] = ActionOf(signals[i], OtherHandler);
            _exit(write(out[1], got, 3) == 3 ? 0 : 92);
        }
        close(out[1]);
        char got[4] = {};
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 10000) > 0) {
            EXPECT_EQ(read(out[0], got, 3), 3);
        }
        close(out[0]);
        int status = Reap(pid, 10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_STREQ(got, r.after);
    }
}

// A child appends to a series in a loop and reports each slot once
// TimeSeries_SetValue has returned (or each run of 1 to TIMESERIES_BATCH_MAX
// slots once TimeSeries_SetValues has); it is killed with SIGKILL at a random
// moment. Every round the file must open, every acknowledged slot must hold
// its value, and past them only a leading part of the slots being written
// may be marked stored, each with its value.
TEST_F(TimeSeriesSignalTest, KilledAppenderAlwaysLeavesAnIntactFile) {
    int rounds = 300;
    if (const char* env = std::getenv("ORMU_TS_KILL_ROUNDS")) rounds = std::max(1, atoi(env));
    const uint64_t interval = 1000;
    const uint64_t start = kWall / interval * interval;
    auto valueOf = [](int64_t k) { return (uint32_t)(k * 2654435761u + 7); };
    for (int batched = 0; batched < 2; batched++) {
        SCOPED_TRACE(batched ? "batches" : "single values");
        {
            TimeSeries* s = nullptr;
            ASSERT_GE(TimeSeriesRegistry_Acquire(kUuid, TIMESERIES_REGISTRY_WRITER, &s), 0);
            ASSERT_EQ(TimeSeries_Create(s, kWall, interval, COMVALUE_UI32), 0);
            ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, TIMESERIES_REGISTRY_WRITER), 0);
        }
        const int64_t writing = batched ? TIMESERIES_BATCH_MAX : 1; // slots in flight at most
        std::mt19937 rng(20240305);
        int64_t acked = -1; // last slot acknowledged
        int killedMidWrite = 0;
        for (int round = 0; round < rounds; round++) {
            SCOPED_TRACE(round);
            int acks[2];
            ASSERT_EQ(pipe(acks), 0);
            const int64_t first = acked + 1;
            const unsigned seed = rng();
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(acks[0]);
                TimeSeries* s = nullptr;
                if (TimeSeriesRegistry_Acquire(kUuid, TIMESERIES_REGISTRY_WRITER, &s) != 0) _exit(91);
                std::mt19937 sizes(seed);
                std::vector<uint64_t> times;
                std::vector<ComValue> values;
                for (int64_t k = first;;) {
                    const int64_t n = batched ? std::uniform_int_distribution<int64_t>(1, writing)(sizes) : 1;
                    times.clear();
                    values.clear();
                    for (int64_t j = k; j < k + n; j++) {
                        times.push_back(start + (uint64_t)j * interval);
                        values.push_back(Value(("UI32(" + std::to_string(valueOf(j)) + ")").c_str()));
                    }
                    if (batched) {
                        if (TimeSeries_SetValues(s, times.data(), values.data(), (uint32_t)n) != 0) _exit(92);
                    } else if (TimeSeries_SetValue(s, &times[0], &values[0], 1) != 0) {
                        _exit(92);
                    }
                    k += n;
                    int slot = (int)(k - 1);
                    if (write(acks[1], &slot, sizeof slot) != (ssize_t)sizeof slot) _exit(93);
                }
            }
            close(acks[1]);
            // Let it get going, then kill it somewhere inside its loop.
            int slot = -1;
            ASSERT_TRUE(ReadInt(acks[0], &slot, 10000)) << "the child never acknowledged a slot";
            acked = slot;
            std::uniform_int_distribution<int> wait(0, 1500);
            usleep((useconds_t)wait(rng));
            kill(pid, SIGKILL);
            int status = Reap(pid, 10000);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            while (ReadInt(acks[0], &slot, 100))
                acked = slot;
            close(acks[0]);

            TimeSeries* s = nullptr;
            ASSERT_EQ(TimeSeriesRegistry_Acquire(kUuid, TIMESERIES_REGISTRY_READER, &s), 0) << "the file did not open";
            ComValue got;
            for (int64_t k = first; k <= acked; k++) {
                uint64_t t = start + (uint64_t)k * interval;
                ASSERT_EQ(TimeSeries_GetValue(s, &t, &got, 0), 0) << "slot " << k;
                ASSERT_EQ(ComValue_ToUInt32(&got), valueOf(k)) << "slot " << k;
            }
            // The slots being written: a leading part whole, the rest absent;
            // nothing after them is stored.
            const int64_t from = acked + 1;
            for (int64_t k = from; k < from + 2 * writing + 8; k++) {
                uint64_t t = start + (uint64_t)k * interval;
                int rc = TimeSeries_GetValue(s, &t, &got, 0);
                if (rc == 0 && k == acked + 1 && k < from + writing) {
                    EXPECT_EQ(ComValue_ToUInt32(&got), valueOf(k)) << "slot " << k;
                    acked++;
                } else {
                    EXPECT_EQ(rc, -3) << "slot " << k << " marked past the slots being written";
                }
            }
            if (acked >= from) killedMidWrite++;
            ASSERT_EQ(TimeSeriesRegistry_Release(kUuid, TIMESERIES_REGISTRY_READER), 0);
        }
        RecordProperty(batched ? "batchSlots" : "slots", (int)(acked + 1));
        RecordProperty(batched ? "batchStoredButUnacknowledged" : "storedButUnacknowledged", killedMidWrite);
    }
}

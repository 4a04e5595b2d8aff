// Daemon benchmarks, against the real program started as "OrmuController
// daemon" in a scratch folder: the idle CPU share and resident memory of the
// supervisor and the worker over a measuring window (20 s; set
// ORMU_BENCH_DAEMON_SECONDS=60 for a full minute), and the time from SIGSTOP
// of the worker to the first heartbeat of its replacement (the supervisor is
// traced for that one run, so each SIGUSR1 it receives is seen with its sender).
#include <benchmark/benchmark.h>

#include "../tests/fakes/ProcessTestHelpers.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Drops the last two path components of the running program, so /w/build/bench/bench_daemon gives
// /w/build/bench and then /w/build. The result does not depend on the current folder.
std::string BuildDir() {
    std::string self = ProcTest_Link("/proc/self/exe"); // <build>/bench/bench_daemon
    for (int i = 0; i < 2; i++)
        self = self.substr(0, self.rfind('/'));
    return self;
}

// Ties one daemon to the life of this object. Start fills dir, supervisor and worker in that order
// and stops at the first failure; the destructor acts on those already set, so a Start that failed
// halfway is cleaned up too.
struct RunningDaemon {
    std::string dir;
    int supervisor = 0;
    int worker = 0;
    std::string error;

    bool Start() {
        std::string build = BuildDir();
        std::string program = build + "/OrmuController";
        std::string base = build + "/bench-tmp";
        mkdir(base.c_str(), 0755);
        std::string pattern = base + "/daemon.XXXXXX";
        if (!mkdtemp(pattern.data())) return Fail("no scratch folder");
        dir = pattern;
        // The starter exits and leaves the supervisor orphaned. As a subreaper this process
        // becomes its parent, which is what lets ProcTest_FindChild(getpid(), ...) find it. It has
        // to be set before the starter can exit.
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        pid_t starter = fork();
        if (starter < 0) return Fail("fork");
        if (starter == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            // The child leaves only by _exit, so the benchmark's exit handlers and buffered output
            // do not run twice. Codes 126 and 127 both fail the status check in the parent.
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("ORMU_WRAP_KEY", "wrap.key", 1); // never the real /etc
            execl(program.c_str(), "./OrmuController", "daemon", (char*)nullptr);
            _exit(127);
        }
        int status = -1;
        if (!ProcTest_WaitExit(starter, 5000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return Fail("the starter did not exit with 0 (is " + program + " built?)");
        supervisor = ProcTest_WaitFor(5000, [] { return ProcTest_FindChild(getpid(), "OrmuCoreHealth"); });
        if (!supervisor) return Fail("no supervisor");
        worker = ProcTest_WaitFor(5000, [&] { return ProcTest_FindChild(supervisor, "OrmuCore"); });
        if (!worker) return Fail("no worker (a default route with a MAC address is needed)");
        return true;
    }
    // Returns false so that Start can record the reason and leave in one statement; the text ends
    // up in SkipWithError.
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    ~RunningDaemon() {
        if (supervisor) {
            // The signal goes first and SIGKILL follows only if the supervisor has not exited
            // within 10 s. Processes are dealt with before the folder is removed, since a live one
            // could still write into it.
            kill(supervisor, SIGRTMIN + 1);
            int status;
            if (!ProcTest_WaitExit(supervisor, 10000, &status)) kill(supervisor, SIGKILL);
        }
        if (!dir.empty()) {
            ProcTest_KillIn(dir);
            std::string rm = "rm -rf '" + dir + "'";
            if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
};

int WindowSeconds() {
    const char* text = getenv("ORMU_BENCH_DAEMON_SECONDS");
    // Unset, zero, negative or non-numeric text all give 20: "60" gives 60, "abc" is read as 0 and
    // so gives 20.
    int seconds = text ? atoi(text) : 20;
    return seconds > 0 ? seconds : 20;
}

void BM_DaemonIdle(benchmark::State& state) {
    for (auto _ : state) {
        RunningDaemon daemon;
        if (!daemon.Start()) {
            state.SkipWithError(daemon.error.c_str());
            return;
        }
        ProcTest_SleepMS(2000); // past start-up
        int seconds = WindowSeconds();
        double ticksPerSecond = (double)sysconf(_SC_CLK_TCK);
        // CPU use is the difference of two tick readings over the measured time. With 100 ticks a
        // second, 10 ticks in 20 s are 100 * 10 / 100 / 20 = 0.5 percent.
        ProcStat sup0 = ProcTest_Stat(daemon.supervisor), work0 = ProcTest_Stat(daemon.worker);
        uint64_t t0 = ProcTest_NowMS();
        uint64_t supRss = 0, workRss = 0;
        for (int i = 0; i < seconds; i++) {
            ProcTest_SleepMS(1000);
            supRss = std::max(supRss, ProcTest_RssKiB(daemon.supervisor));
            workRss = std::max(workRss, ProcTest_RssKiB(daemon.worker));
        }
        double elapsed = (double)(ProcTest_NowMS() - t0) / 1000.0;
        ProcStat sup1 = ProcTest_Stat(daemon.supervisor), work1 = ProcTest_Stat(daemon.worker);
        // A replacement worker has its own tick count, so a difference across two processes would
        // mean nothing. An ended process or a changed PID voids the window.
        if (!sup1.ok || !work1.ok || ProcTest_FindChild(daemon.supervisor, "OrmuCore") != daemon.worker) {
            state.SkipWithError("the worker was replaced during the window");
            return;
        }
        state.SetIterationTime(elapsed);
        state.counters["window_s"] = elapsed;
        state.counters["supervisor_cpu_pct"] =
            100.0 * (double)(sup1.cpuTicks - sup0.cpuTicks) / ticksPerSecond / elapsed;
        state.counters["worker_cpu_pct"] =
            100.0 * (double)(work1.cpuTicks - work0.cpuTicks) / ticksPerSecond / elapsed;
        state.counters["supervisor_rss_kib"] = (double)supRss;
        state.counters["worker_rss_kib"] = (double)workRss;
    }
}
BENCHMARK(BM_DaemonIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_DaemonRespawn(benchmark::State& state) {
    for (auto _ : state) {
        RunningDaemon daemon;
        if (!daemon.Start()) {
            state.SkipWithError(daemon.error.c_str());
            return;
        }
        ProcTest_SleepMS(2000);
        // PTRACE_SEIZE attaches without stopping the supervisor, so its timing is undisturbed
        // until a signal arrives.
        if (ptrace(PTRACE_SEIZE, daemon.supervisor, nullptr, nullptr) != 0) {
            state.SkipWithError("cannot trace the supervisor");
            return;
        }
        int old = daemon.worker;
        kill(old, SIGSTOP);
        uint64_t stopped = ProcTest_NowMS();
        uint64_t forked = 0, heartbeat = 0; // old worker reaped; first heartbeat of the new one
        uint64_t end = stopped + 20000;
        while (!heartbeat && ProcTest_NowMS() < end) {
            int status = 0;
            // WNOHANG keeps the 20 s deadline in force while no signal comes; the 1 ms sleep
            // between polls limits how finely the times are resolved.
            pid_t got = waitpid(daemon.supervisor, &status, WNOHANG | __WALL);
            if (got != daemon.supervisor) {
                ProcTest_SleepMS(1);
                continue;
            }
            if (!WIFSTOPPED(status)) break; // the supervisor ended
            int sig = WSTOPSIG(status);
            siginfo_t info{};
            bool delivery = ptrace(PTRACE_GETSIGINFO, daemon.supervisor, nullptr, &info) == 0;
            // The supervisor reaps the killed worker and forks the new one at once.
            if (delivery && sig == SIGCHLD && info.si_pid == old && info.si_code == CLD_KILLED && !forked)
                forked = ProcTest_NowMS();
            if (delivery && sig == SIGUSR1 && info.si_pid != old) {
                heartbeat = ProcTest_NowMS();
                // If the old worker's end was not seen, forked would still be 0 and the unsigned
                // difference below would wrap. Using the heartbeat time makes the last counter 0
                // instead.
                if (!forked) forked = heartbeat;
                ptrace(PTRACE_DETACH, daemon.supervisor, nullptr, (void*)(intptr_t)sig);
                break;
            }
            // Passes the intercepted signal on; resuming with 0 would swallow it and change what
            // the supervisor does.
            ptrace(PTRACE_CONT, daemon.supervisor, nullptr, (void*)(intptr_t)(delivery ? sig : 0));
        }
        if (!heartbeat) {
            ptrace(PTRACE_DETACH, daemon.supervisor, nullptr, nullptr);
            state.SkipWithError("no heartbeat from a new worker within 20 s");
            return;
        }
        // Manual time is given in seconds, the counters in milliseconds. Stopped at 1000, killed
        // at 4000 and heartbeat at 4200 give 3000, 3200 and 200.
        state.SetIterationTime((double)(heartbeat - stopped) / 1000.0);
        state.counters["stop_to_old_killed_ms"] = (double)(forked - stopped);
        state.counters["stop_to_first_heartbeat_ms"] = (double)(heartbeat - stopped);
        state.counters["kill_to_first_heartbeat_ms"] = (double)(heartbeat - forked);
    }
}
BENCHMARK(BM_DaemonRespawn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

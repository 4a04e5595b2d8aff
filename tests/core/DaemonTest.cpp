// Daemon supervisor and worker: names, the daemon log, the worker's heartbeat
// and work results, and whole supervisor runs (a worker whose start-up
// outlasts the timeout, a restart asked for by the work, a worker that does
// not stop). Real processes and real time: the bounds are generous.
#include "ProcessTestHelpers.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/Daemon.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string ThreadName() {
    char name[32] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// Position of `needle` in `text` at or after `from`, npos when missing.
size_t Find(const std::string& text, const std::string& needle, size_t from = 0) {
    return text.find(needle, from);
}

class DaemonTest : public ::testing::Test {
  protected:
    std::string dir, logPath;
    void SetUp() override {
        dir = Test_MakeTempDir("Daemon");
        ASSERT_FALSE(dir.empty());
        char real[4096];
        ASSERT_NE(realpath(dir.c_str(), real), nullptr);
        dir = real;
        logPath = dir + "/daemon.log";
        g_Daemon = Daemon{};
    }
    void TearDown() override {
        ProcTest_KillIn(dir);
        g_Daemon = Daemon{};
        Test_RemoveTree(dir);
    }
};

TEST_F(DaemonTest, NameDefaultsAndProcessNameIsCutTo15Characters) {
    EXPECT_STREQ(Daemon_Name(), "Daemon");
    g_Daemon.config.name = "";
    EXPECT_STREQ(Daemon_Name(), "Daemon");

    std::string saved = ThreadName();
    g_Daemon.config.name = "OrmuCore";
    Daemon_SetProcessName("Health");
    EXPECT_EQ(ThreadName(), "OrmuCoreHealth");
    g_Daemon.config.name = "VeryLongDaemonName";
    Daemon_SetProcessName("Health");
    EXPECT_EQ(ThreadName(), "VeryLongDaemonN");
    prctl(PR_SET_NAME, saved.c_str(), 0, 0, 0);
}

TEST_F(DaemonTest, LogAppendsStampedLinesOnlyWhenAPathIsSet) {
    Daemon_Log("not written %d", 1);
    EXPECT_FALSE(Exists(logPath));

    g_Daemon.config.logPath = logPath.c_str();
    Daemon_Log("first %d", 5);
    Daemon_Log("%s", std::string(5000, 'x').c_str());
    std::string text = ReadText(logPath);
    std::regex first(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - first 5\r\n)");
    EXPECT_TRUE(std::regex_search(text, first)) << text.substr(0, 80);
    size_t second = text.find("\r\n") + 2;
    EXPECT_EQ(text.size() - second, 22 + 3999u + 2); // stamp, " - ", message cut to 3999, CR LF

    std::string missing = dir + "/no/such/folder/log";
    g_Daemon.config.logPath = missing.c_str();
    Daemon_Log("lost");
    EXPECT_FALSE(Exists(missing));
}

// A line that does not reach the file (it cannot be opened, or the device is
// full) is counted, and the next line written says how many went missing.
TEST_F(DaemonTest, LostLogLinesAreCountedInTheNextLineWritten) {
    std::string missing = dir + "/no/such/folder/log";
    g_Daemon.config.logPath = missing.c_str();
    Daemon_Log("lost 1");
    bool full = access("/dev/full", W_OK) == 0;
    if (full) {
        g_Daemon.config.logPath = "/dev/full";
        Daemon_Log("lost 2");
    }
    unsigned lost = full ? 2 : 1;
    g_Daemon.config.logPath = logPath.c_str();
    Daemon_Log("back");
    Daemon_Log("again");
    std::regex lines("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - " + std::to_string(lost) +
                     R"( earlier line\(s\) could not be written\r\n.{22}back\r\n.{22}again\r\n$)");
    std::string text = ReadText(logPath);
    EXPECT_TRUE(std::regex_search(text, lines)) << text;
}

int g_disposeCalls = 0;
void* g_disposeContext = nullptr;
void CountDispose(void* context) {
    g_disposeCalls++;
    g_disposeContext = context;
}

TEST_F(DaemonTest, DisposeRunsTheCallbackOnlyOutsideASupervisor) {
    int context = 0;
    g_Daemon.config.dispose = CountDispose;
    g_Daemon.config.context = &context;
    g_Daemon.supervisor = 1;
    Daemon_Dispose();
    EXPECT_EQ(g_disposeCalls, 0);
    g_Daemon.supervisor = 0;
    Daemon_Dispose();
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeContext, &context);
    g_Daemon.config.dispose = nullptr;
    Daemon_Dispose();
    EXPECT_EQ(g_disposeCalls, 1);
}

// ---- the worker's loop, in a child of the test (which stands in for the supervisor) ----

enum class WorkMode { StopAfter3s, RestartAfter1s, RunOn };
WorkMode g_mode;
uint64_t g_loopStart = 0;

int SlowInit(void*) {
    Daemon_Log("init");
    ProcTest_SleepMS(300);
    g_loopStart = ProcTest_NowMS();
    return 0;
}
int TimedWork(void*) {
    ProcTest_SleepMS(5);
    uint64_t elapsed = ProcTest_NowMS() - g_loopStart;
    if (g_mode == WorkMode::StopAfter3s && elapsed >= 3200) return DAEMON_WORK_STOP;
    if (g_mode == WorkMode::RestartAfter1s && elapsed >= 1200) return DAEMON_WORK_RESTART;
    return 0;
}
void LogDispose(void*) {
    Daemon_Log("disposed");
}

TEST_F(DaemonTest, WorkerSendsAHeartbeatEverySecondAndEndsAsItsWorkOrSignalSays) {
    struct Row {
        const char* name;
        WorkMode mode;
        bool sendStop; // SIGRTMIN+2 after the first heartbeat
        const char* logLine;
        int minBeats, maxBeats;
        bool restartSignal;
    } rows[] = {
        {"work result 1", WorkMode::StopAfter3s, false, "Work requested stop", 3, 5, false},
        {"work result 2", WorkMode::RestartAfter1s, false, "Work requested restart", 1, 3, true},
        {"SIGRTMIN+2", WorkMode::RunOn, true, "Stop signal received", 1, 2, false},
    };
    sigset_t mask, old;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGRTMIN);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &mask, &old), 0);
    int sfd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    ASSERT_GE(sfd, 0);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unlink(logPath.c_str());
        g_mode = row.mode;
        g_Daemon = Daemon{};
        g_Daemon.config = {"DmnWorker", nullptr, logPath.c_str(), 10000, SlowInit, TimedWork, LogDispose};
        uint64_t forked = ProcTest_NowMS();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            Daemon_Thread();
            _exit(0);
        }
        int beats = 0, restarts = 0, status = -1;
        uint64_t firstBeat = 0;
        bool exited = false;
        uint64_t end = ProcTest_NowMS() + 10000;
        while (!exited && ProcTest_NowMS() < end) {
            pollfd p{sfd, POLLIN, 0};
            poll(&p, 1, 50);
            signalfd_siginfo info;
            while (read(sfd, &info, sizeof info) == (ssize_t)sizeof info) {
                if ((pid_t)info.ssi_pid != child) continue;
                if ((int)info.ssi_signo == SIGUSR1) {
                    if (beats++ == 0) {
                        firstBeat = ProcTest_NowMS();
                        if (row.sendStop) kill(child, SIGRTMIN + 2);
                    }
                } else if ((int)info.ssi_signo == SIGRTMIN) {
                    restarts++;
                }
            }
            exited = waitpid(child, &status, WNOHANG) == child;
        }
        ASSERT_TRUE(exited);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_GE(beats, row.minBeats);
        EXPECT_LE(beats, row.maxBeats);
        EXPECT_GE(firstBeat - forked, 250u); // not before the init callback returned
        EXPECT_EQ(restarts, row.restartSignal ? 1 : 0);
        std::string log = ReadText(logPath);
        size_t init = Find(log, "init"), line = Find(log, row.logLine), disposed = Find(log, "disposed"),
               exiting = Find(log, "): Exiting");
        EXPECT_NE(init, std::string::npos);
        EXPECT_NE(line, std::string::npos) << log;
        EXPECT_NE(disposed, std::string::npos) << log;
        EXPECT_LT(line, disposed);
        EXPECT_LT(disposed, exiting);
    }
    close(sfd);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// ---- whole supervisor runs: a child of the test is the starter ----

std::string g_marker;

int FirstInitOutlastsTimeout(void*) {
    if (!Exists(g_marker)) {
        std::ofstream(g_marker) << "1";
        ProcTest_SleepMS(6000);
    }
    g_loopStart = ProcTest_NowMS();
    return 0;
}
int RestartAfterASecond(void*) {
    ProcTest_SleepMS(20);
    return ProcTest_NowMS() - g_loopStart >= 1000 ? DAEMON_WORK_RESTART : 0;
}
int Hang(void*) {
    for (;;)
        sleep(1); // SIGRTMIN+2 is caught, but this never returns to the loop
}

// Starts the daemon from a child of the test; returns the supervisor's pid
// (0 when it did not appear). The supervisor exits with 10 + Daemon_Init's result.
pid_t StartDaemon(const DaemonConfig& config, const char* healthName) {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    pid_t starter = fork();
    if (starter < 0) return 0;
    if (starter == 0) {
        int result = Daemon_Init(&config);
        _exit(10 + result);
    }
    int status = -1;
    if (!ProcTest_WaitExit(starter, 5000, &status)) return 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "starter status " << status;
    return ProcTest_WaitFor(5000, [&] { return ProcTest_FindChild(getpid(), healthName); });
}

TEST_F(DaemonTest, WorkerStuckInStartUpIsReplacedAndWorkRestartReturnsOne) {
    g_marker = dir + "/first-init";
    DaemonConfig config{"DmnTest",           nullptr, logPath.c_str(), 2000, FirstInitOutlastsTimeout,
                        RestartAfterASecond, nullptr};
    pid_t supervisor = StartDaemon(config, "DmnTestHealth");
    ASSERT_NE(supervisor, 0);
    ProcStat st = ProcTest_Stat(supervisor);
    EXPECT_EQ(st.session, supervisor);
    for (int fd = 0; fd <= 2; fd++)
        EXPECT_EQ(ProcTest_Link("/proc/" + std::to_string(supervisor) + "/fd/" + std::to_string(fd)),
                  "/dev/null");
    EXPECT_NE(ProcTest_WaitFor(3000, [&] { return ProcTest_FindChild(supervisor, "DmnTest"); }), 0);

    int status = -1;
    ASSERT_TRUE(ProcTest_WaitExit(supervisor, 20000, &status)) << ReadText(logPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 11) << status;

    std::string log = ReadText(logPath);
    std::string health = "DmnTestHealth(" + std::to_string(supervisor) + ")";
    // Each process writes its lines in order; across processes only a cause
    // orders them: a forked process may log before its parent does.
    std::string worker = "): Started. ppid " + std::to_string(supervisor);
    auto inOrder = [&](const std::vector<std::string>& lines) {
        size_t at = 0;
        for (const std::string& line : lines) {
            size_t next = Find(log, line, at);
            EXPECT_NE(next, std::string::npos) << "missing in order: " << line << "\n" << log;
            if (next != std::string::npos) at = next + 1;
        }
    };
    inOrder({"Starting DmnTest in daemon mode...", "DmnTest starter process: A child pid is forked, shutting down"});
    inOrder({"Starting DmnTest in daemon mode...", health + ": Started\r\n",
             health + ": Started a new child process", health + ": Child signal timeout!", health + ": killing pid",
             health + ": Started a new child process", "Restart health requested", health + ": shutting down pid",
             health + ": Restarting health process"});
    // The first worker before its time-out, the second before its restart request.
    inOrder({worker, health + ": Child signal timeout!", worker, "): Work requested restart",
             "Restart health requested"});
    EXPECT_EQ(Find(log, "did not exit gracefully"), std::string::npos);
}

TEST_F(DaemonTest, WorkerThatIgnoresTheStopIsKilledAfterFiveSecondsAndStopReturnsTwo) {
    DaemonConfig config{"DmnHang", nullptr, logPath.c_str(), 30000, nullptr, Hang, LogDispose};
    pid_t supervisor = StartDaemon(config, "DmnHangHealth");
    ASSERT_NE(supervisor, 0);
    ASSERT_NE(ProcTest_WaitFor(5000, [&] { return ProcTest_FindChild(supervisor, "DmnHang"); }), 0);
    ProcTest_WaitFor(3000, [&] { return Find(ReadText(logPath), "Started. ppid") != std::string::npos; });

    uint64_t t0 = ProcTest_NowMS();
    kill(supervisor, SIGRTMIN + 1);
    int status = -1;
    ASSERT_TRUE(ProcTest_WaitExit(supervisor, 15000, &status));
    uint64_t took = ProcTest_NowMS() - t0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 12) << status;
    EXPECT_GE(took, 5000u);
    EXPECT_LE(took, 8000u);

    std::string log = ReadText(logPath);
    size_t stop = Find(log, "Stop health requested"), down = Find(log, "shutting down pid"),
           killed = Find(log, "did not exit gracefully, sending SIGKILL"),
           exit = Find(log, "Kill/shutdown detected! Exiting application");
    ASSERT_NE(exit, std::string::npos) << log;
    EXPECT_LT(stop, down);
    EXPECT_LT(down, killed);
    EXPECT_LT(killed, exit);
    EXPECT_EQ(Find(log, "disposed"), std::string::npos); // the hung worker never got back to its loop
}

} // namespace

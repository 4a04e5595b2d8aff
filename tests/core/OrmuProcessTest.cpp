// The program as a process: the console keys (in-process and through a
// pseudo-terminal against the real program), re-execution of the program
// file, the daemon's supervisor and worker with their signals, and the exit
// status without a default route. The real-time waits are part of the
// behaviour under test; every wait is bounded and generous.
#include "ProcessTestHelpers.h"
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "Libs/wrap_key.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>
#include <fstream>

#include "core/OrmuCore.h"
#include "core/OrmuCoreMain.h"
#include "core/OrmuProcess.h"
#include "core/StateMachineWorker.h"

namespace {

const std::string kProgram = std::string(ORMU_BINARY_DIR) + "/OrmuController";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

size_t Count(const std::string& text, const char* needle, size_t from = 0) {
    size_t n = 0;
    for (size_t at = text.find(needle, from); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Puts a descriptor in place of standard input for one test.
struct StdinSwap {
    int saved = dup(STDIN_FILENO);
    explicit StdinSwap(int fd) {
        dup2(fd, STDIN_FILENO);
        clearerr(stdin);
    }
    ~StdinSwap() {
        while (kbhit())
            getchar(); // nothing of this test stays in stdin's buffer
        dup2(saved, STDIN_FILENO);
        close(saved);
        clearerr(stdin);
    }
};

class OrmuProcessTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = Test_MakeTempDir("OrmuProcess");
        ASSERT_FALSE(dir.empty());
        char real[4096];
        ASSERT_NE(realpath(dir.c_str(), real), nullptr);
        dir = real;
    }
    void TearDown() override {
        ProcTest_KillIn(dir);
        Test_RemoveTree(dir);
    }
    void RequireProgram() { ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << kProgram << " is not built"; }
};

// ---- in-process: keys, one console pass, re-execution ----

TEST_F(OrmuProcessTest, KbhitLeavesTheCharacterWaitingAndStdinAsItWas) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        StdinSwap swap(p[0]);
        int flags = fcntl(STDIN_FILENO, F_GETFL);
        EXPECT_EQ(kbhit(), 0);
        ASSERT_EQ(write(p[1], "ab", 2), 2);
        EXPECT_EQ(kbhit(), 1);
        EXPECT_EQ(kbhit(), 1); // still waiting
        EXPECT_EQ(getchar(), 'a');
        EXPECT_EQ(kbhit(), 1);
        EXPECT_EQ(getchar(), 'b');
        EXPECT_EQ(kbhit(), 0);
        close(p[1]);
        EXPECT_EQ(kbhit(), 0); // end of input
        EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), flags);
    }
    close(p[0]);

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        StdinSwap swap(slave);
        termios before{}, after{};
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        EXPECT_EQ(kbhit(), 0);
        ASSERT_EQ(write(master, "x", 1), 1); // no line end: only single-key mode sees it
        EXPECT_EQ(ProcTest_WaitFor(2000, [] { return kbhit(); }), 1);
        EXPECT_EQ(getchar(), 'x');
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    close(slave);
    close(master);
}

TEST_F(OrmuProcessTest, ConsoleKeysDoWhatTheirNameSays) {
    SchedTestClock clock(1000000, 1767225600000ull); // the scheduler's terminal clear is a counter here
    StateMachineWorker_Initialize();
    struct Row {
        int key;
        int result;
        const char* logged; // null: nothing logged
    } rows[] = {
        {'l', ORMUPROCESS_CONTINUE, "[LeakMonitor]"},
        {'t', ORMUPROCESS_CONTINUE, "[LeakTracker] ── Statistics ──"},
        {'s', ORMUPROCESS_CONTINUE, "StateMachineWorker stats enabled!"},
        {'s', ORMUPROCESS_CONTINUE, "StateMachineWorker stats disabled!"},
        {'x', ORMUPROCESS_CONTINUE, nullptr},
        {'Q', ORMUPROCESS_CONTINUE, nullptr},
        {'q', ORMUPROCESS_QUIT, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, (char)row.key));
        Test_LogCapture log;
        EXPECT_EQ(OrmuProcess_HandleKey(row.key), row.result);
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged)) << log.text;
        } else {
            EXPECT_EQ(log.text, "");
        }
    }
    StateMachineWorker_Dispose();
}

TEST_F(OrmuProcessTest, ConsolePassHandlesOneKeyAfterTheCoreAndQuitsDuringACountdown) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    wrap_key_SetGlobalPath("wrap.key"); // never the real /etc
    SchedTestClock clock(1000000, 1767225600000ull);
    ASSERT_EQ(OrmuCore_Init(nullptr), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        StdinSwap swap(p[0]);
        EXPECT_EQ(OrmuProcess_ConsolePass(), ORMUPROCESS_CONTINUE);

        ASSERT_EQ(write(p[1], "xq", 2), 2); // one key per pass
        EXPECT_EQ(OrmuProcess_ConsolePass(), ORMUPROCESS_CONTINUE);
        OrmuCore_Reboot(60000, 3);
        EXPECT_EQ(OrmuProcess_ConsolePass(), ORMUPROCESS_QUIT);
        EXPECT_EQ(g_OrmuCore.rebootNow, 0); // "q" during a countdown quits without a reboot

        Test_LogCapture log;
        OrmuCore_Reboot(0, 3);
        EXPECT_EQ(OrmuProcess_ConsolePass(), ORMUPROCESS_REBOOT);
        EXPECT_TRUE(log.contains("Rebooting..."));
        ASSERT_EQ(write(p[1], "q", 1), 1);
        OrmuProcess_ConsolePass();
        EXPECT_EQ(g_OrmuCore.rebootNow, 1); // the pass's core work ran before the key
    }
    close(p[0]);
    close(p[1]);
    g_OrmuCore.rebootNow = 0;
    g_OrmuCore.rebootDue = 0;

    // A terminal in line mode reports no key before its line ends; the pass
    // still finds one within ORMUPROCESS_KEY_LOOK_MS.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        StdinSwap swap(slave);
        clock.mono += ORMUPROCESS_KEY_LOOK_MS;
        EXPECT_EQ(OrmuProcess_ConsolePass(), ORMUPROCESS_CONTINUE);
        ASSERT_EQ(write(master, "q", 1), 1);
        usleep(20000); // the terminal's line discipline takes the byte on its own time
        int result = ORMUPROCESS_CONTINUE;
        for (uint64_t ms = 0; ms <= ORMUPROCESS_KEY_LOOK_MS && result == ORMUPROCESS_CONTINUE; ms++) {
            clock.mono++;
            result = OrmuProcess_ConsolePass();
        }
        EXPECT_EQ(result, ORMUPROCESS_QUIT);
    }
    close(master);
    close(slave);
    OrmuCore_Dispose();
    wrap_key_SetGlobalPath(nullptr);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(OrmuProcessTest, ReExecRunsTheProgramFileResolvedAtStartNotArgumentZero) {
    ASSERT_EQ(OrmuProcess_ResolveProgram("/nonexistent/bogus"), 0);
    EXPECT_EQ(std::string(OrmuProcess_ProgramPath()), ProcTest_Link("/proc/self/exe"));

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        char a0[] = "/nonexistent/bogus", a1[] = "--gtest_list_tests",
             a2[] = "--gtest_filter=OrmuProcessTest.ReExec*";
        char* argv[] = {a0, a1, a2, nullptr};
        OrmuProcess_ReExec(argv);
        _exit(99);
    }
    close(out[1]);
    std::string text = ProcTest_ReadToEnd(out[0]);
    int status = -1;
    ASSERT_TRUE(ProcTest_WaitExit(child, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(text.find("ReExecRunsTheProgramFileResolvedAtStartNotArgumentZero"), std::string::npos) << text;
}

// ---- the real program ----

// The program on a pseudo-terminal, as a person runs it.
struct PtyProgram {
    int master = -1;
    pid_t pid = -1;
    std::string out;

    bool Start(const std::string& dir) {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return false;
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("ORMU_WRAP_KEY", "wrap.key", 1); // never the real /etc
            setenv("TERM", "xterm", 1);
            execl(kProgram.c_str(), "./OrmuController", (char*)nullptr);
            _exit(127);
        }
        return true;
    }
    // Reads until `needle` appears at or after `from`; false after `timeoutMs`.
    bool ReadUntil(const char* needle, size_t from, unsigned timeoutMs = 10000) {
        uint64_t end = ProcTest_NowMS() + timeoutMs;
        while (out.find(needle, from) == std::string::npos) {
            if (ProcTest_NowMS() >= end) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return out.find(needle, from) != std::string::npos; // the program has gone
            out.append(buf, (size_t)n);
        }
        return true;
    }
    void Drain(unsigned ms) { ReadUntil("\x01never\x02", out.size(), ms); }
    void Key(char c) { ASSERT_EQ(write(master, &c, 1), 1); }
    ~PtyProgram() {
        if (master >= 0) close(master);
    }
};

TEST_F(OrmuProcessTest, ConsoleProgramAnswersItsKeysAndQuitsWithStatusZero) {
    ORMU_REQUIRE_NETNS();
    RequireProgram();
    PtyProgram program;
    ASSERT_TRUE(program.Start(dir));
    ASSERT_TRUE(program.ReadUntil("OrmuController_Init", 0, 20000)) << program.out;
    ASSERT_TRUE(program.ReadUntil("Setting timezone to CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00", 0))
        << program.out;

    size_t mark = program.out.size();
    program.Key('l');
    EXPECT_TRUE(program.ReadUntil("[LeakMonitor] ── Active confirmed leaks ──", mark))
        << program.out.substr(mark);
    mark = program.out.size();
    program.Key('t');
    EXPECT_TRUE(program.ReadUntil("Estimated leaked:", mark)) << program.out.substr(mark);
    EXPECT_NE(program.out.find("[LeakTracker] ── Statistics ──", mark), std::string::npos);
    mark = program.out.size();
    program.Key('c');
    EXPECT_TRUE(program.ReadUntil("\x1b[2J", mark)) << program.out.substr(mark); // the terminal's clear

    mark = program.out.size();
    program.Key('s');
    ASSERT_TRUE(program.ReadUntil("StateMachineWorker stats enabled!", mark)) << program.out.substr(mark);
    ASSERT_TRUE(program.ReadUntil("---------------- Tasks (", mark, 5000)) << program.out.substr(mark);
    size_t firstTable = program.out.find("---------------- Tasks (", mark);
    uint64_t t0 = ProcTest_NowMS();
    program.Drain(3000);
    uint64_t took = ProcTest_NowMS() - t0;
    size_t tables = Count(program.out, "---------------- Tasks (", firstTable);
    EXPECT_GE(tables + 1, took / 1000); // once a second ...
    EXPECT_LE(tables, took / 1000 + 2); // ... not more often
    EXPECT_NE(program.out.find("Throttling: 50 (", firstTable), std::string::npos);
    EXPECT_NE(program.out.find("Scheduler", firstTable), std::string::npos);
    mark = program.out.size();
    program.Key('s');
    EXPECT_TRUE(program.ReadUntil("StateMachineWorker stats disabled!", mark)) << program.out.substr(mark);
    program.Drain(1500);
    EXPECT_EQ(Count(program.out, "---------------- Tasks (", program.out.find("stats disabled!", mark)), 0u);

    program.Key('x'); // ignored
    program.Key('q');
    int status = -1;
    ASSERT_TRUE(ProcTest_WaitExit(program.pid, 10000, &status)) << program.out.substr(mark);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    program.Drain(200);
    EXPECT_NE(program.out.find("OrmuController_Dispose"), std::string::npos);

    EXPECT_TRUE(IsFolder(dir + "/tmp"));
    EXPECT_TRUE(IsFolder(dir + "/certs"));
    EXPECT_NE(ReadText(dir + "/config.json").find("\"id\": \"50469327-0000-0000-0000-0200004f524d\""),
              std::string::npos); // the veth's MAC 02:00:00:4f:52:4d
}

// With standard output on a file, as under a service manager: every line is in
// the file the moment it is logged, so a SIGKILL loses none and cuts none. The
// services that are off by default are switched on, and a first start in an
// empty folder logs no error for the devices they made moments before.
TEST_F(OrmuProcessTest, ConsoleOutputOnAFileHoldsEveryWholeLineAtSigkill) {
    ORMU_REQUIRE_NETNS();
    RequireProgram();
    for (const char* id : {"562a23a1-c255-4bc3-9736-7579831030db", "6eb71068-c92a-44ee-84c8-47803afdd9ab",
                           "ae9796d5-a4dd-40d0-aa40-31c2339b97f4", "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088",
                           "d6e86843-9806-4f5d-8dca-a9db067be64d"}) {
        std::string folder = dir + "/apps/" + id;
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::ofstream(folder + "/config.json") << "{\"version\": 1, \"enabled\": true, \"app\": {}}";
    }
    const std::string logPath = dir + "/console.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        if (out < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDIN_FILENO);
        setenv("ORMU_WRAP_KEY", "wrap.key", 1); // never the real /etc
        execl(kProgram.c_str(), "./OrmuController", (char*)nullptr);
        _exit(127);
    }
    // The last of the definition services loads its folder a second after it starts.
    const char* known = "VirtualManager_LoadDevices(notifications)";
    bool seen = ProcTest_WaitFor(30000, [&] { return ReadText(logPath).find(known) != std::string::npos; });
    kill(child, SIGKILL);
    int status = -1;
    ASSERT_TRUE(ProcTest_WaitExit(child, 10000, &status));
    std::string text = ReadText(logPath);
    ASSERT_TRUE(seen) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "cut line: " << text.substr(text.rfind('\n') + 1);
    EXPECT_NE(text.find("Found file: "), std::string::npos);
    EXPECT_EQ(text.find("failed with error code: 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("{ERR}{VirtualManager}"), std::string::npos) << text;
}

// No default route, or one on an interface without a hardware address (a
// tun, as a VPN or a raw-IP modem gives): no identity, so nothing starts.
TEST_F(OrmuProcessTest, WithoutADefaultRouteWithAHardwareAddressTheProgramEndsWithStatusOne) {
    RequireProgram();
    struct Row {
        const char* name;
        const char* setup; // run in the program's namespace before it starts
    } rows[] = {
        {"no default route", nullptr}, // an empty namespace: only lo, down
        {"default route on a tun", "ip link set lo up && ip tuntap add dev t0 mode tun && ip link set t0 up && "
                                   "ip route add default dev t0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (unshare(CLONE_NEWNET) != 0) _exit(77);
            if (row.setup && system((std::string(row.setup) + " >/dev/null 2>&1").c_str()) != 0) _exit(78);
            dup2(out[1], STDOUT_FILENO);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("ORMU_WRAP_KEY", "wrap.key", 1); // never the real /etc
            execl(kProgram.c_str(), "./OrmuController", (char*)nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string text = ProcTest_ReadToEnd(out[0]);
        int status = -1;
        ASSERT_TRUE(ProcTest_WaitExit(child, 10000, &status));
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no network namespace can be made here";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 78)
            GTEST_SKIP() << "no tun device can be made here (ip, /dev/net/tun)";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(text.find("{ERR}{OrmuController} Failed to get MAC from default route interface."),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Initializing"), std::string::npos); // nothing else started
        EXPECT_FALSE(IsFolder(dir + "/tmp"));
    }
}

bool Alive(int pid) {
    ProcStat st = ProcTest_Stat(pid);
    return st.ok && st.state != 'Z';
}

TEST_F(OrmuProcessTest, DaemonSupervisesItsWorkerRestartsAndStops) {
    ORMU_REQUIRE_NETNS();
    RequireProgram();
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); // the orphaned supervisor comes back to the test
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("ORMU_WRAP_KEY", "wrap.key", 1); // never the real /etc
        execl(kProgram.c_str(), "./OrmuController", "daemon=1", (char*)nullptr);
        _exit(127);
    }
    int status = -1;
    ASSERT_TRUE(ProcTest_WaitExit(starter, 5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Supervisor: its own session, standard streams on /dev/null, one worker.
    int supervisor = ProcTest_WaitFor(5000, [] { return ProcTest_FindChild(getpid(), "OrmuCoreHealth"); });
    ASSERT_NE(supervisor, 0);
    EXPECT_EQ(ProcTest_Stat(supervisor).session, supervisor);
    std::string fds = "/proc/" + std::to_string(supervisor) + "/fd/";
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(ProcTest_Link(fds + fd), "/dev/null") << fd;
    int worker = ProcTest_WaitFor(5000, [&] { return ProcTest_FindChild(supervisor, "OrmuCore"); });
    ASSERT_NE(worker, 0);
    uint64_t workerSeen = ProcTest_NowMS();

    // Signals both ignore.
    for (int sig : {SIGTERM, SIGHUP, SIGUSR2, SIGPIPE}) {
        kill(supervisor, sig);
        kill(worker, sig);
    }
    ProcTest_SleepMS(1000);
    EXPECT_TRUE(Alive(supervisor));
    EXPECT_TRUE(Alive(worker));
    EXPECT_EQ(ProcTest_FindChild(supervisor, "OrmuCore"), worker);

    // A stopped worker is replaced 10-11 s after its last heartbeat. Stopped
    // 5 s after it appeared: without heartbeats it would be gone 5-6 s later.
    while (ProcTest_NowMS() < workerSeen + 5000)
        ProcTest_SleepMS(50);
    ASSERT_EQ(kill(worker, SIGSTOP), 0);
    uint64_t stopped = ProcTest_NowMS();
    int replacement =
        ProcTest_WaitFor(16000, [&] { return ProcTest_FindChild(supervisor, "OrmuCore", worker); });
    uint64_t took = ProcTest_NowMS() - stopped;
    ASSERT_NE(replacement, 0);
    EXPECT_GE(took, 8500u);
    EXPECT_LE(took, 12500u);
    EXPECT_FALSE(ProcTest_Stat(worker).ok); // killed and reaped

    // SIGRTMIN: the worker is stopped gracefully, the supervisor re-executes
    // the program, which starts over as starter, supervisor and worker.
    ProcTest_SleepMS(1000);
    uint64_t asked = ProcTest_NowMS();
    ASSERT_EQ(kill(supervisor, SIGRTMIN), 0);
    ASSERT_TRUE(ProcTest_WaitExit(supervisor, 10000, &status)); // ended as the new starter
    EXPECT_LT(ProcTest_NowMS() - asked, 4500u);                 // no 5 s wait for a SIGKILL
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int supervisor2 = ProcTest_WaitFor(5000, [] { return ProcTest_FindChild(getpid(), "OrmuCoreHealth"); });
    ASSERT_NE(supervisor2, 0);
    int worker2 = ProcTest_WaitFor(5000, [&] { return ProcTest_FindChild(supervisor2, "OrmuCore"); });
    ASSERT_NE(worker2, 0);

    // SIGRTMIN+2 ends a worker cleanly (it waits as a zombie for the supervisor).
    ProcTest_SleepMS(1000);
    ASSERT_EQ(kill(worker2, SIGRTMIN + 2), 0);
    bool ended = ProcTest_WaitFor(4000, [&] { return ProcTest_Stat(worker2).state == 'Z'; });
    ASSERT_TRUE(ended);
    int code = ProcTest_Stat(worker2).exitCode;
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << code;

    // SIGRTMIN+1 stops everything: exit status 0, nothing left.
    asked = ProcTest_NowMS();
    ASSERT_EQ(kill(supervisor2, SIGRTMIN + 1), 0);
    ASSERT_TRUE(ProcTest_WaitExit(supervisor2, 10000, &status));
    EXPECT_LT(ProcTest_NowMS() - asked, 4500u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ProcTest_Stat(worker2).ok);
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

} // namespace

// The console key and the statistics table clear the terminal by writing its
// sequence; no command is started from inside a pass.
TEST_F(OrmuProcessTest, ClearingTheTerminalWritesItsSequence) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrmuProcess_HandleKey('c'), ORMUPROCESS_CONTINUE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), STATEMACHINE_CLEAR_SEQUENCE);

    StateMachineWorker_Initialize();
    StateMachineWorker_Platform saved = g_StateMachineWorker_Platform;
    g_StateMachineWorker_Platform.clearTerminal = nullptr; // the real clear
    testing::internal::CaptureStdout();
    StateMachineWorker_EnableStats();
    StateMachineWorker_DisableStats();
    std::string out = testing::internal::GetCapturedStdout();
    g_StateMachineWorker_Platform = saved;
    StateMachineWorker_Dispose();
    EXPECT_EQ(out.find(STATEMACHINE_CLEAR_SEQUENCE), 0u) << out;
    EXPECT_NE(out.rfind(STATEMACHINE_CLEAR_SEQUENCE), 0u) << "once on each switch";
}

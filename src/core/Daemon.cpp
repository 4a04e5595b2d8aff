// Daemon: the supervisor/worker pair of daemon mode. The supervisor owns
// g_Daemon's request flags and the worker's process id; each worker gets its
// own copy at fork and uses the worker fields. No threads: the signal handler
// only stores into one of four flags, and the supervisor's one-second loop and
// the worker's work loop act on them. Messages go to the daemon log file only
// (when one is configured): the supervisor's standard streams are /dev/null.
#include "core/Daemon.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

Daemon g_Daemon;

static volatile sig_atomic_t s_health_kick = 0; // SIGUSR1
static volatile sig_atomic_t s_restart = 0;     // SIGRTMIN
static volatile sig_atomic_t s_stop_health = 0; // SIGRTMIN+1
static volatile sig_atomic_t s_stop_thread = 0; // SIGRTMIN+2

void Daemon_Signal(int signalNumber) {
    if (signalNumber == SIGUSR1)
        s_health_kick = 1;
    else if (signalNumber == SIGRTMIN)
        s_restart = 1;
    else if (signalNumber == SIGRTMIN + 1)
        s_stop_health = 1;
    else if (signalNumber == SIGRTMIN + 2)
        s_stop_thread = 1;
}

int Daemon_InstallHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signalNumber, &action, nullptr);
}

uint64_t Daemon_MonotonicMS() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

const char* Daemon_Name() {
    const char* name = g_Daemon.config.name;
    return name && name[0] ? name : DAEMON_DEFAULT_NAME;
}

void Daemon_SetProcessName(const char* suffix) {
    char name[DAEMON_PROCESS_NAME_MAX + 1];
    snprintf(name, sizeof name, "%s%s", Daemon_Name(), suffix ? suffix : "");
    prctl(PR_SET_NAME, name, 0, 0, 0);
}

int Daemon_Log(const char* format, ...) {
    const char* path = g_Daemon.config.logPath;
    if (!path) return 1;
    char message[DAEMON_LOG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    // Lines that could not be written are counted and said in front of the
    // next line that can, in the same write.
    char lost[96] = "";
    int lostLength = 0;
    if (g_Daemon.logLost > 0)
        lostLength = snprintf(lost, sizeof lost, "%s - %u earlier line(s) could not be written\r\n", stamp,
                              (unsigned)g_Daemon.logLost);
    if (lostLength < 0) lostLength = 0;
    char line[sizeof lost + DAEMON_LOG_LINE_MAX + 1];
    memcpy(line, lost, (size_t)lostLength);
    int length = snprintf(line + lostLength, DAEMON_LOG_LINE_MAX + 1, "%s - %s\r\n", stamp, message);
    if (length < 0) return -2;
    if (length > DAEMON_LOG_LINE_MAX) length = DAEMON_LOG_LINE_MAX;
    length += lostLength;
    FILE* file = fopen(path, "a");
    if (!file) {
        g_Daemon.logLost++;
        return -1;
    }
    bool written = fwrite(line, 1, (size_t)length, file) == (size_t)length;
    written = fflush(file) == 0 && written;
    written = fclose(file) == 0 && written;
    if (!written) {
        g_Daemon.logLost++;
        return -2;
    }
    g_Daemon.logLost = 0;
    return 0;
}

// Sleeps the whole interval: a heartbeat arriving meanwhile must not shorten a
// pass or one of the graceful waits.
static void SleepMS(uint64_t ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t)(ms / 1000);
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Standard input from /dev/null for reading, output and error to it for appending.
static void StreamsToDevNull() {
    fflush(stdout);
    fflush(stderr);
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY | O_APPEND);
    if (in >= 0) {
        dup2(in, STDIN_FILENO);
        if (in > STDERR_FILENO) close(in);
    }
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (out > STDERR_FILENO) close(out);
    }
}

static void IgnoreCommonSignals() {
    static const int ignored[] = {SIGALRM, SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP,
                                  SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2};
    for (int signalNumber : ignored)
        Daemon_InstallHandler(signalNumber, SIG_IGN);
}

static void ClearSignalFlags() {
    s_health_kick = 0;
    s_restart = 0;
    s_stop_health = 0;
    s_stop_thread = 0;
}

static void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Ends the current worker: gracefully (SIGRTMIN+2, up to five 1-second waits,
// then SIGKILL) when a stop or restart was asked for, else at once.
static void EndWorker(uint64_t now) {
    const char* name = Daemon_Name();
    pid_t pid = g_Daemon.worker;
    if (now >= g_Daemon.deadline) Daemon_Log("%sHealth(%d): Child signal timeout!", name, (int)getpid());
    if (g_Daemon.stopRequested || g_Daemon.restartRequested) {
        Daemon_Log("%sHealth(%d): shutting down pid %i", name, (int)getpid(), (int)pid);
        kill(pid, SIGRTMIN + 2);
        bool reaped = false;
        for (int i = 0; i < DAEMON_GRACEFUL_TRIES && !reaped; i++) {
            SleepMS(1000);
            reaped = waitpid(pid, nullptr, WNOHANG) == pid;
        }
        if (!reaped) {
            Daemon_Log("%sHealth(%d): child %d did not exit gracefully, sending SIGKILL", name, (int)getpid(),
                       (int)pid);
            kill(pid, SIGKILL);
            Reap(pid);
        }
    } else {
        Daemon_Log("%sHealth(%d): killing pid %i", name, (int)getpid(), (int)pid);
        kill(pid, SIGKILL);
        Reap(pid);
    }
    g_Daemon.worker = 0;
    g_Daemon.workerRunning = 0;
}

// In the new worker, right after fork: it starts with none of the
// supervisor's pending requests.
static void BecomeWorker() {
    const char* name = Daemon_Name();
    ClearSignalFlags();
    g_Daemon.supervisor = 0;
    g_Daemon.worker = 0;
    g_Daemon.stopRequested = g_Daemon.restartRequested = 0;
    g_Daemon.workerStop = 0;
    Daemon_SetProcessName("");
    Daemon_Log("%s(%d): Started. ppid %d", name, (int)getpid(), (int)getppid());
    StreamsToDevNull();
    Daemon_Thread();
    exit(0);
}

static int Supervise() {
    const char* name = Daemon_Name();
    for (;;) {
        uint64_t now = Daemon_MonotonicMS();
        if (s_health_kick) {
            s_health_kick = 0;
            g_Daemon.deadline = Daemon_MonotonicMS() + g_Daemon.config.timeout;
        }
        if (s_stop_health) {
            s_stop_health = 0;
            g_Daemon.stopRequested = 1;
            Daemon_Log("Stop health requested");
        }
        if (s_stop_thread) {
            s_stop_thread = 0;
            g_Daemon.workerRunning = 0;
            Daemon_Log("Stop thread requested");
        }
        if (s_restart) {
            s_restart = 0;
            g_Daemon.restartRequested = 1;
            Daemon_Log("Restart health requested");
        }
        if (g_Daemon.restartRequested || g_Daemon.stopRequested || now >= g_Daemon.deadline ||
            !g_Daemon.workerRunning) {
            if (g_Daemon.worker > 0) EndWorker(now);
            if (g_Daemon.restartRequested) {
                g_Daemon.restartRequested = 0;
                Daemon_Log("%sHealth(%d): Restarting health process", name, (int)getpid());
                return 1;
            }
            if (g_Daemon.stopRequested) {
                Daemon_Log("%sHealth(%d): Kill/shutdown detected! Exiting application", name, (int)getpid());
                return 2;
            }
            g_Daemon.deadline = Daemon_MonotonicMS() + g_Daemon.config.timeout;
            fflush(nullptr);
            pid_t pid = fork();
            if (pid < 0) {
                Daemon_Log("%sHealth(%d): Failed to fork a new daemon!", name, (int)getpid());
            } else if (pid == 0) {
                BecomeWorker();
            } else {
                g_Daemon.worker = pid;
                g_Daemon.workerRunning = 1;
                g_Daemon.supervisor = 1;
                Daemon_Log("%sHealth(%d): Started a new child process %d", name, (int)getpid(), (int)pid);
            }
        }
        SleepMS(DAEMON_PASS_MS);
    }
}

int Daemon_Init(const DaemonConfig* config) {
    g_Daemon = Daemon{};
    if (config) g_Daemon.config = *config;
    if (g_Daemon.config.timeout == 0) g_Daemon.config.timeout = DAEMON_DEFAULT_TIMEOUT_MS;
    const char* name = Daemon_Name();

    IgnoreCommonSignals();
    Daemon_InstallHandler(SIGUSR1, Daemon_Signal);
    Daemon_InstallHandler(SIGRTMIN, Daemon_Signal);
    Daemon_InstallHandler(SIGRTMIN + 1, Daemon_Signal);
    Daemon_InstallHandler(SIGRTMIN + 2, Daemon_Signal);
    // The supervisor reaps its workers itself; an inherited "ignore" would
    // make the kernel reap them and leave waitpid blocking.
    Daemon_InstallHandler(SIGCHLD, SIG_DFL);
    ClearSignalFlags();

    Daemon_Log("Starting %s in daemon mode...", name);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        Daemon_Log("%s starter process: Failed to fork!", name);
        return -1;
    }
    if (pid > 0) {
        Daemon_Log("%s starter process: A child pid is forked, shutting down", name);
        exit(0);
    }
    if (setsid() < 0) {
        Daemon_Log("%sHealth(%d): setsid() failed!", name, (int)getpid());
        return -1;
    }
    StreamsToDevNull();
    Daemon_SetProcessName("Health");
    Daemon_Log("%sHealth(%d): Started", name, (int)getpid());
    return Supervise();
}

void Daemon_Thread() {
    const char* name = Daemon_Name();
    static const int ignored[] = {SIGALRM, SIGTSTP, SIGTTOU, SIGTTIN,  SIGHUP,      SIGTERM,
                                  SIGPIPE, SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1};
    for (int signalNumber : ignored)
        Daemon_InstallHandler(signalNumber, SIG_IGN);
    Daemon_InstallHandler(SIGRTMIN + 2, Daemon_Signal);

    if (g_Daemon.config.init) g_Daemon.config.init(g_Daemon.config.context);
    g_Daemon.workerRunning = 1;
    g_Daemon.parent = getppid();
    uint64_t nextHeartbeat = 0;
    while (!g_Daemon.workerStop) {
        if (s_stop_thread) {
            s_stop_thread = 0;
            g_Daemon.workerStop = 1;
            Daemon_Log("%s(%d): Stop signal received", name, (int)getpid());
            break;
        }
        // A worker whose supervisor is gone has been re-parented: its signals
        // would reach a stranger (or a recycled process id), so it ends.
        if (getppid() != g_Daemon.parent) {
            Daemon_Log("%s(%d): Supervisor %d is gone, stopping", name, (int)getpid(), (int)g_Daemon.parent);
            g_Daemon.workerStop = 1;
            break;
        }
        uint64_t now = Daemon_MonotonicMS();
        if (now >= nextHeartbeat) {
            kill(g_Daemon.parent, SIGUSR1);
            nextHeartbeat = now + DAEMON_HEARTBEAT_MS;
        }
        int result = g_Daemon.config.work ? g_Daemon.config.work(g_Daemon.config.context) : 0;
        if (result == DAEMON_WORK_STOP) {
            Daemon_Log("%s(%d): Work requested stop", name, (int)getpid());
            g_Daemon.workerStop = 1;
        } else if (result == DAEMON_WORK_RESTART) {
            Daemon_Log("%s(%d): Work requested restart", name, (int)getpid());
            kill(g_Daemon.parent, SIGRTMIN);
            SleepMS(1000);
            g_Daemon.workerStop = 1;
        }
    }
    g_Daemon.workerRunning = 0;
    if (g_Daemon.config.dispose) g_Daemon.config.dispose(g_Daemon.config.context);
    Daemon_Log("%s(%d): Exiting", name, (int)getpid());
}

void Daemon_Dispose() {
    if (g_Daemon.supervisor) return;
    if (g_Daemon.config.dispose) g_Daemon.config.dispose(g_Daemon.config.context);
}

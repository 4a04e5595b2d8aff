// Daemon: the health supervisor and its worker process. The starter forks and
// exits; its child becomes a session leader (the supervisor) that forks one
// worker at a time, expects a SIGUSR1 heartbeat from it, replaces a worker
// whose heartbeat stops, and returns to its caller when a restart (SIGRTMIN)
// or a stop (SIGRTMIN+1) is asked for.
#pragma once
#include <sys/types.h>

#include <cstdint>

constexpr char DAEMON_DEFAULT_NAME[] = "Daemon";
constexpr uint64_t DAEMON_DEFAULT_TIMEOUT_MS = 10000; // heartbeat timeout when the configuration gives 0
constexpr uint64_t DAEMON_HEARTBEAT_MS = 1000;        // worker: one SIGUSR1 per interval
constexpr uint64_t DAEMON_PASS_MS = 1000;             // supervisor: one pass per interval
constexpr int DAEMON_GRACEFUL_TRIES = 5;              // 1-second waits for a worker told to stop
constexpr int DAEMON_PROCESS_NAME_MAX = 15;           // characters the kernel keeps of a process name
constexpr int DAEMON_LOG_MESSAGE_MAX = 3999;
constexpr int DAEMON_LOG_LINE_MAX = 4095;

constexpr int DAEMON_WORK_STOP = 1;    // work result: end this worker
constexpr int DAEMON_WORK_RESTART = 2; // work result: restart the whole program

typedef int (*Daemon_InitCallback)(void* context); // result ignored
typedef int (*Daemon_WorkCallback)(void* context); // DAEMON_WORK_STOP, DAEMON_WORK_RESTART, else go on
typedef void (*Daemon_DisposeCallback)(void* context);

struct DaemonConfig {
    const char* name = nullptr;         // "Daemon" when unset; must outlive the daemon
    void* context = nullptr;            // handed to the three callbacks
    const char* logPath = nullptr;      // supervisor's and worker's messages appended here; none: not logged
    uint64_t timeout = 0;               // heartbeat timeout in ms; 0 means 10000
    Daemon_InitCallback init = nullptr; // once in every new worker, before its loop
    Daemon_WorkCallback work = nullptr; // over and over in the worker
    Daemon_DisposeCallback dispose = nullptr; // when the worker's loop has ended
};

struct Daemon {
    DaemonConfig config;
    uint8_t workerStop = 0;       // worker: its loop ends
    uint8_t workerRunning = 0;    // supervisor: a worker was forked and not declared gone
    uint8_t supervisor = 0;       // set in a supervisor that has forked a worker, clear in a worker
    uint8_t stopRequested = 0;    // supervisor
    uint8_t restartRequested = 0; // supervisor
    uint64_t deadline = 0;        // supervisor: monotonic ms by which the next heartbeat is due
    pid_t worker = 0;             // supervisor: the worker's process id, 0 none
    pid_t parent = 0;             // worker: the supervisor's process id
    uint32_t logLost = 0;         // log lines not written since the last one that was
};

extern Daemon g_Daemon;

// Returns only in the supervisor: -1 the daemon cannot start (fork or setsid
// failed); 1 a restart is requested; 2 a stop is requested. The starter exits
// with status 0; a worker never comes back.
int Daemon_Init(const DaemonConfig* config);
// Calls the dispose callback unless this process is a supervisor that started workers.
void Daemon_Dispose();
void Daemon_Thread();                 // the worker's body: heartbeat and work loop
void Daemon_Signal(int signalNumber); // the one handler: sets the signal's flag
// sigaction with an empty mask and SA_RESTART; `handler` may be SIG_IGN. sigaction's result.
int Daemon_InstallHandler(int signalNumber, void (*handler)(int));
// Appends one stamped line to the log file: 0 written; 1 no log path; -1 the
// file cannot be opened; -2 the line did not reach it. A lost line is counted,
// and the next line written is preceded by "<n> earlier line(s) could not be written".
int Daemon_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* Daemon_Name();
void Daemon_SetProcessName(const char* suffix); // name + suffix, cut to 15 characters
uint64_t Daemon_MonotonicMS();

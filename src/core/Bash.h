// Bash: the remote shell. It answers the Core session's sub-session
// "STRING(BASH)":
//   "status"             -> 1, {"status": "ok"}
//   "run" {"cmd": text}  -> 0, {"status": "ok", "output": standard output}
//                           (+ "truncated": true past BASH_OUTPUT_MAX bytes);
//                           1, {"status": "timeout", "error", "output"} when the
//                           command outlived BASH_RUN_TIMEOUT_MS and was killed;
//                           1, {"error": "Missing 'cmd' parameter"} /
//                           {"error": "Failed to run command"} /
//                           {"error": "Too many commands running"}.
// The command text goes to "/bin/sh -c" unchanged: running commands is what
// the service is for. Standard input and error are /dev/null.
//
// Trust: only messages that arrived decrypted are answered (others: -1, no
// reply); "run" acts only for an authenticated sender
// (wComSession_IsAuthenticated), a decrypted-only one gets -1 and no reply.
//
// Nothing blocks: "run" starts the command as a child process in a process
// group of its own with a non-blocking pipe on its standard output and
// answers nothing at once; the task "Bash" collects the output on every turn
// and sends the answer to the original request through the same sub-session
// when the command has ended, or kills the group when its time is up. The
// task is suspended while no command runs.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/ComMessage.h"

struct wComSession;
struct StateMachineTask;
typedef struct json_t json_t;

constexpr char BASH_CHANNEL[] = "STRING(BASH)";
constexpr char BASH_SHELL[] = "/bin/sh";
constexpr uint64_t BASH_RUN_TIMEOUT_MS = 5000; // well below the daemon's 10 s heartbeat time-out
constexpr size_t BASH_OUTPUT_MAX = 65536;      // bytes of output kept; the rest is read and dropped
constexpr size_t BASH_OUTPUT_INITIAL = 1024;   // first size of the output buffer (doubles)
constexpr size_t BASH_READ_PER_STEP = 16384;   // bound on the bytes one step reads per command
constexpr int BASH_JOBS_MAX = 4;               // commands running at the same time

struct BashJob {
    uint8_t used = 0;
    pid_t pid = -1;                 // child (leader of its own process group); reaped, and then -1,
                                    // only after the end of its output
    int fd = -1;                    // read end of its standard output; -1 at end of output
    int status = 0;                 // wait status once reaped
    char* output = nullptr;         // collected bytes (WAllocator), `length` of them, NUL after
    size_t length = 0;
    size_t capacity = 0;
    uint8_t truncated = 0;          // more than BASH_OUTPUT_MAX bytes were written
    uint8_t timedOut = 0;           // killed at its deadline
    uint64_t deadline = 0;          // monotonic ms
    wComSession* session = nullptr; // where the request came in (the answer leaves there)
    ComMessage request;             // header copy of the request (no body) for the answer
};

struct Bash {
    wComSession* session = nullptr;   // "STRING(BASH)" on the Core session, or none
    StateMachineTask* task = nullptr; // "Bash"; suspended while no job is used
    BashJob jobs[BASH_JOBS_MAX];
};

extern Bash* g_Bash;
// The program a command is handed to ("<program> -c <command>"): BASH_SHELL.
// Test seam: the product never changes it; harnesses and tests point it at a
// harmless stand-in so that no text they make up is ever run as a command.
extern const char* g_Bash_Shell;

// 0 (also when the sub-session cannot be spawned, which is logged); 1 exists
// already; -1 out of memory or no task.
int Bash_Init();
// Kills every running command (its whole process group), reaps it, drops its
// answer, removes the sub-session and the task, frees g_Bash. Nothing when
// not initialised.
void Bash_Dispose();
// The JSON handler of "STRING(BASH)" (context: the shell record; data: the
// monotonic time as message event data).
int Bash_MessageReceived(void* shell, ComMessage* message, json_t* params, json_t** reply, void* data);
// The task step: Bash_StepJob for every used job; answers and frees the ones
// that are done.
void Bash_Work(StateMachineTask* task, uint64_t now);

// ---- one command ----
// Starts `command` through the shell with its standard output on a
// non-blocking pipe: 0; -1 no pipe; -2 the child cannot be started.
int Bash_Run(BashJob* job, const char* command, uint64_t now);
// Reads what is there (at most BASH_READ_PER_STEP bytes), reaps the child
// after the end of its output, kills its group at the deadline. 1 done; 0 not yet.
int Bash_StepJob(BashJob* job, uint64_t now);
// The answer of a finished job: the result code and a new reply object (null
// when out of memory).
int Bash_JobReply(const BashJob* job, json_t** reply);
// Kills (when still running) and reaps the child, closes the pipe, frees the
// output and clears the job.
void Bash_ReleaseJob(BashJob* job);

// Bash: the remote shell on the sub-session "STRING(BASH)". The record g_Bash
// owns its sub-session, its task "Bash" and up to BASH_JOBS_MAX running
// commands. The JSON handler starts a command and answers later: the task
// steps each command's non-blocking pipe, bounds its run time and its
// collected output, and sends the answer to the stored request header once
// the command is done, so a slow command never holds up the one thread.
#include "core/Bash.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

extern char** environ;

static const char LOG_TAG[] = "Bash";

Bash* g_Bash = nullptr;
const char* g_Bash_Shell = BASH_SHELL;

// ---- output ----

// Lengths of the valid UTF-8 sequence at `at` (1..4), or 0 when the bytes
// there do not form one (overlong forms, surrogates and code points above
// U+10FFFF included).
static size_t Utf8SequenceLength(const uint8_t* at, size_t left) {
    uint8_t b = at[0];
    if (b < 0x80) return 1;
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n) return 0;
    if (at[1] < lo || at[1] > hi) return 0;
    for (size_t i = 2; i < n; i++)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return n;
}

// A JSON text must be UTF-8: bytes of a command's output that are not (and
// NULs) become '?', in place.
static void MakeValidText(char* text, size_t length) {
    uint8_t* bytes = (uint8_t*)text;
    for (size_t i = 0; i < length;) {
        size_t n = bytes[i] ? Utf8SequenceLength(bytes + i, length - i) : 0;
        if (n == 0) {
            bytes[i++] = '?';
            continue;
        }
        i += n;
    }
}

// Keeps what fits below the cap, growing the buffer by doubling; past the
// cap (or when growing fails) the bytes are dropped and the output is marked.
static void Keep(BashJob* job, const char* data, size_t count) {
    size_t room = BASH_OUTPUT_MAX - job->length;
    if (count > room) {
        job->truncated = 1;
        count = room;
    }
    if (count == 0) return;
    if (job->length + count + 1 > job->capacity) {
        size_t capacity = job->capacity ? job->capacity : BASH_OUTPUT_INITIAL;
        while (capacity < job->length + count + 1)
            capacity *= 2;
        if (capacity > BASH_OUTPUT_MAX + 1) capacity = BASH_OUTPUT_MAX + 1;
        char* grown = (char*)wAlloc(capacity);
        if (!grown) {
            job->truncated = 1;
            return;
        }
        if (job->output) {
            memcpy(grown, job->output, job->length);
            wFree(job->output);
        }
        job->output = grown;
        job->capacity = capacity;
    }
    memcpy(job->output + job->length, data, count);
    job->length += count;
    job->output[job->length] = '\0';
}

// ---- one command ----

int Bash_Run(BashJob* job, const char* command, uint64_t now) {
    *job = BashJob{};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return LOG_FAIL(-1, "Bash: pipe: %s", strerror(errno));
    // Only our end is non-blocking; the child writes to an ordinary pipe.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Sockets and files of this process stay out of the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Its own process group, so a timed-out command goes with its children;
    // default signal handling and an empty mask whatever the daemon set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* const argv[] = {(char*)"sh", (char*)"-c", (char*)command, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, g_Bash_Shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return LOG_FAIL(-2, "Bash: %s cannot be started: %s", g_Bash_Shell, strerror(rc));
    }
    job->used = 1;
    job->pid = pid;
    job->fd = fds[0];
    job->deadline = now + BASH_RUN_TIMEOUT_MS;
    LOG_DBG("Bash: command started (pid %d)", (int)pid);
    return 0;
}

// Ends the shell and every process of its group. The shell is reaped only
// after the end of its output, so up to then it holds its pid (as a zombie at
// least) and the group id cannot have passed to another group.
static void Kill(BashJob* job) {
    if (job->pid <= 0) return;
    kill(-job->pid, SIGKILL);
    kill(job->pid, SIGKILL);
    // Right after SIGKILL the wait ends at once.
    while (waitpid(job->pid, &job->status, 0) < 0 && errno == EINTR) {
    }
    job->pid = -1;
}

static void Reap(BashJob* job) {
    if (job->pid <= 0) return;
    int status = 0;
    pid_t rc = waitpid(job->pid, &status, WNOHANG);
    if (rc == job->pid) {
        job->status = status;
        job->pid = -1;
    } else if (rc < 0 && errno != EINTR) {
        job->pid = -1; // not our child any more (reaped elsewhere)
    }
}

int Bash_StepJob(BashJob* job, uint64_t now) {
    if (!job->used) return 1;
    char chunk[4096];
    size_t budget = BASH_READ_PER_STEP;
    while (job->fd >= 0 && budget > 0) {
        ssize_t n = read(job->fd, chunk, sizeof chunk < budget ? sizeof chunk : budget);
        if (n > 0) {
            Keep(job, chunk, (size_t)n);
            budget -= (size_t)n;
        } else if (n == 0) {
            close(job->fd);
            job->fd = -1;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            close(job->fd);
            job->fd = -1;
        }
    }
    if (job->fd < 0) Reap(job);
    if (job->fd < 0 && job->pid <= 0) return 1;
    if (now >= job->deadline) {
        job->timedOut = 1;
        LOG_WRN("Bash: command (pid %d) stopped after %llu ms", (int)job->pid,
                (unsigned long long)BASH_RUN_TIMEOUT_MS);
        Kill(job);
        if (job->fd >= 0) {
            close(job->fd);
            job->fd = -1;
        }
        return 1;
    }
    return 0;
}

int Bash_JobReply(const BashJob* job, json_t** reply) {
    if (job->output) MakeValidText(job->output, job->length);
    json_t* out = jansson_object();
    if (!out) {
        *reply = nullptr;
        return 1;
    }
    int code = 0;
    if (job->timedOut) {
        code = 1;
        jansson_object_set_new(out, "status", jansson_string("timeout"));
        jansson_object_set_new(out, "error", jansson_string("Command stopped: time limit reached"));
    } else {
        jansson_object_set_new(out, "status", jansson_string("ok"));
    }
    jansson_object_set_new(out, "output", jansson_stringn(job->output ? job->output : "", job->length));
    if (job->truncated) jansson_object_set_new(out, "truncated", jansson_true());
    *reply = out;
    return code;
}

void Bash_ReleaseJob(BashJob* job) {
    if (!job->used) return;
    Kill(job);
    if (job->fd >= 0) close(job->fd);
    if (job->output) wFree(job->output);
    ComMessage_Dispose(&job->request);
    *job = BashJob{};
}

// ---- the answer ----

// The same answer the session layer gives a handler's result: {"code", "data"}
// as the response to the stored request, through the sub-session it came in
// on (and so through the same encrypted spawn).
static void SendAnswer(BashJob* job, int code, json_t* reply) {
    if (!job->session) {
        if (reply) jansson_decref(reply);
        return;
    }
    wComSession_SendJSONAnswer(job->session, &job->request, code, reply);
}

void Bash_Work(StateMachineTask* task, uint64_t now) {
    Bash* shell = task ? (Bash*)task->context : g_Bash;
    if (!shell) return;
    bool busy = false;
    for (BashJob& job : shell->jobs) {
        if (!job.used) continue;
        if (Bash_StepJob(&job, now) == 0) {
            busy = true;
            continue;
        }
        json_t* reply = nullptr;
        int code = Bash_JobReply(&job, &reply);
        LOG_DBG("Bash: command done, %zu bytes%s%s", job.length, job.truncated ? ", truncated" : "",
                job.timedOut ? ", timed out" : "");
        SendAnswer(&job, code, reply);
        Bash_ReleaseJob(&job);
    }
    if (!busy && shell->task) StateMachineWorker_SuspendTask(shell->task, 0);
}

// ---- the handler ----

static json_t* ErrorReply(const char* text) { return jansson_pack("{s:s}", "error", text); }

int Bash_MessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply, void* data) {
    Bash* shell = (Bash*)context;
    if (!wComSession_IsDecrypted(message)) {
        ComMessage_Print("Bash: Received message not decrypted!", message);
        return -1;
    }
    if (message->method.type != COMVALUE_STRING) return -1;
    const char* method = (const char*)message->method.content;
    if (strcmp(method, "status") == 0) {
        *reply = jansson_pack("{s:s}", "status", "ok");
        return 1;
    }
    if (strcmp(method, "run") != 0) return 0;

    // Running a command is a change of state: a decrypted message is not
    // enough, its sender must be authenticated.
    if (!wComSession_IsAuthenticated(message)) {
        LOG_WRN("Bash: \"run\" refused, the sender is not authenticated");
        return -1;
    }
    const char* command = jansson_string_value(jansson_object_get(params, "cmd"));
    if (!command) {
        *reply = ErrorReply("Missing 'cmd' parameter");
        return 1;
    }
    BashJob* job = nullptr;
    for (BashJob& candidate : shell->jobs)
        if (!candidate.used) {
            job = &candidate;
            break;
        }
    if (!job) {
        *reply = ErrorReply("Too many commands running");
        return 1;
    }
    uint64_t now = data ? wComTransport_EventTime(data) : SystemMonotonicMS();
    if (Bash_Run(job, command, now) != 0) {
        *reply = ErrorReply("Failed to run command");
        return 1;
    }
    job->session = shell->session;
    ComMessage_Clear(&job->request);
    ComMessage_Set(&job->request, message);
    if (shell->task) StateMachineWorker_ResumeTask(shell->task);
    return 0; // answered by the task once the command is done
}

// ---- life ----

int Bash_Init() {
    if (g_Bash) return 1;
    Bash* shell = (Bash*)WAllocator_Calloc(sizeof(Bash));
    if (!shell) return LOG_FAIL(-1, "Bash_Init: out of memory");
    *shell = Bash{};
    shell->task = StateMachineWorker_CreateTask(shell, Bash_Work, "Bash", nullptr);
    if (!shell->task) {
        WAllocator_Free(shell);
        return LOG_FAIL(-1, "Bash_Init: the task cannot be created");
    }
    StateMachineWorker_SuspendTask(shell->task, 0);
    g_Bash = shell;
    int rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::Bash, nullptr, shell, Bash_MessageReceived, &shell->session);
    if (rc == 0 && shell->session) {
        LOG_DBG("wComSession_Spawn(%s): Success", BASH_CHANNEL);
    } else {
        shell->session = nullptr;
        LOG_DBG("wComSession_Spawn(%s): %i", BASH_CHANNEL, rc);
    }
    return 0;
}

void Bash_Dispose() {
    Bash* shell = g_Bash;
    if (!shell) return;
    for (BashJob& job : shell->jobs)
        Bash_ReleaseJob(&job);
    if (shell->session) OrmuCore_UnSpawnSession(shell->session);
    if (shell->task) StateMachineWorker_DeleteTask(shell->task);
    g_Bash = nullptr;
    WAllocator_Free(shell);
}

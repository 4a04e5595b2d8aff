// ModbusDaemon: one Modbus daemon process, from fork to restart. The record
// sits inside its owner; its task steps the state machine (start, starting,
// connecting, ready, dead), drains the socket while ready and hands every
// checked message to the owner's handler. Killed children that had not yet
// ended are kept in a small table and collected on later steps.
#include "hardware/ModbusDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "core/NLog.h"
#include "core/StateMachineWorker.h"

// Keeps one child process running and exchanges framed messages with it over a Unix stream socket.
// An initialiser fills the record and creates the task whose steps call ModbusDaemon_Work.
// Incoming bytes pass from Drain through Split and Deliver to the owner's handler, while outgoing
// messages leave at once through ModbusDaemon_Send, with no queue. Failures end in EnterDead,
// which may run inside a handler's own send, so the callers above it look at the state again
// before going on. The reap table is shared by all records and has no lock, so steps, sends and
// disposals belong on one thread.
static const char LOG_TAG[] = "ModbusDaemon";

// Indexed by ModbusDaemon_State, so the order has to follow the enum. A state added there without
// a name here would leave a null entry, which SetState would pass to %s.
const char* const ModbusDaemon_State_PRI[MODBUSDAEMON_STATE_COUNT] = {"start", "starting", "connecting", "ready",
                                                                      "dead"};
static_assert(std::size(ModbusDaemon_State_PRI) == MODBUSDAEMON_STATE_COUNT);

// Killed children of all supervisors together, oldest first; only the first s_ReapCount entries
// are valid. A pid enters only after SIGKILL, when its record has already forgotten it.
static pid_t s_Reap[MODBUSDAEMON_REAP_SLOTS];
static int s_ReapCount = 0;

// Logs real changes only and calls no handler; telling the owner is left to EnterDead and to the
// connecting step.
static void SetState(ModbusDaemon* d, uint32_t state) {
    if (d->state == state) return;
    d->state = state;
    LOG_DBG("ModbusDaemon(%s): -> %s", d->name, state < MODBUSDAEMON_STATE_COUNT ? ModbusDaemon_State_PRI[state] : "?");
}

// Refuses instead of cutting: null, empty and over-long text all return false and leave the field
// as it was. With a field of 64, 63 characters fit and 64 do not, because the terminator needs a
// place.
static bool Copy(char* field, size_t size, const char* text) {
    if (!text) return false;
    size_t n = strnlen(text, size);
    if (n == 0 || n >= size) return false;
    memcpy(field, text, n);
    field[n] = 0;
    return true;
}

static void Step(StateMachineTask* task, uint64_t now) {
    ModbusDaemon_Work((ModbusDaemon*)task->context, now);
}

// Everything after the mode's own fields: socket path, task.
static int Finish(ModbusDaemon* d, const char* program, ModbusDaemon_MessageHandler onMessage,
                  ModbusDaemon_StateHandler onState, void* user) {
    // The task comes last in this function, so an earlier failure has no task to delete. It keeps
    // a pointer to the record as its context, so the record must stay at its address until
    // ModbusDaemon_Dispose.
    d->socket = -1;
    d->pid = -1;
    d->state = MODBUSDAEMON_START;
    d->backoff = MODBUSDAEMON_BACKOFF_START_MS;
    d->onMessage = onMessage;
    d->onState = onState;
    d->user = user;
    if (!Copy(d->program, sizeof d->program, program))
        return LOG_FAIL(-1, "ModbusDaemon(%s): program path missing or longer than %d characters", d->name,
                        MODBUSDAEMON_PROGRAM_SIZE - 1);
    int rc = 0;
    switch (d->mode) {
    case MODBUSDAEMON_MASTER_RTU: rc = ModbusProtocol_SocketPath(d->name, d->socketPath, sizeof d->socketPath); break;
    case MODBUSDAEMON_MASTER_TCP:
        rc = ModbusProtocol_SocketPath_TCP(d->host, (int)d->port, d->socketPath, sizeof d->socketPath);
        break;
    case MODBUSDAEMON_SLAVE_RTU:
        rc = ModbusProtocol_SlaveSocketPath(d->name, d->socketPath, sizeof d->socketPath);
        break;
    default:
        rc = ModbusProtocol_SlaveSocketPath_TCP(d->host, (int)d->port, d->socketPath, sizeof d->socketPath);
        break;
    }
    if (rc != 0)
        return LOG_FAIL(-1, "ModbusDaemon(%s): socket path does not fit %d characters", d->name,
                        MODBUS_SOCKET_PATH_SIZE - 1);
    if (ModbusProtocol_PrepareFolder() != 0)
        return LOG_FAIL(-1, "ModbusDaemon(%s): socket folder '%s' is not a private folder of this user", d->name,
                        MODBUS_SOCKET_FOLDER);
    bool slave = d->mode == MODBUSDAEMON_SLAVE_RTU || d->mode == MODBUSDAEMON_SLAVE_TCP;
    d->task = StateMachineWorker_CreateTask(d, Step, slave ? "ModbusDaemon[slave]" : "ModbusDaemon", d->name);
    if (!d->task) return LOG_FAIL(-1, "ModbusDaemon(%s): Failed to create StateMachineWorker task", d->name);
    return 0;
}

// The whole record is reset first. Calling this on a live record would lose its pid, socket and
// task without ending them, so dispose first. The strings given to an initialiser must not point
// into the record either: the reset empties them and Copy then refuses them.
static int Serial(ModbusDaemon* d, uint32_t mode, const char* device, uint32_t baud, char parity, uint32_t dataBits,
                  uint32_t stopBits) {
    *d = ModbusDaemon{};
    d->mode = mode;
    if (!Copy(d->name, sizeof d->name, device))
        return LOG_FAIL(-1, "ModbusDaemon: device path missing or longer than %d characters", MODBUSDAEMON_NAME_SIZE - 1);
    d->baud = baud;
    d->parity = parity;
    d->dataBits = dataBits;
    d->stopBits = stopBits;
    return 0;
}

static int Tcp(ModbusDaemon* d, uint32_t mode, const char* host, uint32_t port) {
    *d = ModbusDaemon{};
    d->mode = mode;
    if (!Copy(d->host, sizeof d->host, host))
        return LOG_FAIL(-1, "ModbusDaemon: host missing or longer than %d characters", MODBUSDAEMON_HOST_SIZE - 1);
    d->port = port;
    // Host "plc" and port 502 give "plc:502" for a master and "slave:plc:502" for a slave. The
    // label can be too long although the host fitted: 60 characters plus ":502" make 64, one more
    // than the name field holds beside its terminator.
    int n = snprintf(d->name, sizeof d->name, mode == MODBUSDAEMON_SLAVE_TCP ? "slave:%s:%u" : "%s:%u", host,
                     (unsigned)port);
    if (n < 0 || (size_t)n >= sizeof d->name)
        return LOG_FAIL(-1, "ModbusDaemon: label of %s:%u longer than %d characters", host, (unsigned)port,
                        MODBUSDAEMON_NAME_SIZE - 1);
    return 0;
}

static void Tables(ModbusDaemon* d, uint32_t coils, uint32_t discreteInputs, uint32_t holding, uint32_t input) {
    d->coils = coils;
    d->discreteInputs = discreteInputs;
    d->holdingRegisters = holding;
    d->inputRegisters = input;
}

int ModbusDaemon_Initialize(ModbusDaemon* d, const char* device, uint32_t baud, char parity, uint32_t dataBits,
                            uint32_t stopBits, const char* program, ModbusDaemon_MessageHandler onMessage,
                            ModbusDaemon_StateHandler onState, void* user) {
    if (!d) return -1;
    if (Serial(d, MODBUSDAEMON_MASTER_RTU, device, baud, parity, dataBits, stopBits) != 0) return -1;
    return Finish(d, program, onMessage, onState, user);
}

int ModbusDaemon_InitializeTCP(ModbusDaemon* d, const char* host, uint32_t port, const char* program,
                               ModbusDaemon_MessageHandler onMessage, ModbusDaemon_StateHandler onState, void* user) {
    if (!d) return -1;
    if (Tcp(d, MODBUSDAEMON_MASTER_TCP, host, port) != 0) return -1;
    return Finish(d, program, onMessage, onState, user);
}

int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon* d, const char* device, uint32_t baud, char parity,
                                    uint32_t dataBits, uint32_t stopBits, uint32_t coils, uint32_t discreteInputs,
                                    uint32_t holdingRegisters, uint32_t inputRegisters, const char* program,
                                    ModbusDaemon_MessageHandler onMessage, ModbusDaemon_StateHandler onState,
                                    void* user) {
    if (!d) return -1;
    if (Serial(d, MODBUSDAEMON_SLAVE_RTU, device, baud, parity, dataBits, stopBits) != 0) return -1;
    Tables(d, coils, discreteInputs, holdingRegisters, inputRegisters);
    return Finish(d, program, onMessage, onState, user);
}

int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon* d, const char* bind, uint32_t port, uint32_t coils,
                                    uint32_t discreteInputs, uint32_t holdingRegisters, uint32_t inputRegisters,
                                    const char* program, ModbusDaemon_MessageHandler onMessage,
                                    ModbusDaemon_StateHandler onState, void* user) {
    if (!d) return -1;
    if (Tcp(d, MODBUSDAEMON_SLAVE_TCP, bind, port) != 0) return -1;
    Tables(d, coils, discreteInputs, holdingRegisters, inputRegisters);
    return Finish(d, program, onMessage, onState, user);
}

// ---- children ----

static void AddReap(pid_t pid) {
    // Waiting without WNOHANG is bearable here because the entry has already been sent SIGKILL.
    // The shift keeps the oldest entry at index 0 for the next time the table is full.
    if (s_ReapCount == MODBUSDAEMON_REAP_SLOTS) {
        // A full table: the oldest was killed long ago; collect it now.
        waitpid(s_Reap[0], nullptr, 0);
        memmove(s_Reap, s_Reap + 1, sizeof s_Reap[0] * (MODBUSDAEMON_REAP_SLOTS - 1));
        s_ReapCount--;
    }
    s_Reap[s_ReapCount++] = pid;
}

// Compacts the table in place and keeps its order: with 11, 12 and 13 held and 12 ended, 11 and 13
// stay and the result is 2. Only a waitpid result of 0, still running, keeps an entry; an error
// drops it as well, since there is then no such child left to collect.
int ModbusDaemon_ReapPending() {
    int kept = 0;
    for (int i = 0; i < s_ReapCount; ++i) {
        pid_t r = waitpid(s_Reap[i], nullptr, WNOHANG);
        if (r == 0) s_Reap[kept++] = s_Reap[i];
    }
    s_ReapCount = kept;
    return kept;
}

static void SleepMs(uint32_t ms) {
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so a signal that interrupts it does not
    // lengthen the whole wait.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// lstat looks at the name itself, so a symbolic link is left alone even when it leads to a socket.
static void RemoveSocketFile(const ModbusDaemon* d) {
    if (!d->socketPath[0]) return;
    struct stat st{};
    // Only a socket is ever removed: the name never takes another file with it.
    if (lstat(d->socketPath, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(d->socketPath);
}

// SIGTERM, up to 50 ms for the child to end, then SIGKILL; a child that has
// not ended even then is collected later.
static void StopProcess(ModbusDaemon* d) {
    // The guard matters beyond saving work: kill with pid -1 would signal every process this user
    // may signal. The field is cleared before the wait, so the record no longer names a child that
    // is being ended.
    if (d->pid > 0) {
        pid_t pid = d->pid;
        d->pid = -1;
        bool collected = false;
        if (kill(pid, SIGTERM) == 0) {
            for (uint32_t waited = 0; waited < MODBUSDAEMON_TERM_WAIT_MS && !collected; ++waited) {
                // Nonzero covers both the collected child and an error such as ECHILD; in either
                // case nothing is left to wait for. The loop holds up the calling thread in 1 ms
                // sleeps, so a child that ends quickly costs little of the 50 ms.
                if (waitpid(pid, nullptr, WNOHANG) != 0) collected = true;
                else SleepMs(1);
            }
        }
        if (!collected) {
            kill(pid, SIGKILL);
            if (waitpid(pid, nullptr, WNOHANG) == 0) AddReap(pid);
        }
    }
    RemoveSocketFile(d);
}

// Asking also collects: once waitpid has reported the end, the kernel may give the number to
// another process. The pid is therefore set to -1 at once, so that StopProcess cannot signal a
// stranger. The exit code sits in bits 8 to 15 of the status, so status 256 is logged as code 1.
static bool ProcessAlive(ModbusDaemon* d) {
    if (d->pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(d->pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == d->pid)
        LOG_INF("ModbusDaemon(%s): Process pid=%d exited (code=%d)", d->name, (int)d->pid, (status >> 8) & 0xFF);
    d->pid = -1;
    return false;
}

// The vector only points into the record and into `numbers`, so both must outlive its use. The
// longest form, a serial slave, has 12 entries and the null. Slots 0 to 3 of `numbers` hold the
// line settings or the port, and 6 to 9 the table sizes.
int ModbusDaemon_BuildArgs(const ModbusDaemon* d, const char** argv, char numbers[10][16]) {
    int n = 0;
    auto number = [&](int slot, uint32_t value) {
        snprintf(numbers[slot], 16, "%u", (unsigned)value);
        return numbers[slot];
    };
    bool slave = d->mode == MODBUSDAEMON_SLAVE_RTU || d->mode == MODBUSDAEMON_SLAVE_TCP;
    bool tcp = d->mode == MODBUSDAEMON_MASTER_TCP || d->mode == MODBUSDAEMON_SLAVE_TCP;
    argv[n++] = d->program;
    argv[n++] = slave ? "--slave" : "--master";
    if (tcp) {
        argv[n++] = "--tcp";
        argv[n++] = d->host;
        argv[n++] = number(0, d->port);
    } else {
        argv[n++] = d->name;
        argv[n++] = number(0, d->baud);
        snprintf(numbers[1], 16, "%c", d->parity);
        argv[n++] = numbers[1];
        argv[n++] = number(2, d->dataBits);
        argv[n++] = number(3, d->stopBits);
    }
    if (slave) {
        const uint32_t counts[4] = {d->coils, d->discreteInputs, d->holdingRegisters, d->inputRegisters};
        for (int i = 0; i < 4; ++i)
            argv[n++] = number(6 + i, counts[i]);
    }
    argv[n++] = d->socketPath;
    argv[n] = nullptr;
    return n;
}

// In the child: nothing of the controller is used but the prepared vector.
[[noreturn]] static void ExecChild(const char* const* argv, pid_t parent) {
    // The signal mask is inherited through fork and exec. If SIGTERM stayed blocked, StopProcess
    // would have to wait its full time and then kill.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored dispositions survive exec; the daemon starts with the defaults.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        signal(sig, SIG_DFL);
    // The daemon goes with the controller.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that ended between fork and prctl would never trigger the death signal; the changed
    // parent pid reveals that case. On Linux the signal is tied to the thread that forked, so the
    // end of that thread ends the daemon too.
    if (getppid() != parent) _exit(1);
    // Descriptors 0 to 2 stay open, so the daemon writes to the controller's own output. Where the
    // kernel lacks close_range the call fails, and the loop closes 3 to 1023 one by one.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
    // Returns only on failure. The program is taken as a path, with no search through PATH.
    execv(argv[0], (char* const*)argv);
    char line[512];
    int n = snprintf(line, sizeof line, "ModbusDaemon: execl(%s) failed: %s\n", argv[0], strerror(errno));
    if (n > 0 && write(2, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1)) < 0) {
    }
    // _exit skips the exit handlers and the stdio buffers copied from the parent, whose contents
    // could otherwise be written twice.
    _exit(1);
}

// Success means only that fork worked. A program that cannot be executed ends with code 1 in the
// child and is noticed by ProcessAlive in a later step.
static int StartProcess(ModbusDaemon* d) {
    const char* argv[16];
    char numbers[10][16];
    ModbusDaemon_BuildArgs(d, argv, numbers);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return LOG_FAIL(-1, "ModbusDaemon(%s): fork() failed: %s", d->name, strerror(errno));
    if (pid == 0) ExecChild(argv, parent);
    d->pid = pid;
    LOG_INF("ModbusDaemon(%s): Started pid=%d", d->name, (int)pid);
    return 0;
}

// ---- socket ----

static void CloseSocket(ModbusDaemon* d) {
    if (d->socket >= 0) close(d->socket);
    d->socket = -1;
    d->held = 0;
}

// Makes one attempt and reports failure quietly, since the daemon may not be listening yet; the
// connecting step tries again every 500 ms for as long as the process lives. Close-on-exec keeps
// this socket out of other programs the controller executes.
static int Connect(ModbusDaemon* d) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, d->socketPath, sizeof address.sun_path - 1);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // For a connecting socket the kernel reports the process that called listen. The program must
    // therefore listen in the very process forked here; one that forks again into the background
    // would be refused on each attempt.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != d->pid) {
        LOG_WRN("ModbusDaemon(%s): Socket peer pid=%d is not the daemon pid=%d", d->name, (int)peer.pid, (int)d->pid);
        close(fd);
        return -1;
    }
    d->socket = fd;
    d->held = 0;
    LOG_INF("ModbusDaemon(%s): Socket connected", d->name);
    return 0;
}

// The one way into the dead state. The ready flag is read before the state changes, so the owner
// hears of a loss only if it was told of a ready daemon before. The handler runs after the change,
// so a send from inside it returns -1 and does not enter here again.
static void EnterDead(ModbusDaemon* d) {
    bool wasReady = d->state == MODBUSDAEMON_READY;
    CloseSocket(d);
    StopProcess(d);
    SetState(d, MODBUSDAEMON_DEAD);
    if (wasReady && d->onState) d->onState(0, d->user);
    StateMachineWorker_SuspendTask(d->task, d->backoff);
    LOG_WRN("ModbusDaemon(%s): Dead. Restarting in %llums (attempt %d)", d->name, (unsigned long long)d->backoff,
            (int)d->attempts + 1);
    // Doubled after the suspension has used the present value, so failures in a row wait 2, 4, 8,
    // 16, 32 and then 60 s, as 64 is over the limit. Only reaching ready sets it back.
    d->backoff = d->backoff * 2 > MODBUSDAEMON_BACKOFF_MAX_MS ? MODBUSDAEMON_BACKOFF_MAX_MS : d->backoff * 2;
    d->attempts++;
}

// A bad payload costs only its own message: the frame's length was already known, so the following
// frames are still in step and 0 lets the split go on.
static int Deliver(const ModbusMessage_Header* header, const uint8_t* payload, void* user) {
    ModbusDaemon* d = (ModbusDaemon*)user;
    if (ModbusProtocol_CheckPayload(header->type, payload, header->length) < 0) {
        LOG_WRN("ModbusDaemon(%s): Malformed message type %d (%d bytes) dropped", d->name, header->type,
                header->length);
        return 0;
    }
    if (d->onMessage) d->onMessage(header, payload, d->user);
    // A handler whose send failed has restarted the daemon: the rest is gone.
    return d->state == MODBUSDAEMON_READY ? 0 : 1;
}

// Splits what is held; a frame that can never complete restarts the daemon.
static int Split(ModbusDaemon* d) {
    int rc = ModbusProtocol_Split(d->received, &d->held, Deliver, d);
    // Looked at before rc, because a handler's failed send has then already run EnterDead. A
    // second run would double the backoff twice for one failure. Bytes still held belong to the
    // closed connection and must not precede those of the next.
    if (d->state != MODBUSDAEMON_READY) {
        d->held = 0;
        return -1;
    }
    if (rc != 0) {
        LOG_ERR("ModbusDaemon(%s): Message announces more than %d bytes — restarting", d->name, MODBUS_PAYLOAD_MAX);
        EnterDead(d);
        return -1;
    }
    return 0;
}

// The bytes must fit behind those already held, otherwise nothing is taken. Outside the ready
// state the buffer is emptied and the result is -1, so feeding by hand needs a ready record.
int ModbusDaemon_Feed(ModbusDaemon* d, const uint8_t* bytes, int32_t count) {
    if (!d || count < 0 || (count && !bytes) || count > MODBUS_FRAME_BUFFER - d->held) return -1;
    if (count) memcpy(d->received + d->held, bytes, (size_t)count);
    d->held += count;
    return Split(d);
}

static void Drain(ModbusDaemon* d) {
    // The limit keeps a daemon that sends without pause from holding the thread; what remains
    // waits in the socket for the next step. An interrupted read uses up one of the 16 turns as
    // well.
    for (int reads = 0; reads < MODBUSDAEMON_READS_PER_STEP; ++reads) {
        // recv must not be asked for zero bytes: it may then return 0, which would be taken below
        // for a closed socket and restart the daemon.
        if (d->held >= MODBUS_FRAME_BUFFER) {
            LOG_DBG("ModbusDaemon(%s): Receive buffer full — discarding", d->name);
            d->held = 0;
        }
        ssize_t n = recv(d->socket, d->received + d->held, (size_t)(MODBUS_FRAME_BUFFER - d->held), 0);
        if (n > 0) {
            d->held += (int32_t)n;
            // Split has failed only after the daemon was put to dead, so the socket is closed and
            // there is nothing more to read.
            if (Split(d) != 0) return;
            continue;
        }
        if (n == 0) {
            LOG_INF("ModbusDaemon(%s): Daemon closed socket", d->name);
            EnterDead(d);
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        LOG_ERR("ModbusDaemon(%s): recv() error: %s", d->name, strerror(errno));
        EnterDead(d);
        return;
    }
}

// ---- state machine ----

void ModbusDaemon_Work(ModbusDaemon* d, uint64_t) {
    if (!d) return;
    if (s_ReapCount) ModbusDaemon_ReapPending();
    switch (d->state) {
    case MODBUSDAEMON_START:
        // Must come before the fork. Afterwards it could remove the socket the new daemon has just
        // made, while a file left from an earlier run would be found by Connect.
        RemoveSocketFile(d);
        if (StartProcess(d) != 0) {
            EnterDead(d);
            return;
        }
        SetState(d, MODBUSDAEMON_STARTING);
        // Gives the new process 500 ms before the first look, enough for a failed exec to show up
        // as an ended child in the usual case.
        StateMachineWorker_SuspendTask(d->task, MODBUSDAEMON_RETRY_MS);
        return;
    case MODBUSDAEMON_STARTING:
        if (ProcessAlive(d)) {
            SetState(d, MODBUSDAEMON_CONNECTING);
            return;
        }
        LOG_DBG("ModbusDaemon(%s): Died during startup", d->name);
        EnterDead(d);
        return;
    case MODBUSDAEMON_CONNECTING:
        if (!ProcessAlive(d)) {
            LOG_INF("ModbusDaemon(%s): Died while connecting", d->name);
            EnterDead(d);
            return;
        }
        if (Connect(d) != 0) {
            StateMachineWorker_SuspendTask(d->task, MODBUSDAEMON_RETRY_MS);
            return;
        }
        SetState(d, MODBUSDAEMON_READY);
        // Reset on connection, not after some time of good service: a daemon that connects and
        // then dies soon starts again from a wait of 2 s.
        d->backoff = MODBUSDAEMON_BACKOFF_START_MS;
        d->attempts = 0;
        LOG_INF("ModbusDaemon(%s): Ready", d->name);
        // Called last, with state and socket in place, so the handler can send at once. Should
        // that send fail, EnterDead runs inside this call, and nothing after it touches the state.
        if (d->onState) d->onState(1, d->user);
        return;
    case MODBUSDAEMON_READY:
        if (!ProcessAlive(d)) {
            LOG_DBG("ModbusDaemon(%s): Process died unexpectedly", d->name);
            EnterDead(d);
            return;
        }
        if (d->socket < 0) {
            LOG_DBG("ModbusDaemon(%s): Socket lost", d->name);
            EnterDead(d);
            return;
        }
        Drain(d);
        return;
    case MODBUSDAEMON_DEAD:
    // The restart delay has passed by the time the task steps again. This step only changes the
    // state; the fork follows in the next one. An unknown state value also leads back to start.
    default: SetState(d, MODBUSDAEMON_START); return;
    }
}

int ModbusDaemon_IsReady(const ModbusDaemon* d) {
    return d && d->state == MODBUSDAEMON_READY && d->socket >= 0 ? 1 : 0;
}

// ---- sending ----

int ModbusDaemon_Send(ModbusDaemon* d, const ModbusMessage_Header* header, const uint8_t* payload) {
    if (!ModbusDaemon_IsReady(d) || !header) return -1;
    uint8_t head[MODBUS_FRAME_HEADER];
    // Without a payload the frame announces length 0, whatever the caller's header says, so the
    // receiver does not wait for bytes that never come.
    uint16_t length = payload ? header->length : 0;
    ModbusProtocol_PutHeader(head, header->type, length);
    iovec parts[2] = {{head, sizeof head}, {(void*)payload, length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = length ? 2 : 1;
    // Header and payload in one call: a frame is never left half-sent behind a
    // success. Anything short counts as a failure and restarts the daemon.
    ssize_t n = sendmsg(d->socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The casts keep the comparison signed; against an unsigned size, an error result of -1 would
    // look like a huge count and pass as success. With MSG_DONTWAIT a full socket buffer is an
    // error too, so a daemon that stops reading is restarted.
    if (n < (ssize_t)sizeof head) {
        LOG_ERR("ModbusDaemon(%s): send header failed: %s", d->name, n < 0 ? strerror(errno) : "short send");
        EnterDead(d);
        return -2;
    }
    if (n < (ssize_t)(sizeof head + length)) {
        LOG_ERR("ModbusDaemon(%s): send payload failed: %s", d->name, "short send");
        EnterDead(d);
        return -3;
    }
    return 0;
}

// The result is dropped: a failed send reaches the owner through the state handler. A subscription
// sent while the daemon is not ready is lost, and nothing here repeats earlier ones to a restarted
// daemon.
void ModbusDaemon_SendSubscribe(ModbusDaemon* d, const uint8_t payload[10]) {
    ModbusMessage_Header header{MODBUS_MSG_SUBSCRIBE, 10};
    ModbusDaemon_Send(d, &header, payload);
}

void ModbusDaemon_SendUnsubscribe(ModbusDaemon* d, const uint8_t payload[6]) {
    ModbusMessage_Header header{MODBUS_MSG_UNSUBSCRIBE, 6};
    ModbusDaemon_Send(d, &header, payload);
}

int ModbusDaemon_SendWrite(ModbusDaemon* d, const uint8_t* payload) {
    if (!payload) return -1;
    // Six fixed bytes and two for each counted value: a count of 2 gives 10. The sum is checked in
    // 32 bits before it is narrowed, since a count of 65535 gives 131076, which would shrink to 4
    // in 16 bits. The caller's buffer must really hold the computed length.
    uint32_t length = 2u * (ModbusProtocol_Get16(payload + 4) + 3u);
    if (length > MODBUS_PAYLOAD_MAX) return -1;
    ModbusMessage_Header header{MODBUS_MSG_WRITE, (uint16_t)length};
    return ModbusDaemon_Send(d, &header, payload);
}

int ModbusDaemon_SendSetRegister(ModbusDaemon* d, const uint8_t* payload) {
    if (!payload) return -1;
    // Five fixed bytes and two for each counted value, so a count of 2 gives 9. The count is read
    // from offset 3, which must be readable before any length is known.
    uint32_t length = 2u * ModbusProtocol_Get16(payload + 3) + 5u;
    if (length > MODBUS_PAYLOAD_MAX) return -1;
    ModbusMessage_Header header{MODBUS_MSG_SET, (uint16_t)length};
    return ModbusDaemon_Send(d, &header, payload);
}

// ---- disposal ----

void ModbusDaemon_Dispose(ModbusDaemon* d) {
    // The owner's state handler is not called, even if the daemon was ready. A second call finds
    // no socket, pid or task and only looks for the socket file again. Ending a stubborn child can
    // hold the caller for about 50 ms.
    if (!d) return;
    CloseSocket(d);
    StopProcess(d);
    if (d->task) StateMachineWorker_DeleteTask(d->task);
    d->task = nullptr;
    d->state = MODBUSDAEMON_START;
}

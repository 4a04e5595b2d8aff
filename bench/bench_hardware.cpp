// I/O controller benchmarks.
//  - "Peripheral" round trips (a settings sync answered "equal") between the
//    controller and the board stand-in, each in its own process, over a pair
//    of pseudo-terminals that socat links (and over one plain terminal pair),
//    beside libmodbus RTU write-register round trips between a client and a
//    server on the same kind of socat-linked pair.
//  - Value messages per second both ways with the stand-in holding the line
//    to 115200 baud, as a share of what the line carries (frame bytes at
//    11520 bytes/s).
//  - One Hardware_Work pass over 120 synced peripherals with their points;
//    compare with bench_scheduler's BM_SchedulerPass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/fakes/TestPeer.cpp"
#include "BoardSim.h"
#include "Libs/Buffer.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "hardware/Peripheral.h"
#include "hardware/Serial.h"
#include "points/VirtualManager.h"
#include "wcom/wComLink.h"
#include "wcom/wComSession.h"

namespace {

uint64_t Now() {
    return SystemMonotonicMS();
}

// SIGTERM, and SIGKILL when it has not gone within a second.
void StopChild(pid_t pid) {
    // kill treats 0 as the whole process group and -1 as every process it may signal, so a child
    // that was never started or a failed fork must stop here.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- the line: a socat-linked pair of terminals, or one plain pair ----

struct Line {
    // -1 and empty strings mean unused. Only one of Socat and Plain is called on a Line, and the
    // destructor releases whatever that one set.
    pid_t socat = -1;
    std::string dir, a, b; // the controller opens a, the board b
    int master = -1, slave = -1;
    bool Socat() {
        std::string program = TestPeer_FindProgram("socat");
        if (program.empty()) return false;
        char pattern[] = "/tmp/ormu_bench_hw_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        dir = pattern;
        a = dir + "/a";
        b = dir + "/b";
        socat = fork();
        if (socat == 0) {
            std::string one = "pty,raw,echo=0,link=" + a, two = "pty,raw,echo=0,link=" + b;
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(program.c_str(), "socat", one.c_str(), two.c_str(), (char*)nullptr);
            _exit(127);
        }
        struct stat st;
        // stat follows the links, so it succeeds only when each link and the terminal behind it
        // exist. The wait is 200 times 10 ms, about 2 s; on failure the destructor still stops
        // socat.
        for (int i = 0; i < 200; i++) {
            if (stat(a.c_str(), &st) == 0 && stat(b.c_str(), &st) == 0) return true;
            usleep(10000);
        }
        return false;
    }
    bool Plain() {
        BoardSimPty pty;
        if (BoardSimPty_Open(&pty) != 0) return false;
        // Line takes over both descriptors and closes them itself. Holding the slave open keeps
        // the master from seeing a hang-up while the controller does not have the terminal open.
        master = pty.master;
        slave = pty.slave;
        a = pty.path;
        return true;
    }
    ~Line() {
        // Socat is stopped before its links are removed. An unlink may find the link already gone,
        // which does no harm; rmdir needs the folder empty.
        if (socat > 0) StopChild(socat);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        if (!dir.empty()) {
            unlink(a.c_str());
            unlink(b.c_str());
            rmdir(dir.c_str());
        }
    }
};

int OpenRaw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode turns off echo, line buffering and character translation, each of which would alter
    // or delay binary frames.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Counters the board's process shares with the benchmark.
struct Shared {
    // Each field has one writer: the board's process writes the first three, the benchmark writes
    // feed. volatile makes every pass read the memory again rather than a remembered value.
    volatile uint32_t valuesIn = 0;
    volatile uint32_t valueFrameIn = 0;  // bytes of a value frame from the controller
    volatile uint32_t valueFrameOut = 0; // bytes of a value frame to the controller
    volatile int feed = 0;               // 1: keep the line to the controller full of values
};

Shared* NewShared() {
    // A shared anonymous mapping stays the same memory in both processes after fork, so it must be
    // made before StartBoard. A failure gives null.
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Shared{};
}

// The board in a child process on descriptor `fd` (or the plain pair's master).
pid_t StartBoard(int fd, int channels, const char* type, const char* direction, bool pace, Shared* shared) {
    pid_t pid = fork();
    // The parent leaves here with the child's PID, or with -1 if fork failed, which StopChild
    // ignores. Everything below runs in the child.
    if (pid != 0) return pid;
    NLog_SetGlobalLevel(NLOG_FTL);
    static BoardSim sim;
    BoardSim_Initialize(&sim);
    sim.pace = pace;
    sim.reportPeriodMs = 0;
    // The log is walked on every pass to pick up frame sizes, so it is kept short.
    sim.logLimit = 4;
    for (int i = 0; i < channels; i++) {
        BoardSimChannel c;
        c.type = Peripheral_Type_FromName(type);
        c.direction = Peripheral_Direction_FromName(direction);
        c.id = (uint8_t)i;
        c.flags = 3;
        char name[16];
        snprintf(name, sizeof name, "C%d", i);
        c.name = name;
        c.saveTime = 1000;
        BoardSim_KindFromSettings(c.type, nullptr, &c.kind);
        BoardSim_AddChannel(&sim, c);
    }
    sim.device.saveTime = 1000;
    BoardSim_Keep(&sim);
    uint32_t next = 0;
    float x = 0;
    // The child must not return from here, or it would go on running the benchmark program as a
    // second copy. It ends by a signal from StopChild or by the parent check at the bottom.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1);
        uint64_t now = Now();
        if (shared && shared->feed) {
            // Values as fast as the line takes them: a few frames always waiting.
            while (sim.out.size() < 256) {
                ComValue v;
                // The rising number makes each value differ from the one before, and next spreads
                // them over the channels in turn: with 8 channels the ninth value goes to channel
                // 0 again.
                ComValue_SetFloat(&v, 1, x += 1.0f);
                v.length = 4;
                BoardSim_SetInput(&sim, (uint16_t)(next++ % channels), &v);
            }
        }
        BoardSim_PumpFd(fd, &sim, now);
        if (shared) {
            // Copies a running total instead of adding to one, so the benchmark can read it at two
            // moments and subtract.
            shared->valuesIn = sim.valuesIn;
            for (const BoardSimMessage& m : sim.log) {
                // A message of type 5 with neither method nor function is counted as a value
                // frame. The latest one in each direction sets the size used for the line limit.
                if (m.method.empty() && m.type == 5 && m.function.empty()) {
                    if (m.fromBoard)
                        shared->valueFrameOut = m.frameBytes;
                    else
                        shared->valueFrameIn = m.frameBytes;
                }
            }
        }
        // Parent PID 1 means that the benchmark has ended and the child was handed to init, so it
        // leaves instead of running on alone.
        if (getppid() == 1) _exit(0);
    }
}


// ---- the controller over a line ----

std::vector<uint8_t> g_Image;
// There is no bounds check here; Start and BM_HardwareWork120 size g_Image to
// HARDWAREMEMORY_BOARD_SIZE before anything reads it.
int RamRead(void*, uint32_t offset, void* buffer, uint32_t length) {
    memcpy(buffer, g_Image.data() + offset, length);
    return 0;
}
int RamWrite(void*, uint32_t offset, const void* data, uint32_t length) {
    memcpy(g_Image.data() + offset, data, length);
    return 0;
}

// Holds the controller's whole stack: memory under the file system, the serial port under the
// link, and hw on top of both. Start builds it upwards and then runs passes until the board is
// synced; the destructor takes hw down first because it was given pointers to the rest.
struct Controller {
    HardwareMemory memory;
    HWFS fs;
    Serial port;
    wComLink link;
    Hardware* hw = nullptr;
    uint64_t messages = 0; // value messages the controller took

    // The received callback is handed the Hardware, not this object, so Counted finds its counter
    // through this pointer. The last Controller started gets the counts, so only one should run at
    // a time.
    static inline Controller* self = nullptr;

    static int Counted(void* hw, ComMessage* m, uint64_t now) {
        // The message is handled as usual first; it then counts only if it has no method and the
        // handler returned 1. The handler's result is passed on unchanged, so the session sees no
        // difference.
        int rc = Hardware_MessageReceived(hw, m, now);
        if (m->method.type == COMVALUE_NONE && rc == 1) self->messages++;
        return rc;
    }

    bool Start(const std::string& path) {
        NLog_SetGlobalLevel(NLOG_FTL);
        g_Image.assign(HARDWAREMEMORY_BOARD_SIZE, 0);
        HardwareMemory_Initialize(&memory, nullptr, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
        HWFS_Initialize(&fs, &memory);
        Serial_Initialize(&port, path.c_str(), SERIAL_BOARD_BAUD, 'n', 8, 1);
        wComLink_Initialize(&link, &port, Serial_LinkConnect, Serial_LinkRead, Serial_LinkWrite,
                            Serial_LinkDisconnect);
        if (Hardware_InitializePtr(HARDWARE_MODE_MASTER, &link, &fs, &hw) != 0) return false;
        self = this;
        // The session exists only after Hardware_InitializePtr, so the callback can be replaced
        // only here. Messages during the sync are counted too, which is why a measurement must
        // take a starting value.
        hw->session->upper.received = Counted;
        for (uint64_t until = Now() + 20000; Now() < until;) {
            Step(1);
            if (Synced()) return true;
        }
        return false;
    }
    bool Synced() const {
        // An empty list would pass the loop below without a single check, so a controller that
        // knows no peripherals yet must not count as synced.
        if (!hw->synced || hw->peripherals.count == 0) return false;
        for (LinkedList_Node* n = hw->peripherals.head; n; n = n->next)
            if (((Peripheral*)n->item)->syncState != PERIPHERAL_SYNC_DONE) return false;
        return true;
    }
    // One pass; waits up to `waitMs` for bytes when the line is quiet.
    void Step(int waitMs) {
        uint64_t now = Now();
        // Hardware runs ahead of the link, so a message it queues in this pass can go out in the
        // same pass.
        Hardware_Work(hw, now);
        wComLink_Work(&link, now);
        if (waitMs) Wait(waitMs);
    }
    // Waits up to `ms` for bytes from the board.
    void Wait(int ms) {
        // poll ignores a negative descriptor and would sleep for the full time, so a port that is
        // not open returns at once.
        if (port.fd < 0) return;
        pollfd p{port.fd, POLLIN, 0};
        poll(&p, 1, ms);
    }
    ~Controller() {
        // hw goes first, while the port and file system it works with still exist.
        Hardware_DisposePtr(&hw);
        Serial_Dispose(&port);
        HWFS_Dispose(&fs);
    }
};

// ---- "Peripheral" round trips ----

void PeripheralRoundTrips(benchmark::State& state, bool socat) {
    Line line;
    if (socat ? !line.Socat() : !line.Plain()) {
        state.SkipWithError("no terminal pair (socat missing?)");
        return;
    }
    // The descriptor is opened before the fork so that the child inherits it. In the plain case it
    // belongs to Line, which is why only the socat one is closed at the end.
    int boardFd = socat ? OpenRaw(line.b) : line.master;
    pid_t board = StartBoard(boardFd, 1, "DigitalOutput", "MWSR", false, nullptr);
    {
        // The inner scope ends the controller before the board is stopped and the terminals are
        // closed.
        Controller c;
        if (!c.Start(line.a)) {
            state.SkipWithError("the controller did not sync with the board");
        } else {
            Peripheral* p = Hardware_GetPeripheral(c.hw, 0);
            for (auto _ : state) {
                // Makes one peripheral due for its settings sync again. The inner loop ends only
                // when its state is back to done, so each iteration holds one complete question
                // and answer.
                Peripheral_MarkUnsynced(p);
                // The passes run back to back; only an answer still due is waited for.
                while (p->syncState != PERIPHERAL_SYNC_DONE) {
                    c.Step(0);
                    if (p->syncState == PERIPHERAL_SYNC_WAITING) c.Wait(1);
                }
            }
            // kIsRate divides the count by the run's time, so 5000 iterations in 2 s show as 2500
            // round trips per second.
            state.counters["round_trips"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
        }
    }
    StopChild(board);
    if (socat) close(boardFd);
}
void BM_PeripheralRoundTrip_Socat(benchmark::State& state) {
    PeripheralRoundTrips(state, true);
}
void BM_PeripheralRoundTrip_Pty(benchmark::State& state) {
    PeripheralRoundTrips(state, false);
}
BENCHMARK(BM_PeripheralRoundTrip_Socat)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PeripheralRoundTrip_Pty)->UseRealTime()->MinTime(2.0);

void BM_ModbusRtuWriteRegister_Socat(benchmark::State& state) {
    Line line;
    if (!line.Socat()) {
        state.SkipWithError("socat missing");
        return;
    }
    pid_t server = fork();
    if (server == 0) {
        modbus_t* ctx = modbus_new_rtu(line.b.c_str(), 115200, 'N', 8, 1);
        modbus_set_slave(ctx, 1);
        if (!ctx || modbus_connect(ctx) != 0) _exit(1);
        // The arguments ask for 16 holding registers and no other tables; the client writes
        // register 0, which lies inside them.
        modbus_mapping_t* map = modbus_mapping_new(0, 0, 16, 0);
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        for (;;) {
            int rc = modbus_receive(ctx, query);
            // Only a positive length is a request to answer; 0 is a frame that libmodbus ignored
            // and -1 an error.
            if (rc > 0) modbus_reply(ctx, query, rc, map);
            if (getppid() == 1) _exit(0);
        }
    }
    modbus_t* ctx = modbus_new_rtu(line.a.c_str(), 115200, 'N', 8, 1);
    // Must equal the slave number set in the server, which otherwise ignores the requests and
    // every write times out.
    modbus_set_slave(ctx, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("modbus_connect failed");
    } else {
        // Wraps from 65535 to 0 in a long run, which does not matter because the value written is
        // not read back.
        uint16_t value = 0;
        for (auto _ : state)
            if (modbus_write_register(ctx, 0, value++) != 1) {
                state.SkipWithError("write failed");
                break;
            }
        state.counters["round_trips"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
        modbus_close(ctx);
    }
    if (ctx) modbus_free(ctx);
    StopChild(server);
}
BENCHMARK(BM_ModbusRtuWriteRegister_Socat)->UseRealTime()->MinTime(2.0);

// ---- value messages at 115200 baud ----

// range(0): 0 the controller sends (outputs changed every pass), 1 the board sends.
void BM_ValueMessagesPaced(benchmark::State& state) {
    bool fromBoard = state.range(0) == 1;
    Line line;
    // Made before the fork in StartBoard, so the child inherits the same mapping.
    Shared* shared = NewShared();
    if (!line.Plain() || !shared) {
        state.SkipWithError("no terminal pair");
        return;
    }
    const int channels = 8;
    // The direction under test decides the channel type: inputs are sent by the board, outputs by
    // the controller. The board paces the line in both cases.
    pid_t board = StartBoard(line.master, channels, fromBoard ? "AnalogInput" : "AnalogOutput",
                             fromBoard ? "MRSW" : "MWSR", true, shared);
    {
        Controller c;
        if (!c.Start(line.a)) {
            state.SkipWithError("the controller did not sync with the board");
        } else {
            const uint64_t runMs = 3000;
            double rate = 0, frame = 0;
            for (auto _ : state) {
                shared->feed = fromBoard ? 1 : 0;
                // Both starting values are taken after the sync, so value messages from before the
                // run do not enter the rate.
                uint32_t startIn = shared->valuesIn;
                uint64_t startTaken = c.messages;
                uint64_t start = Now();
                float x = 0;
                while (Now() < start + runMs) {
                    if (!fromBoard)
                        for (LinkedList_Node* n = c.hw->peripherals.head; n; n = n->next) {
                            ComValue v;
                            // x rises with every call, so each channel gets a new value on every
                            // pass and there is always a change to send.
                            ComValue_SetFloat(&v, 1, x += 1.0f);
                            v.length = 4;
                            Peripheral_SetValue((Peripheral*)n->item, &v);
                        }
                    // When the board sends, the pass may wait up to 1 ms for bytes; when the
                    // controller sends, the passes run without a pause.
                    c.Step(fromBoard ? 1 : 0);
                }
                shared->feed = 0;
                double seconds = (double)(Now() - start) / 1000.0;
                // Counts at the receiving end in both directions, so values that were set but had
                // not crossed the line by then are left out.
                uint64_t carried = fromBoard ? c.messages - startTaken : shared->valuesIn - startIn;
                rate = (double)carried / seconds;
                frame = fromBoard ? shared->valueFrameOut : shared->valueFrameIn;
            }
            state.counters["messages_per_s"] = rate;
            state.counters["frame_bytes"] = frame;
            // With frames of 24 bytes the line carries 11520 / 24 = 480 messages a second, and a
            // measured 432 gives a ratio of 0.9. Without a value frame the size is 0, and both
            // counters become 0 instead of dividing by it.
            state.counters["line_limit_per_s"] = frame > 0 ? BOARDSIM_LINE_BYTES_PER_MS * 1000.0 / frame : 0;
            state.counters["ratio"] = frame > 0 ? rate * frame / (BOARDSIM_LINE_BYTES_PER_MS * 1000.0) : 0;
        }
    }
    StopChild(board);
    munmap(shared, sizeof(Shared));
}
BENCHMARK(BM_ValueMessagesPaced)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- one work pass over 120 peripherals ----

BoardSim g_Board;
// The link's read and write callbacks get no time argument, so each loop sets this before it calls
// wComLink_Work.
uint64_t g_PassNow = 0;
// The board lives in this process here, so bytes pass by function call, without a terminal or a
// baud rate.
int InRead(void*, uint8_t* area, int size) {
    return (int)BoardSim_Take(&g_Board, area, (size_t)size, g_PassNow);
}
int InWrite(void*, const uint8_t* data, int length) {
    BoardSim_Receive(&g_Board, data, (size_t)length, g_PassNow);
    return length;
}

void BM_HardwareWork120(benchmark::State& state) {
    NLog_SetGlobalLevel(NLOG_FTL);
    char pattern[] = "/tmp/ormu_bench_hw_XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    char cwd[4096];
    // The current folder is remembered first, as the way back is needed before the scratch folder
    // can be removed.
    if (!getcwd(cwd, sizeof cwd) || chdir(pattern) != 0) {
        state.SkipWithError("no scratch folder");
        return;
    }
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    VirtualManager_Initialize();
    BoardSim_Initialize(&g_Board);
    g_Board.reportPeriodMs = 0;
    g_Board.logLimit = 0;
    const char* kinds[][2] = {{"DigitalInput", "MRSW"}, {"DigitalOutput", "MWSR"}, {"AnalogInput", "MRSW"},
                              {"AnalogOutput", "MWSR"}};
    for (int i = 0; i < 120; i++) {
        BoardSimChannel c;
        c.type = Peripheral_Type_FromName(kinds[i % 4][0]);
        c.direction = Peripheral_Direction_FromName(kinds[i % 4][1]);
        // Kinds repeat every four channels and the id rises once per round: channel 5 is a
        // DigitalOutput with id 1. Each kind thus gets ids 0 to 29 without a duplicate.
        c.id = (uint8_t)(i / 4);
        c.flags = 3;
        c.name = "CH" + std::to_string(i);
        c.saveTime = 1000;
        BoardSim_KindFromSettings(c.type, nullptr, &c.kind);
        BoardSim_AddChannel(&g_Board, c);
    }
    g_Board.device.saveTime = 1000;
    BoardSim_Keep(&g_Board);
    g_Image.assign(HARDWAREMEMORY_BOARD_SIZE, 0);
    HardwareMemory memory;
    HWFS fs;
    HardwareMemory_Initialize(&memory, nullptr, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
    HWFS_Initialize(&fs, &memory);
    wComLink link;
    wComLink_Initialize(&link, nullptr, nullptr, InRead, InWrite, nullptr);
    Hardware* hw = nullptr;
    // If this fails, ready skips the loops and the measurement below, while the disposal at the
    // end still runs.
    bool ready = Hardware_InitializePtr(HARDWARE_MODE_MASTER, &link, &fs, &hw) == 0;
    for (uint64_t until = Now() + 30000; ready && Now() < until;) {
        g_PassNow = Now();
        BoardSim_Work(&g_Board, g_PassNow);
        wComLink_Work(&link, g_PassNow);
        Hardware_Work(hw, g_PassNow);
        VirtualManager_Work(g_PassNow);
        // Requires all 120 peripherals to be known before their states are looked at; a shorter
        // list could be fully synced while channels are still arriving.
        bool all = hw->synced && hw->peripherals.count == 120;
        for (LinkedList_Node* n = hw->peripherals.head; all && n; n = n->next)
            all = ((Peripheral*)n->item)->syncState == PERIPHERAL_SYNC_DONE;
        if (all) break;
    }
    // Every input has had a value from the board.
    for (int i = 0; ready && i < 120; i += 2) {
        ComValue v;
        // The loop's step of 2 visits inputs only: remainder 0 is a DigitalInput and gets a
        // one-byte bool, remainder 2 an AnalogInput and gets a four-byte float.
        if (i % 4 == 0) {
            v.type = COMVALUE_BOOL;
            v.length = 1;
            v.content[0] = 1;
        } else {
            ComValue_SetFloat(&v, 1, 2.5f);
            v.length = 4;
        }
        BoardSim_SetInput(&g_Board, (uint16_t)i, &v);
    }
    // Gives the values set above 50 passes to reach the peripherals, so that their arrival is not
    // part of the measured passes.
    for (int i = 0; ready && i < 50; i++) {
        g_PassNow = Now();
        wComLink_Work(&link, g_PassNow);
        Hardware_Work(hw, g_PassNow);
    }
    if (!ready || !hw->synced) {
        state.SkipWithError("the controller did not sync with the board");
    } else {
        // The link is not run here, so this measures a pass in which no bytes move, with the cost
        // of reading the clock included.
        for (auto _ : state) Hardware_Work(hw, Now());
        // The flags divide the total time by iterations times 120, which gives the time per
        // peripheral: a pass of 12 microseconds shows as 0.1 microseconds.
        state.counters["per_peripheral"] = benchmark::Counter(
            120.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    // Undoes the set-up in reverse, so hw is gone before the managers that were initialized ahead
    // of it.
    Hardware_DisposePtr(&hw);
    HWFS_Dispose(&fs);
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    // Leaves the scratch folder before deleting it, so that the process does not stay in a removed
    // folder.
    if (chdir(cwd) != 0) return;
    std::string rm = std::string("rm -rf ") + pattern;
    if (system(rm.c_str()) != 0) return;
}
BENCHMARK(BM_HardwareWork120)->Unit(benchmark::kMicrosecond);

} // namespace

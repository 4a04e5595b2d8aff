// Board firmware and hardware service benchmarks.
//  - Programming a 128 KiB image into the board stand-in's bootloader over a
//    modelled 115200 baud line (each byte arrives when its last bit would;
//    injected time, 1 ms a pass), as a ratio to the stop-and-wait bound:
//    every command's frame and its answer's frame at 11520 bytes/s, one
//    after the other ("ratio", goal >= 0.8). Line data 128 and 240 bytes.
//  - The ".ofw" check (read, MD5 of the hashed part, header) of a 1 MiB
//    file beside `md5sum` of the same file, run as a process, in the same run.
//  - The hardware service's Start until the board is synced and the panel
//    is lit, both stand-ins on pseudo-terminals, in real time (ms).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../tests/fakes/OfwBuilder.cpp"
#include "BoardSim.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "PanelSim.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/Scheduler.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "hardware/HardwareService.h"
#include "hardware/Peripheral.h"
#include "hardware/SolvarenBootloaderClient.h"
#include "wcom/wComLink.h"

namespace {

// A scratch working directory for the files the controller writes.
struct Scratch {
    // An empty dir means that there is no scratch folder to remove; old is the folder to return
    // to.
    std::string dir, old;
    Scratch() {
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : ".";
        char path[] = "/tmp/bench_firmware.XXXXXX";
        dir = mkdtemp(path) ? path : "";
        if (!dir.empty() && chdir(dir.c_str()) != 0) dir.clear();
    }
    ~Scratch() {
        // Goes back first, so the folder being removed is no longer the current one and relative
        // paths of later code mean what they did before.
        if (chdir(old.c_str()) != 0) return;
        if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
    }
};

// ---- programming at 115200 baud ----

uint64_t g_now = 0; // injected monotonic ms
// Stands in for clock_gettime while the programming benchmark runs. Both clocks advance with
// g_now, the real-time one at a fixed offset: g_now = 1500 gives a monotonic 1 s and 500000000 ns.
int Clock(clockid_t id, timespec* ts) {
    uint64_t ms = id == CLOCK_REALTIME ? 1700000000000ULL + g_now : g_now;
    ts->tv_sec = (time_t)(ms / 1000);
    ts->tv_nsec = (long)(ms % 1000) * 1000000;
    return 0;
}

std::vector<uint8_t> g_memory;
// The offset is not checked against the vector, so g_memory must have been given its full
// HARDWAREMEMORY_BOARD_SIZE before HardwareMemory uses these two functions. Zero reports success.
int MemRead(void*, uint32_t offset, void* buffer, uint32_t length) {
    memcpy(buffer, g_memory.data() + offset, length);
    return 0;
}
int MemWrite(void*, uint32_t offset, const void* data, uint32_t length) {
    memcpy(g_memory.data() + offset, data, length);
    return 0;
}

// The serial line at 115200 baud both ways: every byte arrives when its
// last bit would (11.52 bytes/ms after the one before it on the same
// direction); the controller's writes go into a 64-byte transmit buffer.
struct SerialLine {
    // Each entry is an arrival time in ms and its byte. Times only grow within a queue, so looking
    // at the front is enough to know whether anything is due.
    std::deque<std::pair<double, uint8_t>> toBoard, toController;
    // When the last byte put on each direction will have arrived; the next byte cannot start
    // before that.
    double toBoardFree = 0, toControllerFree = 0;
    static constexpr double kByteMs = 1.0 / BOARDSIM_LINE_BYTES_PER_MS;
    static constexpr size_t kTransmitBuffer = 64;
    // Bytes that have arrived by `now` go to the board; what the board sent goes on the line.
    void Move(BoardSim* sim, uint64_t now) {
        while (!toBoard.empty() && toBoard.front().first <= (double)now) {
            uint8_t byte = toBoard.front().second;
            toBoard.pop_front();
            BoardSim_Receive(sim, &byte, 1, now);
        }
        uint8_t area[256];
        // Repeats until the board has nothing more to give, so an answer longer than the 256-byte
        // area is still taken whole in this pass.
        for (size_t n; (n = BoardSim_Take(sim, area, sizeof area, now)) > 0;)
            for (size_t i = 0; i < n; i++) {
                // An idle line starts at now, a busy one continues after its last byte. At about
                // 0.087 ms a byte, three bytes sent at 1000 on an idle line arrive near 1000.09,
                // 1000.17 and 1000.26, and all are readable in the pass at 1001.
                toControllerFree = std::max(toControllerFree, (double)now) + kByteMs;
                toController.push_back({toControllerFree, area[i]});
            }
    }
};
SerialLine g_line;
BoardSim* g_sim = nullptr;
// Nothing has to be opened or closed on the modelled line, so the same function serves as both the
// connect and the disconnect callback.
int LinkConnect(void*) {
    return 0;
}
int LinkRead(void*, uint8_t* area, int size) {
    int n = 0;
    // Stops at the first byte still on its way, so a frame can reach the controller in pieces over
    // several passes, and 0 means that nothing is due yet.
    while (n < size && !g_line.toController.empty() && g_line.toController.front().first <= (double)g_now) {
        area[n++] = g_line.toController.front().second;
        g_line.toController.pop_front();
    }
    return n;
}
int LinkWrite(void*, const uint8_t* data, int length) {
    int n = 0;
    // Accepts bytes only while fewer than 64 are waiting and returns how many it took, which may
    // be 0. A full buffer stands for about 5.6 ms of line time, so the controller must keep
    // refilling it to avoid gaps.
    for (; n < length && g_line.toBoard.size() < SerialLine::kTransmitBuffer; n++) {
        g_line.toBoardFree = std::max(g_line.toBoardFree, (double)g_now) + SerialLine::kByteMs;
        g_line.toBoard.push_back({g_line.toBoardFree, data[n]});
    }
    return n;
}

void BM_ProgramPaced(benchmark::State& state) {
    const uint32_t imageSize = 128 * 1024, lineData = (uint32_t)state.range(0);
    NLog_SetGlobalLevel(NLOG_FTL);
    Scratch scratch;
    Portability_Platform saved = g_Portability_Platform;
    // The platform table is global, so the saved copy is put back after the loop; otherwise later
    // benchmarks would run on the frozen g_now.
    g_Portability_Platform.clock_gettime = Clock;
    double ratio = 0, measured = 0, bound = 0;
    for (auto _ : state) {
        g_now = 1000;
        static BoardSim sim;
        // The static object survives from run to run. Without this reset the previous run's boots
        // entry would end the loop below at once, and its log would enter the sums.
        sim = BoardSim{};
        g_sim = &sim;
        BoardSim_Initialize(&sim);
        // Time goes back to 1000 in each run, so free times left from an earlier run would lie in
        // the future and hold back the first bytes.
        g_line = SerialLine{};
        sim.reportPeriodMs = 0;
        BoardSim_Keep(&sim);
        BoardSim_EnableBootloader(&sim, 2, 1);
        sim.boot.nextBeat = g_now + 1500;
        // The bound is summed from the log afterwards, so the log needs room for the whole
        // exchange.
        sim.logLimit = 100000;

        OfwFile file = Ofw_Firmware(2, imageSize, lineData);
        mkdir("HW", 0700);
        Ofw_Write("HW/BoardSim_v1_stable_stable_2.ofw", Ofw_Build(file));
        g_OrmuCore.config = jansson_pack("{s:{s:s}}", "firmware", "server", "fw.example.test");
        g_memory.assign(HARDWAREMEMORY_BOARD_SIZE, 0);
        HardwareMemory memory;
        HWFS fs;
        wComLink link;
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        // Built from the bottom up: the file system works on the memory, and Hardware takes the
        // link and the file system. The disposal at the end of the loop goes the other way.
        HardwareMemory_Initialize(&memory, nullptr, HARDWAREMEMORY_BOARD_SIZE, MemRead, MemWrite);
        HWFS_Initialize(&fs, &memory);
        wComLink_Initialize(&link, nullptr, LinkConnect, LinkRead, LinkWrite, LinkConnect, g_now);
        SolvarenBootloaderClient_InstallHooks();
        if (Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, &link, &fs) != 0) {
            state.SkipWithError("the controller cannot be made");
            break;
        }
        g_Hardware->settings.fwTarget = 2;
        g_Hardware->info.fwTarget = 2;
        bool booted = false;
        // One pass is one simulated millisecond, without sleeping, so the limit is ten simulated
        // minutes. The line moves between the board and the link, so a byte the board sends now
        // can be read only once its arrival time has come.
        for (uint64_t end = g_now + 600000; g_now < end && !booted; g_now++) {
            BoardSim_Work(&sim, g_now);
            g_line.Move(&sim, g_now);
            wComLink_Work(&link, g_now);
            Hardware_Work(g_Hardware, g_now);
            StateMachineWorker_Work(&g_now);
            booted = !sim.boot.boots.empty();
        }
        // From the first "Erase" to the "Verified": what the line did and the bound.
        uint64_t from = 0, to = 0;
        double bytes = 0;
        for (const BoardSimMessage& m : sim.log) {
            bool command = !m.fromBoard && (m.method == "Erase" || m.method == "Program" || m.method == "Verify");
            bool answer = m.fromBoard && (m.method == "Erased" || m.method == "Programmed" || m.method == "Verified");
            // Only the commands and their answers count towards the bound. Other frames still take
            // line time, so they lower the ratio.
            if (!command && !answer) continue;
            // The first Erase fixes the start even if more follow, while each Verified moves the
            // end, so the span covers the whole programming. Bytes logged before the start are
            // left out.
            if (!from && m.method == "Erase") from = m.at;
            if (m.method == "Verified") to = m.at;
            if (from) bytes += m.frameBytes;
        }
        if (!booted || !from || to <= from) {
            char why[160];
            snprintf(why, sizeof why, "the update did not finish: state %d, erases %u, lines %u, verifies %u",
                     g_Hardware && g_Hardware->updater ? (int)g_Hardware->updater->state : -1, sim.boot.erases,
                     sim.boot.linesStored, sim.boot.verifies);
            state.SkipWithError(why);
        } else {
            measured = (double)(to - from);
            // Frame bytes of both directions are added as if only one side ever sent at a time.
            // With 115200 bytes the bound is 10000 ms; a measured 11000 ms then gives a ratio of
            // about 0.91.
            bound = bytes / BOARDSIM_LINE_BYTES_PER_MS;
            ratio = bound / measured;
        }
        Hardware_DisposeGlobal();
        // The hooks are global and were installed for this run, so they are cleared once the
        // Hardware that could call them is gone.
        g_Hardware_UpdaterHooks = {};
        HWFS_Dispose(&fs);
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = nullptr;
    }
    g_Portability_Platform = saved;
    state.counters["line_ms"] = measured;
    state.counters["bound_ms"] = bound;
    state.counters["ratio"] = ratio;
}
// The printed time is what the simulation cost to run; the simulated result is in the counters.
// One iteration suffices because the loop already covers a whole update.
BENCHMARK(BM_ProgramPaced)->Arg(128)->Arg(240)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// ---- the ".ofw" check beside md5sum ----

struct CheckFixture {
    // Declared first, so the scratch folder is current before the constructor writes the file and
    // is removed last, after the destructor body has disposed of the client.
    Scratch scratch;
    SolvarenBootloader_HWInfo info;
    SolvarenBootloaderClient* client = nullptr;
    std::string path;
    CheckFixture() {
        NLog_SetGlobalLevel(NLOG_FTL);
        StateMachineWorker_Initialize();
        SolvarenBootloaderClient_Initialize("HW", "https://fw.example.test/devices/p/hw1/firmware", nullptr,
                                            nullptr, &info, &client);
        // The names and the target version must be in place before the path is asked for, because
        // that call takes both the client and info.
        strcpy(info.modelName, "BoardSim");
        strcpy(info.fwRelease, "stable");
        info.modelID = 1;
        client->targetVersion = 2;
        path = SolvarenBootloaderClient_GetOWFPath(client, &info);
        // 1027200 bytes are exactly 4280 lines of 240 data bytes. The true size of the built file
        // is read with stat and reported as file_bytes.
        Ofw_Write(path, Ofw_Build(Ofw_Firmware(2, 1027200, 240)));
    }
    ~CheckFixture() {
        SolvarenBootloaderClient_Dispose(client);
        StateMachineWorker_Dispose();
    }
};

void BM_OfwCheck1MiB(benchmark::State& state) {
    CheckFixture f;
    struct stat st {};
    stat(f.path.c_str(), &st);
    for (auto _ : state) {
        // Puts the client back to the parse state, so every iteration does the whole check from
        // the same starting point.
        SolvarenBootloaderClient_SetState(f.client, SBC_STATE_PARSE);
        if (SolvarenBootloaderClient_Parse(f.client) != 0) {
            state.SkipWithError("the file was not taken");
            break;
        }
    }
    state.counters["file_bytes"] = (double)st.st_size;
    state.SetBytesProcessed((int64_t)state.iterations() * st.st_size);
}
BENCHMARK(BM_OfwCheck1MiB)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sum1MiB(benchmark::State& state) {
    CheckFixture f;
    // system starts a shell for each run, so the time covers process start as well as hashing.
    // Wall time is used because the child's CPU time does not count as this process's.
    std::string command = "md5sum '" + f.path + "' >/dev/null";
    struct stat st {};
    stat(f.path.c_str(), &st);
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * st.st_size);
}
BENCHMARK(BM_Md5sum1MiB)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- service Start to board synced and panel lit ----

uint64_t RealMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void BM_ServiceStartToSyncedAndLit(benchmark::State& state) {
    NLog_SetGlobalLevel(NLOG_FTL);
    Scratch scratch;
    for (auto _ : state) {
        static BoardSim sim;
        sim = BoardSim{};
        BoardSim_Initialize(&sim);
        sim.reportPeriodMs = 0;
        // The wait loop below counts a board as synced only with 8 peripherals, so this number and
        // that test must change together.
        for (int i = 0; i < 8; i++) {
            BoardSimChannel c;
            c.type = Peripheral_Type_FromName("DigitalOutput");
            c.direction = Peripheral_Direction_FromName("MWSR");
            c.id = (uint8_t)i;
            c.flags = 3;
            c.name = "DO" + std::to_string(i);
            c.saveTime = 1000;
            BoardSim_AddChannel(&sim, c);
        }
        sim.device.saveTime = 1000;
        BoardSim_Keep(&sim);
        static PanelSim panel;
        panel = PanelSim{};
        PanelSim_Initialize(&panel);
        BoardSimPty board;
        PanelSimPty panelPty;
        if (BoardSimPty_Open(&board) != 0 || PanelSimPty_Open(&panelPty) != 0) {
            state.SkipWithError("no pseudo-terminal");
            break;
        }
        unlink(HARDWARESERVICE_MEMORY_FILE);
        // The terminal paths exist only once both pairs are open, so the configuration is packed
        // here, ahead of the service that is set up with it.
        g_OrmuCore.config = jansson_pack("{s:{s:s, s:s}}", "hardware", "board_port", board.path.c_str(),
                                         "panel_port", panelPty.path.c_str());
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        Services_InitializeGlobal();
        HardwareService_Initialize();
        uint64_t start = RealMs(), synced = 0, lit = 0;
        bool up = false;
        while (!up && RealMs() < start + 30000) {
            uint64_t now = RealMs();
            int moved = BoardSimPty_Pump(&board, &sim, now) + PanelSimPty_Pump(&panelPty, &panel, now);
            StateMachineWorker_Work(&now);
            // Each moment is stamped once, with the time of the pass that first saw it. The count
            // is tested too, so that a sync without all the channels does not pass.
            if (!synced && g_Hardware && g_Hardware->synced && g_Hardware->peripherals.count == 8) synced = now;
            if (!lit && panel.displayOn) lit = now;
            up = synced && lit;
            pollfd p[2] = {{board.master, POLLIN, 0}, {panelPty.master, POLLIN, 0}};
            // Does not wait while bytes are moving; otherwise it sleeps for at most 1 ms or until
            // either terminal has data, so the wait adds little to the measured time.
            poll(p, 2, moved > 0 ? 0 : 1);
        }
        state.SetIterationTime((double)(RealMs() - start) / 1000.0);
        // A value of -1 marks a step that never happened within the 30 s.
        state.counters["synced_ms"] = synced ? (double)(synced - start) : -1;
        state.counters["lit_ms"] = lit ? (double)(lit - start) : -1;
        if (!up) state.SkipWithError("the board or the panel did not come up");
        // The service goes before the terminals it uses, and the configuration is released last.
        HardwareService_Dispose();
        Services_DisposeGlobal();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        BoardSimPty_Close(&board);
        PanelSimPty_Close(&panelPty);
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = nullptr;
    }
}
BENCHMARK(BM_ServiceStartToSyncedAndLit)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

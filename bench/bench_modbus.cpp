// Modbus benchmarks: register reads per second from a libmodbus peer into
// points through tools/modbusd, beside a libmodbus client making the same
// reads of the same peer in the same run; value messages per second into a
// 64-point device (no process: the supervisor is fed the frames); and the
// idle processor time of 8 ready buses (controller and daemons).
#include <benchmark/benchmark.h>

#include <modbus/modbus.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ModbusPeer.h"
#include "ProcessTestHelpers.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusMasterDevice.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"

namespace {

// The daemon's subscriptions and the libmodbus client cover the same ground: range i is registers
// 2*i and 2*i+1, so 64 ranges span registers 0 to 127. Changing this count changes both sides
// together.
constexpr int kRanges = 64;        // subscriptions of two registers each
constexpr double kWindowS = 0.5;   // one measured window

// Gives a benchmark a working folder of its own and the core services the devices need. Declare it
// before anything that uses those services: locals are destroyed in reverse order, so the services
// then go last.
struct Scratch {
    std::string dir;
    Scratch() {
        char name[] = "/tmp/bench_modbus.XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        if (chdir(dir.c_str()) != 0) abort();
        NLog_SetGlobalLevel(NLOG_ERR);
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        VirtualManager_Initialize();
    }
    ~Scratch() {
        // Teardown runs in the reverse order of the constructor, so the virtual manager goes while
        // the scheduler and the worker still stand.
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) {
        }
    }
};

// Builds a device record as JSON text and hands it to the virtual manager. The bus argument is
// pasted in raw between two commas, so it must be one or more complete key and value pairs with no
// comma at either end. Callers run MBS_Register first. The result stays null if the manager sets
// no device.
VirtualDevice* MakeDevice(const char* id, const std::string& bus, int points, int interval) {
    std::string list;
    for (int i = 0; i < points; ++i) {
        char point[256];
        // Point 5, for example, takes registers 10 and 11 and combines them into one 32-bit value.
        // Each point after the first brings its own leading comma, which keeps the array valid
        // JSON.
        snprintf(point, sizeof point,
                 R"(%s{"name":"p%d","type":11,"direction":1,"combine":"uint32_be","poll_interval":%d,)"
                 R"("registers":[{"address":%d},{"address":%d}]})",
                 i ? "," : "", i, interval, 2 * i, 2 * i + 1);
        list += point;
    }
    std::string text = std::string(R"({"id":")") + id + R"(","name":"bench","data":{"type":"master",)" + bus +
                       R"(,"points":[)" + list + "]}}";
    json_t* record = jansson_loads(text.c_str(), 0, nullptr);
    VirtualDevice* device = nullptr;
    VirtualManager_CreateDevice(MBS_MODEL_KEY, record, &device);
    // The parsed record is released here; the caller only gets the device.
    jansson_decref(record);
    return device;
}

// Drives the daemon's work by hand, as no service loop runs here, and gives up after 5 seconds.
// The state is asked once more at the end, so readiness reached in the last pass still counts.
bool WaitReady(ModbusDaemon* d) {
    uint64_t end = ProcTest_NowMS() + 5000;
    while (!ModbusDaemon_IsReady(d) && ProcTest_NowMS() < end) {
        ModbusDaemon_Work(d, ProcTest_NowMS());
        ProcTest_SleepMS(1);
    }
    return ModbusDaemon_IsReady(d);
}

// A running total since the peer started, so a window's share is the difference between two calls.
size_t Answered(ModbusPeer& peer) {
    return peer.Requests().size();
}

// Reads answered per second while the controller takes in the values.
void BM_ReadsThroughDaemon(benchmark::State& state) {
    Scratch scratch;
    ModbusPeer peer;
    if (!peer.StartTcp()) {
        state.SkipWithError("no peer");
        return;
    }
    ModbusMasterRegistry_InitializeGlobal((std::string(ORMU_BINARY_DIR) + "/modbusd").c_str());
    MBS_Register();
    MakeDevice("0e0e0e0e-1111-4222-8333-444455556666",
               R"("tcp_host":"127.0.0.1","tcp_port":)" + std::to_string(peer.port), kRanges, 1);
    // The registry was created just above and holds one bus, so index 0 is the bus of the device
    // just made.
    ModbusDaemon* d = &g_ModbusMasterRegistry->masters[0]->daemon;
    if (!WaitReady(d)) {
        state.SkipWithError("daemon not ready");
        return;
    }
    ModbusDaemon_Work(d, ProcTest_NowMS()); // the subscriptions go out
    for (auto _ : state) {
        size_t before = Answered(peer);
        uint64_t start = ProcTest_NowMS();
        // There is no sleep in this loop: work is called back to back for 500 ms, so the
        // controller's own pace does not hold back the reads. 1000 more requests in the window
        // would report 2000 per second.
        while (ProcTest_NowMS() - start < (uint64_t)(kWindowS * 1000))
            ModbusDaemon_Work(d, ProcTest_NowMS());
        state.counters["reads_per_s"] = (double)(Answered(peer) - before) / kWindowS;
    }
    // The virtual manager is disposed of only later, by the destructor of Scratch, so the devices
    // are detached before the registry goes.
    ModbusMasterDevice_DetachAll();
    ModbusMasterRegistry_DisposeGlobal();
}
// One iteration is already a whole timed window, so each repetition runs exactly one and the five
// repetitions show the spread.
BENCHMARK(BM_ReadsThroughDaemon)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same ranges read in turn by a libmodbus client of the same peer.
void BM_ReadsLibmodbusClient(benchmark::State& state) {
    ModbusPeer peer;
    if (!peer.StartTcp()) {
        state.SkipWithError("no peer");
        return;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", peer.port);
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    uint16_t words[2];
    for (auto _ : state) {
        uint64_t start = ProcTest_NowMS();
        size_t reads = 0;
        while (ProcTest_NowMS() - start < (uint64_t)(kWindowS * 1000)) {
            // Only a reply with both registers counts. A failed read leaves the counter alone and
            // so repeats the same address; after 64 good reads the addresses start again at 0.
            if (modbus_read_registers(ctx, (int)(2 * (reads % kRanges)), 2, words) == 2) reads++;
        }
        state.counters["reads_per_s"] = (double)reads / kWindowS;
    }
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_ReadsLibmodbusClient)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Value messages into a 64-point device: one message of all 128 registers,
// and one of a single point's two registers.
void BM_ValueMessagesInto64Points(benchmark::State& state) {
    Scratch scratch;
    ModbusMasterRegistry_InitializeGlobal("/nonexistent");
    MBS_Register();
    MakeDevice("0e0e0e0e-1111-4222-8333-444455556666", R"("tcp_host":"127.0.0.1")", 64, 1000);
    ModbusDaemon* d = &g_ModbusMasterRegistry->masters[0]->daemon;
    // Set by hand, because no daemon process exists that could report itself ready.
    d->state = MODBUSDAEMON_READY;
    const int registers = state.range(0);
    // 3 header bytes, 6 fixed bytes and 2 bytes per register. The length in the header leaves out
    // the header itself: 128 registers make a frame of 265 bytes with a length of 262, and 2
    // registers make 13 with 10.
    std::vector<uint8_t> frame(3 + 6 + 2 * registers);
    ModbusProtocol_PutHeader(frame.data(), MODBUS_MSG_VALUES, (uint16_t)(6 + 2 * registers));
    uint8_t* p = frame.data() + 3;
    p[0] = 1;
    p[1] = 3;
    ModbusProtocol_Put16(p + 2, 0);
    ModbusProtocol_Put16(p + 4, (uint16_t)registers);
    uint16_t counter = 0;
    for (auto _ : state) {
        // Only the last register changes, which for 128 registers is bytes 260 and 261 of the
        // payload. The counter wraps after 65535, but still differs from the value before it.
        ModbusProtocol_Put16(p + 6 + 2 * (registers - 1), ++counter); // a new value every time
        ModbusDaemon_Feed(d, frame.data(), (int32_t)frame.size());
    }
    state.SetItemsProcessed(state.iterations());
    // Takes back the forced ready state before the teardown, since no process stands behind it.
    d->state = MODBUSDAEMON_START;
    ModbusMasterDevice_DetachAll();
    ModbusMasterRegistry_DisposeGlobal();
}
BENCHMARK(BM_ValueMessagesInto64Points)->Arg(128)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true);

// Processor time of this process over all its threads. Child processes are not in it, so the
// daemons are measured separately through their pids.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Eight ready buses with nothing subscribed, stepped 50 times a second.
void BM_IdleEightBuses(benchmark::State& state) {
    Scratch scratch;
    ModbusPeer peer;
    if (!peer.StartTcp()) {
        state.SkipWithError("no peer");
        return;
    }
    // The buses are taken straight from the registry, without devices, so nothing is registered or
    // subscribed.
    ModbusMasterRegistry_InitializeGlobal((std::string(ORMU_BINARY_DIR) + "/modbusd").c_str());
    std::vector<ModbusDaemon*> daemons;
    for (int i = 0; i < 8; ++i) {
        std::string host = "127.0.0." + std::to_string(1 + i); // eight keys, one peer answers on .1
        ModbusMaster* m = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, host.c_str(), peer.port);
        if (!m || !WaitReady(&m->daemon)) {
            state.SkipWithError("daemon not ready");
            return;
        }
        daemons.push_back(&m->daemon);
    }
    // Converts the daemons' tick counts into seconds: at 100 ticks per second, 8 ticks over 2
    // seconds of wall time are 4 percent.
    long tick = sysconf(_SC_CLK_TCK);
    for (auto _ : state) {
        uint64_t children = 0;
        for (ModbusDaemon* d : daemons)
            children += ProcTest_Stat(d->pid).cpuTicks;
        double cpu = CpuSeconds();
        uint64_t start = ProcTest_NowMS();
        while (ProcTest_NowMS() - start < 2000) {
            for (ModbusDaemon* d : daemons)
                ModbusDaemon_Work(d, ProcTest_NowMS());
            ProcTest_SleepMS(20);
        }
        // Measured rather than assumed to be 2 seconds, because the last sleep can run past the
        // end of the window.
        double wall = (double)(ProcTest_NowMS() - start) / 1000.0;
        uint64_t after = 0;
        for (ModbusDaemon* d : daemons)
            after += ProcTest_Stat(d->pid).cpuTicks;
        // Both figures are percentages of one processor; the daemons' figure is the sum over all
        // eight.
        state.counters["controller_cpu_pct"] = 100.0 * (CpuSeconds() - cpu) / wall;
        state.counters["daemons_cpu_pct"] = 100.0 * (double)(after - children) / (double)tick / wall;
    }
    ModbusMasterRegistry_DisposeGlobal();
}
BENCHMARK(BM_IdleEightBuses)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// The I/O board blocks.
//  - BM_IOBlocksPass: one pass (Logic_Work) of an application of 64 bound
//    board blocks (16 each of DigitalInput, DigitalOutput, AnalogInput,
//    AnalogOutput, every input wired to an output block) over a controller
//    with 64 channels and no link; BM_IOBlocksPassChanging flips the 16
//    digital inputs' board values on every pass, so the outputs write a new
//    value each time. BM_GatesPass: 64 AND gates in a chain, the same pass.
//    Counter ns_per_block: the pass over the block count.
//  - BM_BoardToBoard/<paced>: a board input change to the matching output's
//    value message on the line, with the controller and the board stand-in in
//    one process on an injected 1 ms clock, the logic passing every 20 ms, its
//    phase against the change varied over the repetitions; unpaced, and paced
//    at 115200 baud by the stand-in. Counters: latency_ms (median of the
//    changes; latency_max_ms the slowest), bound_ms (one pass of the logic's task plus the two value
//    frames' line time) and their ratio.
#include <benchmark/benchmark.h>

#include "../tests/fakes/SchedTestClock.h"
#include "BoardSim.h"
#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "hardware/HardwareMemory.h"
#include "hardware/Peripheral.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"
#include "wcom/wComLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times logic passes over two hardware fixtures. Controller fills g_Hardware by hand and has no
// link, while Board exchanges frames with a simulated board and moves one shared test clock. Both
// lay their HWFS over this one image and set the global g_Hardware, so only one fixture may exist
// at a time. App builds a logic from JSON text; where there is hardware, it is created afterwards
// and therefore destroyed first. Quiet must run before any of them, because it starts the log and
// the worker and creates the storage directory.
std::vector<uint8_t> g_Image;
int RamRead(void*, uint32_t offset, void* buffer, uint32_t length) {
    // The sum is taken in 64 bits so that it cannot wrap: offset 0xFFFFFFFF with length 2 gives
    // 0x100000001 and is refused, where a 32-bit sum would give 1 and pass.
    if ((uint64_t)offset + length > g_Image.size()) return -1;
    memcpy(buffer, g_Image.data() + offset, length);
    return 0;
}
int RamWrite(void*, uint32_t offset, const void* data, uint32_t length) {
    if ((uint64_t)offset + length > g_Image.size()) return -1;
    memcpy(g_Image.data() + offset, data, length);
    return 0;
}

// Runs its body once per process, however many benchmarks call it. The chdir matters to App, whose
// storage path "storage" is relative and so resolves inside the scratch directory.
void Quiet() {
    static bool done = false;
    if (done) return;
    done = true;
    NLog_Initialize();
    NLog_SetGlobalLevel(NLOG_WRN);
    StateMachineWorker_Initialize();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/bench_hardwareio.XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0 || mkdir("storage", 0700) != 0) abort();
}

std::string Uuid(int n) {
    char text[40];
    // Twelve padded digits complete a 36-character UUID, which fits the buffer with its
    // terminator: n = 7 ends in 000000000007.
    snprintf(text, sizeof text, "6f1d3c2a-1b2c-4d3e-8f40-%012d", n);
    return text;
}

// A document of `blocks` JSON texts (each without id and uuid).
std::string Document(const std::vector<std::string>& blocks) {
    std::string out = R"({"version": 3, "id": "0c9e4f5a-2b1d-4e7f-9a3c-333333333333", "name": "Bench", "block": [)";
    for (size_t i = 0; i < blocks.size(); i++) {
        if (i) out += ",";
        // Ids are the position plus one, so the "block" number in a wire is the 1-based place of
        // its source in the list. Reordering the list breaks the wires.
        out += "{\"id\": " + std::to_string(i + 1) + ", \"uuid\": \"" + Uuid((int)i + 1) + "\", " + blocks[i] + "}";
    }
    return out + "]}";
}

struct App {
    Logics manager;
    Logic* logic = nullptr;
    explicit App(const std::string& text) {
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 16) != 0 || wString_Set(&manager.storage, "storage") != 0) abort();
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        if (!doc || Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &logic) != 0 || !logic) abort();
        jansson_decref(doc);
    }
    // The worker gets one pass after the disposals, while the manager object itself still exists;
    // it is destroyed only when this body ends.
    ~App() {
        Logic_Dispose(logic);
        wString_Dispose(&manager.storage);
        uint64_t now = 0;
        StateMachineWorker_Work(&now);
    }
};

// g_Hardware over a board memory in RAM, no link, 16 channels of each of four kinds.
struct Controller {
    HardwareMemory memory;
    HWFS fs;
    std::vector<Peripheral*> inputs; // the digital inputs
    Controller() {
        g_Image.assign(HARDWAREMEMORY_BOARD_SIZE, 0);
        HardwareMemory_Initialize(&memory, nullptr, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
        if (HWFS_Initialize(&fs, &memory) != 0) abort();
        if (Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, nullptr, &fs) != 0) abort();
        const uint8_t types[] = {PERIPHERAL_TYPE_DIGITAL_INPUT, PERIPHERAL_TYPE_DIGITAL_OUTPUT,
                                 PERIPHERAL_TYPE_ANALOG_INPUT, PERIPHERAL_TYPE_ANALOG_OUTPUT};
        const uint8_t directions[] = {PERIPHERAL_DIRECTION_MRSW, PERIPHERAL_DIRECTION_MWSR, PERIPHERAL_DIRECTION_MRSW,
                                      PERIPHERAL_DIRECTION_MWSR};
        uint16_t index = 0;
        for (int k = 0; k < 4; k++)
            for (uint8_t id = 0; id < 16; id++, index++) {
                Peripheral* p = nullptr;
                char name[16];
                snprintf(name, sizeof name, "C%u", (unsigned)index);
                if (Peripheral_InitializePtr(g_Hardware, index, &p) < 0 ||
                    Peripheral_Setup(p, id, types[k], directions[k], name) != 0)
                    abort();
                ComValue v;
                if (k == 0 || k == 1) {
                    v.type = COMVALUE_BOOL;
                    v.length = 1;
                } else {
                    ComValue_SetFloat(&v, 1, 2.5f);
                    v.length = sizeof(float);
                }
                // With no link to deliver values, the remote value of each channel is planted
                // here.
                Peripheral_SetRemote(p, &v);
                if (k == 0) inputs.push_back(p);
            }
        // Set by hand, since the channels were added directly; index has reached 64 by now.
        g_Hardware->settings.count = index;
    }
    ~Controller() {
        Hardware_DisposeGlobal();
        HWFS_Dispose(&fs);
    }
};

std::string IOBlocks() {
    std::vector<std::string> blocks;
    for (int i = 0; i < 16; i++) {
        std::string ch = std::to_string(i);
        blocks.push_back(R"("type": 101, "constant": {"Channel": )" + ch + "}");
        // The size is read before this block is appended, so it equals the id of the input block
        // pushed just above. In the first round the digital output reads block 1 and the analog
        // output block 3; in the second they read 5 and 7.
        blocks.push_back(R"("type": 103, "constant": {"Channel": )" + ch +
                         R"(}, "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": )" +
                         std::to_string(blocks.size()) + "}]");
        blocks.push_back(R"("type": 102, "constant": {"Channel": )" + ch + "}");
        blocks.push_back(R"("type": 104, "constant": {"Channel": )" + ch +
                         R"(}, "input": [{"type": "DEC", "name": "Input", "output": "Raw", "block": )" +
                         std::to_string(blocks.size()) + "}]");
    }
    return Document(blocks);
}

std::string Gates() {
    std::vector<std::string> blocks;
    blocks.push_back(R"("type": 201, "constant": {"InvertOutput": true})");
    for (int i = 1; i < 64; i++) {
        std::string prev = std::to_string(i);
        // Both inputs read the block just before, so each gate depends on the previous one: the
        // first round makes block 2, wired twice to block 1. The loop ends at 63, which with the
        // first block gives 64.
        blocks.push_back(R"("type": 201, "constant": {"InvertInput2": true}, "input": [{"type": "BOOL", "name": "Input1", "output": "Output", "block": )" +
                         prev + R"(}, {"type": "BOOL", "name": "Input2", "output": "Output", "block": )" + prev + "}]");
    }
    return Document(blocks);
}

// Shared timed loop of the pass benchmarks. The controller is used only when changing is true, so
// BM_GatesPass may pass null. Each pass is handed a time 20 ms after the one before, regardless of
// how long the pass really took.
void RunPasses(benchmark::State& state, Logic* logic, Controller* controller, bool changing) {
    double now = 1.0;
    uint8_t on = 0;
    for (int i = 0; i < 10; i++) Logic_Work(logic, -1, now += 0.02); // bound
    for (auto _ : state) {
        if (changing) {
            on ^= 1;
            // Writes the stored byte directly, without going through Peripheral_SetRemote. These
            // 16 writes fall inside the timed region and are part of the result.
            for (Peripheral* p : controller->inputs) p->remote.content[0] = on;
        }
        Logic_Work(logic, -1, now += 0.02);
    }
    // The inverted rate is seconds per block, which the library prints with an SI prefix: a pass
    // of 6.4 us over 64 blocks shows as 100n. The 64 must match the block count that IOBlocks and
    // Gates produce.
    state.counters["ns_per_block"] =
        benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IOBlocksPass(benchmark::State& state) {
    Quiet();
    Controller controller;
    App app(IOBlocks());
    RunPasses(state, app.logic, &controller, false);
}
BENCHMARK(BM_IOBlocksPass);

void BM_IOBlocksPassChanging(benchmark::State& state) {
    Quiet();
    Controller controller;
    App app(IOBlocks());
    RunPasses(state, app.logic, &controller, true);
}
BENCHMARK(BM_IOBlocksPassChanging);

void BM_GatesPass(benchmark::State& state) {
    Quiet();
    App app(Gates());
    RunPasses(state, app.logic, nullptr, false);
}
BENCHMARK(BM_GatesPass);

// ---- board to board ----

constexpr uint64_t kT0 = 1000;
constexpr uint64_t kWall0 = 1700000000000ULL;
// Must agree with the 0.02 s added to the logic's time on each pass in BM_BoardToBoard.
constexpr uint64_t kPassMs = 20;

BoardSimChannel Channel(uint8_t type, uint8_t direction, const char* name) {
    BoardSimChannel c;
    c.type = type;
    c.direction = direction;
    c.name = name;
    c.flags = 3;
    c.saveTime = kWall0 - 5000;
    // The table may hold no converter for a type, and then kind stays as constructed. Otherwise an
    // empty JSON object is converted, and the bytes are copied out before the buffer is freed.
    if (Peripheral_Functions_FromJSON[type]) {
        json_t* json = jansson_loads("{}", 0, nullptr);
        Buffer b;
        Buffer_Allocate(&b, 64, 1);
        if (Peripheral_Functions_FromJSON[type](json, &b) != 0) abort();
        c.kind.assign(b.data, b.data + b.length);
        Buffer_Free(&b);
        jansson_decref(json);
    }
    return c;
}

struct Board {
    SchedTestClock clock{kT0, kWall0};
    // A reference to the clock's static time, so advancing it in Step also moves the time for
    // everything else that reads SchedTestClock.
    uint64_t& now = SchedTestClock::mono;
    HardwareMemory memory;
    HWFS fs;
    BoardSim sim;
    wComLink link;
    static int Connect(void*) { return 0; }
    static int Read(void* c, uint8_t* area, int size) {
        Board* b = (Board*)c;
        return (int)BoardSim_Take(&b->sim, area, (size_t)size, b->now);
    }
    // Accepts only as many bytes as the line budget allows at this moment and returns that count,
    // which can be less than length.
    static int Write(void* c, const uint8_t* data, int length) {
        Board* b = (Board*)c;
        size_t allowed = BoardSim_InBudget(&b->sim, (size_t)length, b->now);
        BoardSim_Receive(&b->sim, data, allowed, b->now);
        return (int)allowed;
    }
    explicit Board(bool paced) {
        g_Image.assign(HARDWAREMEMORY_BOARD_SIZE, 0);
        HardwareMemory_Initialize(&memory, nullptr, HARDWAREMEMORY_BOARD_SIZE, RamRead, RamWrite);
        if (HWFS_Initialize(&fs, &memory) != 0) abort();
        BoardSim_Initialize(&sim);
        sim.reportPeriodMs = 0;
        sim.pace = paced;
        sim.device.saveTime = kWall0 - 5000;
        // The order fixes the channel indexes: BM_BoardToBoard drives input 0 and watches
        // channels[1], the digital output.
        BoardSim_AddChannel(&sim, Channel(PERIPHERAL_TYPE_DIGITAL_INPUT, PERIPHERAL_DIRECTION_MRSW, "DI1"));
        BoardSim_AddChannel(&sim, Channel(PERIPHERAL_TYPE_DIGITAL_OUTPUT, PERIPHERAL_DIRECTION_MWSR, "DO1"));
        BoardSim_AddChannel(&sim, Channel(PERIPHERAL_TYPE_ANALOG_INPUT, PERIPHERAL_DIRECTION_MRSW, "AI1"));
        BoardSim_AddChannel(&sim, Channel(PERIPHERAL_TYPE_ANALOG_OUTPUT, PERIPHERAL_DIRECTION_MWSR, "AO1"));
        BoardSim_Keep(&sim);
        // The link keeps this object as its callback context, so a Board must stay at one address.
        // Connect fills two of the callback slots, as neither has work to do.
        wComLink_Initialize(&link, this, Connect, Read, Write, Connect, now);
        if (Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, &link, &fs) != 0) abort();
    }
    ~Board() {
        Hardware_DisposeGlobal();
        HWFS_Dispose(&fs);
    }
    // Advances one millisecond. The board works first, then the link, then the hardware, so what
    // the board puts out can be taken up within the same step. Logic passes are left to the
    // caller.
    void Step() {
        now += 1;
        SchedTestClock::wall += 1;
        BoardSim_Work(&sim, now);
        wComLink_Work(&link, now);
        Hardware_Work(g_Hardware, now);
    }
    bool Synced() const {
        if (!g_Hardware->synced) return false;
        for (LinkedList_Node* n = g_Hardware->peripherals.head; n; n = n->next)
            if (((Peripheral*)n->item)->syncState != PERIPHERAL_SYNC_DONE) return false;
        return true;
    }
};

void BM_BoardToBoard(benchmark::State& state) {
    Quiet();
    bool paced = state.range(0) != 0;
    std::vector<double> latencies;
    double frameMs = 0;
    for (auto _ : state) {
        Board board(paced);
        // Gives up after 20000 steps, which is 20 s of simulated time.
        for (int i = 0; i < 20000 && !board.Synced(); i++) board.Step();
        if (!board.Synced()) {
            state.SkipWithError("the board did not sync");
            return;
        }
        App app(Document({R"("type": 101, "constant": {"Channel": 0})",
                          R"("type": 103, "constant": {"Channel": 0}, "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}])"}));
        double seconds = 1.0;
        uint64_t phase = 0;
        bool on = false;
        for (int change = 0; change < 40; change++) {
            // Quiet line first, then the change lands at a new phase of the pass grid.
            for (int i = 0; i < 200; i++) {
                board.Step();
                if (board.now % kPassMs == 0) Logic_Work(app.logic, -1, seconds += 0.02);
            }
            for (uint64_t i = 0; i < phase; i++) {
                board.Step();
                if (board.now % kPassMs == 0) Logic_Work(app.logic, -1, seconds += 0.02);
            }
            // The extra delay runs 0, 7, 14, 1, 8 and so on. As 7 and 20 share no factor, the 40
            // changes use each delay from 0 to 19 twice.
            phase = (phase + 7) % kPassMs;
            on = !on;
            ComValue v;
            v.type = COMVALUE_BOOL;
            v.length = 1;
            v.content[0] = on;
            // Taken before the input changes, so that the first new output message ends the wait.
            uint32_t before = board.sim.channels[1].outputs;
            uint64_t start = board.now;
            BoardSim_SetInput(&board.sim, 0, &v);
            while (board.sim.channels[1].outputs == before && board.now - start < 2000) {
                board.Step();
                if (board.now % kPassMs == 0) Logic_Work(app.logic, -1, seconds += 0.02);
            }
            // Simulated milliseconds, not host time. A change that gets no output within the limit
            // is recorded as 2000.
            latencies.push_back((double)(board.now - start));
        }
        // Line time of the two value frames at 115200 baud (10 bits a byte).
        uint32_t in = 0, out = 0;
        // The last matching message in each direction sets the size. With 30 bytes each way, the
        // line time is 60 * 10 / 115200 s, about 5.2 ms, and the paced bound becomes 25.2 ms.
        for (const BoardSimMessage& m : board.sim.log)
            if (m.type == ComMessage_Type_UnAck && m.method.empty() && m.function.empty())
                (m.fromBoard ? in : out) = m.frameBytes;
        frameMs = (in + out) * 10.0 / 115200.0 * 1000.0;
    }
    std::sort(latencies.begin(), latencies.end());
    // With 40 samples this is index 20, the upper of the two middle values.
    double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    double bound = (double)kPassMs + (paced ? frameMs : 0);
    state.counters["latency_ms"] = median;
    state.counters["latency_max_ms"] = latencies.empty() ? 0 : latencies.back();
    state.counters["bound_ms"] = bound;
    state.counters["ratio"] = bound > 0 ? median / bound : 0;
}
// One iteration already holds all 40 changes; the argument selects unpaced (0) or paced (1).
BENCHMARK(BM_BoardToBoard)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

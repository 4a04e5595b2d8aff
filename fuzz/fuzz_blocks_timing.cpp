// Fuzz harness: the timing, actuator and stage, counter and alarm blocks.
// The input picks a block type, its constants (numbers, strings, booleans,
// absent), an optional storage file left by an earlier run, and then a
// series of passes: each moves the monotonic and the wall clock (by nothing,
// a pass, a second, up to a day, or the wall clock backwards), sets inputs
// to values that include NaN, infinities and the ends of the double range,
// unwires or rewires them, or restarts the application over its storage.
// After every pass the block's stored values and its counter totals must be
// finite, and a MinOnMinOff hold may not lie beyond the larger minimum time.
#include "FuzzBytes.h"
#include "FuzzLogics.h"
#include "FuzzScratch.h"

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"
#include "logics/Logics_InstantaneousCounter.h"
#include "logics/Logics_MinOnMinOff.h"
#include "logics/Logics_PulseCounter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Fuzzes one logic block per input. The input's bytes choose a row of the type table and its
// constants, which become a JSON document holding a single block; the block is loaded, optionally
// reloaded over prepared storage, and then stepped up to 4000 times with the checks run after each
// step. Simulated clocks, the manager and the storage path under this UUID are shared by all
// inputs, so each input sets the clocks anew and removes the old storage file before loading. A
// broken rule ends in abort().
constexpr char BLOCK_UUID[] = "0c0ffee0-0000-4000-8000-000000000601";

using Input = FuzzLogics_Input;
using Type = FuzzLogics_Type;

// Each row gives a block type number, the constants to fill in and the inputs to wire, where true
// marks a decimal input and false a boolean one. Rows are picked by a byte modulo the table size,
// so adding or moving rows changes what a saved input exercises.
const std::vector<Type>& Types() {
    static const std::vector<Type> types = {
        {601, {"Type", "Time"}, {{false, "Enabled"}, {false, "Reset"}, {false, "Toggle"}, {true, "Time"}}},
        {602, {"OnPeriod", "OffPeriod"}, {{false, "Enabled"}, {false, "Reset"}, {true, "OnPeriod"}, {true, "OffPeriod"}}},
        {606, {"Interval", "MinWidth", "StartMode"}, {{true, "Duty"}, {true, "Interval"}}},
        {614, {"MinOn", "MinOff"}, {{false, "Input"}, {true, "MinOn"}, {true, "MinOff"}}},
        {607, {"Time", "Max", "Min", "Edges", "DeadZone"}, {{true, "Input"}, {false, "Disable"}}},
        {610,
         {"Delay", "Stage1Time", "Stage2Time", "Stage3Time", "Stage8Time"},
         {{false, "Enabled"}, {false, "Pause"}, {false, "NextStage"}, {false, "Inhibit"}, {true, "ForceStage"},
          {true, "Stage1Time"}, {true, "Stage2Time"}, {true, "Stage5Time"}}},
        {706, {"Factor", "AutoResetAt"}, {{false, "Input"}, {false, "Reset"}}},
        {712, {"Timeframe", "Factor"}, {{false, "Enable"}, {true, "Value"}, {true, "Factor"}, {false, "Reset"}}},
        {1303,
         {"Type", "Reference", "ReferenceShift", "Differential", "DelayTime"},
         {{true, "Input"}, {true, "Reference"}, {true, "ReferenceShift"}, {true, "Differential"}, {true, "DelayTime"},
          {false, "Disable"}}},
        {305, {"LatchTime", "LatchCount"}, {{false, "Input"}, {false, "Reset"}, {true, "LatchTime"}, {true, "LatchCount"}}},
        {1304,
         {"Speed", "TrigThreshold", "TrigHysteresis", "TempThreshold", "HumidThreshold"},
         {{true, "Temperature"}, {true, "Humidity"}, {true, "Speed"}, {true, "TrigThreshold"}, {true, "TrigHysteresis"},
          {true, "TempThreshold"}, {true, "HumidThreshold"}, {false, "Reset"}}},
    };
    return types;
}

struct Reader : FuzzBytes {
    Reader(const uint8_t* d, size_t n) : FuzzBytes{d, n} {}
    // Uses one selector byte, and the last three cases read more. Case 9 gives whole numbers from
    // -128 to 127, case 10 quarters from 0 to 63.75.
    double number() {
        switch (byte() % 12) {
        case 0: return 0;
        case 1: return 1;
        case 2: return -1;
        case 3: return std::numeric_limits<double>::quiet_NaN();
        case 4: return std::numeric_limits<double>::infinity();
        case 5: return -std::numeric_limits<double>::infinity();
        case 6: return std::numeric_limits<double>::max();
        case 7: return -std::numeric_limits<double>::max();
        case 8: return std::numeric_limits<double>::denorm_min();
        case 9: return (double)(int8_t)byte();
        case 10: return (double)byte() / 4.0;
        default: return rawDouble();
        }
    }
};

// A JSON value for a constant or a stored value: a number JSON can hold, a
// text (a number, or not), a boolean; null means absent.
json_t* Value(Reader& r) {
    switch (r.byte() % 6) {
    case 0: return nullptr;
    case 1:
    case 2: {
        double d = r.number();
        // JSON has no NaN or infinity and jansson_real returns null for them, which would look
        // like an absent value, so they go in as text such as "nan" or "inf".
        return std::isfinite(d) ? jansson_real(d) : jansson_string(std::to_string(d).c_str());
    }
    case 3: return jansson_integer((int64_t)(int8_t)r.byte() * 1000);
    case 4: return jansson_string(r.byte() % 2 ? "abc" : "12 s");
    default: return jansson_boolean(r.byte() % 2);
    }
}

FuzzLogics_Clock& g_Clock = g_FuzzLogics_Clock;

Logics g_Manager;

// The block reads its inputs through raw pointers into bools and decs, so neither vector may be
// resized while a logic is loaded. bools holds bytes because a std::vector<bool> has no
// addressable elements.
struct Run {
    const Type* type;
    json_t* doc = nullptr;
    Logic* logic = nullptr;
    LogicBlock* block = nullptr;
    std::vector<uint8_t> bools;
    std::vector<double> decs;
    std::vector<bool> wired;

    // Needs doc built and the three vectors sized first. Restoring the wiring from wired lets a
    // restarted block see the same connections and values as before.
    void Load() {
        if (Logic_Initialize(&g_Manager, nullptr, doc, nullptr, nullptr, &logic) != 0) abort();
        block = (LogicBlock*)LinkedList_GetFirst(&logic->blocks);
        if (!block) abort(); // every type here loads whatever its constants
        for (size_t i = 0; i < type->inputs.size(); i++) Wire(i, wired[i]);
    }
    // A null pointer unwires the input. Its value stays in the vector and can still change there,
    // so rewiring shows the latest one.
    void Wire(size_t i, bool on) {
        const Input& in = type->inputs[i];
        FuzzLogics_Wire(block, in, !on ? nullptr : in.dec ? (void*)&decs[i] : (void*)&bools[i]);
        wired[i] = on;
    }
    void Unload() {
        Logic_Dispose(logic);
        logic = nullptr;
        block = nullptr;
    }
};

// Looks at top-level numbers only; a text such as "nan" passes, and so does a block without
// storage.
void CheckFinite(const json_t* storage) {
    if (!storage) return;
    const char* key;
    json_t* value;
    jansson_object_foreach((json_t*)storage, key, value) {
        if (jansson_is_number(value) && !std::isfinite(jansson_number_value(value))) abort();
    }
}

void Check(const Run& run) {
    CheckFinite(run.block->storage);
    void* instance = run.block->instance;
    switch (run.type->number) {
    case 706:
        if (!std::isfinite(((Logics_PulseCounter*)instance)->output)) abort();
        break;
    case 712:
        if (!std::isfinite(((Logics_InstantaneousCounter*)instance)->output)) abort();
        break;
    case 614: {
        const Logics_MinOnMinOff* s = (const Logics_MinOnMinOff*)instance;
        if (!std::isfinite(s->nextTime)) abort();
        if (s->firstPass && s->input) {
            // A wired input overrides the constant even when its value is unusable: a NaN input
            // counts as 0 and does not fall back to the constant.
            auto minimum = [](const double* in, double constant) {
                double t = in ? *in : constant;
                return std::isfinite(t) && t > 0 ? t : 0;
            };
            double longest = std::max(minimum(s->minOnIn, s->minOn), minimum(s->minOffIn, s->minOff));
            // nextTime is in wall-clock seconds. With the wall at 1000000 ms and minimum times of
            // 5 and 8, the limit is 1008.001. As the wall clock may step back between passes, a
            // hold set earlier has to be shortened to stay within it.
            if (s->nextTime > (double)g_Clock.wall / 1000.0 + longest + 1e-3) abort();
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "blocks_timing");
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    FuzzLogics_BareManager(&g_Manager);
    // Both clocks count milliseconds.
    g_Clock = {5000, 1767225600000};
    g_Portability_Platform.clock_gettime = FuzzLogics_Gettime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    Reader r{data, size};
    Run run;
    run.type = &Types()[r.byte() % Types().size()];
    // Both starting points come from the input alone, so a run does not depend on those before it.
    g_Clock.mono = 5000 + (uint64_t)r.byte() * 1000000;
    g_Clock.wall = 1767225600000 + (uint64_t)r.byte() * 3600000;

    json_t* constants = jansson_object();
    for (const char* name : run.type->constants)
        if (json_t* v = Value(r)) jansson_object_set_new(constants, name, v);
    // The "o" format takes over the reference to constants, so releasing doc at the end frees
    // both. The type number is cast because "i" reads an int from the variadic arguments.
    run.doc = jansson_pack("{s:i, s:s, s:s, s:[{s:i, s:i, s:s, s:o}]}", "version", 3, "id",
                           "0c0ffee0-0000-4000-8000-00000000a000", "name", "Fuzz", "block", "id", 1, "type",
                           (int)run.type->number, "uuid", BLOCK_UUID, "constant", constants);
    if (!run.doc) abort();

    const size_t inputs = run.type->inputs.size();
    run.bools.assign(inputs, 0);
    run.decs.assign(inputs, 0);
    run.wired.assign(inputs, true);
    for (size_t i = 0; i < inputs; i++) run.wired[i] = r.byte() % 4 != 0;
    std::string path = std::string(LOGICS_STORAGE_FOLDER) + "/" + BLOCK_UUID + ".json";
    // Without this, the first load could pick up values stored by the previous input.
    remove(path.c_str());
    run.Load();
    // A storage file an earlier run (or a damaged disk) left behind.
    if (r.byte() % 2) {
        // The same three names are offered to every block type, whether or not it uses them. The
        // block is already running here, so only the reload makes it start from these values.
        json_t* stored = jansson_object();
        for (const char* name : {"output", "nextTime", "currentOutput"})
            if (json_t* v = Value(r)) jansson_object_set_new(stored, name, v);
        if (Logic_SetBlockStorage(run.logic, BLOCK_UUID, stored) != 0) abort();
        jansson_decref(stored);
        run.Unload();
        run.Load();
    }

    int32_t tick = 0;
    uint64_t lastTickSecond = g_Clock.mono / 1000;
    for (int pass = 0; pass < 4000 && !r.done(); pass++) {
        uint8_t op = r.byte();
        switch (op % 8) {
        case 0: g_Clock.mono += 20, g_Clock.wall += 20; break;
        case 1: g_Clock.mono += 1000, g_Clock.wall += 1000; break;
        case 2: {
            uint64_t ms = (uint64_t)r.byte() * 1000 * 340; // up to a day
            g_Clock.mono += ms;
            g_Clock.wall += ms;
            break;
        }
        // The subtraction is capped at the current value because the clock is unsigned and would
        // wrap. The monotonic clock stays put.
        case 3: g_Clock.wall -= std::min<uint64_t>(g_Clock.wall, (uint64_t)r.byte() * 3600000); break;
        // A boolean is usually 0 or 1, but one selector value in four stores a raw byte, so 200
        // can turn up as well.
        case 4: {
            size_t i = r.byte() % inputs;
            if (run.type->inputs[i].dec)
                run.decs[i] = r.number();
            else
                run.bools[i] = r.byte() % 4 == 3 ? r.byte() : r.byte() % 2;
            break;
        }
        case 5: {
            int input = r.byte() % inputs; // arguments are read in no set order
            run.Wire(input, r.byte() % 2);
            break;
        }
        case 6:
            // Clocks, tick count, input values and the storage file all survive the restart.
            if (r.byte() % 8 == 0) {
                run.Unload();
                run.Load();
            }
            break;
        default: break; // a pass with nothing changed
        }
        // The top bit is independent of the operation in the low three: 0x87 changes nothing but
        // lets 20 ms pass, while 0x07 repeats the pass at the same instant.
        if (op & 0x80) g_Clock.mono += 20, g_Clock.wall += 20;
        uint64_t second = g_Clock.mono / 1000;
        // -1 marks a pass within the same monotonic second. Going from 5980 to 6000 ms yields the
        // next tick number, and a jump of many hours also yields just one.
        int32_t t = -1;
        if (second != lastTickSecond) {
            lastTickSecond = second;
            t = ++tick;
        }
        Logic_Work(run.logic, t, (double)g_Clock.mono / 1000.0);
        Check(run);
    }
    run.Unload();
    jansson_decref(run.doc);
    uint64_t now = g_Clock.mono;
    StateMachineWorker_Work(&now); // frees the deleted tasks
    return 0;
}

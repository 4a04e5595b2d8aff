// Value blocks: arithmetic and comparison, clocks, texts and memory.
//
// - BM_ValueWork/<type>: one pass of one block through the engine's path
//   (LogicBlock_Work: flush check, divider, the type's Work), its inputs
//   wired to values that change on every call, every call a tick (so the
//   types that run once per tick run), 1 µs of monotonic time apart.
// - BM_ValueBlock/<type> beside BM_ValueLua/<type> for Math (Type 3), If
//   (Type 1), Span and Dewpoint: 1000 calls a batch with the inputs changed
//   before each, through the engine and as the same formulas in Lua 5.4
//   functions; both are checked to agree before anything is timed.
//   time_per_call (seconds, SI prefix) is the figure to compare.
// - BM_TimeToString beside BM_PlainStrftime: the block formatting a time
//   that changes on every call in the local zone, against localtime_r and
//   strftime of the same format into a 1024-byte buffer.
// - BM_ValueMixPass: a 200-block application of these types mixed with
//   gates and selectors, one pass per iteration 20 ms apart (a tick every
//   50): evaluation time of all passes, of tick passes, and of the passes
//   that wrote a block storage file (atomic rewrite with fsync).
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/Logics.h"

#include "BenchLogicCommon.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>
namespace valueblocks {

// POSIX rule string: one hour ahead of UTC in winter, two in summer, changing on the last Sunday
// of March and of October. Spelling the rule out means the local times here do not depend on the
// machine's own zone setting.
constexpr char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// One second before the change to summer time in ZONE: T0 is 01:59:59 local and T0 + 1 is
// 03:00:00, so times counted up from here cross the jump at once.
constexpr double T0 = 1774745999; // 2026-03-29T00:59:59Z

// A scratch manager with its storage folder, for every benchmark here.
struct Folder {
    // Has to stay the first member: the two references below bind to parts of it, and members are
    // initialised in the order they are declared.
    ScratchManager scratch{"values"};
    Logics& manager = scratch.manager;
    std::string& dir = scratch.dir;
    // Sets the zone for the whole process. It has to run before the first local time conversion,
    // which is why even the plain strftime benchmark calls TheFolder.
    Folder() {
        setenv("TZ", ZONE, 1);
        tzset();
    }
};

// Built on the first call and then shared by all benchmarks in the process. Each benchmark that
// needs it calls it before its loop, so the set-up is not timed.
Folder& TheFolder() {
    static Folder folder;
    return folder;
}

// Returns null both for text that does not parse and for a document the engine rejects. On success
// the caller owns the logic and ends it with Logic_Dispose; the JSON tree is released here in
// either case.
Logic* LoadText(const std::string& text) {
    json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
    Logic* logic = nullptr;
    if (!doc || Logic_Initialize(&TheFolder().manager, nullptr, doc, nullptr, nullptr, &logic) != 0)
        logic = nullptr;
    jansson_decref(doc);
    return logic;
}

// ---- one block with fake inputs ----

struct Input {
    Kind kind;
    const char* name;
    // For example {DEC, "Input1", 20, 0.5} at k = 100 gives 100 % 97 = 3 and so 20 + 3 x 0.5 =
    // 21.5. The value returns to base every 97 calls.
    double base, step; // DEC: base + (k % 97) x step; BOOL: base; STRING: fixed text
};

// The constants are JSON object text pasted unchanged into the document. A row can have at most
// four inputs, because Single keeps four slots of each kind.
struct BlockCase {
    int type;
    const char* name;
    const char* constants;
    std::vector<Input> inputs;
};

// The ranges make blocks change branch within a cycle: Span runs from -10 to 62 across its limits
// 0 and 50, If turns true once k % 97 reaches 81, and SecondsToString passes 86400 at 54.
// Constants, bases and steps of 701, 702, 703 and 707 are repeated in LUA_FORMULAS; change both
// together or Agree fails.
const std::vector<BlockCase>& BlockCases() {
    static const std::vector<BlockCase> cases = {
        {701, "Math", R"({"Type": 3})", {{DEC, "Input1", 20, 0.5}, {DEC, "Input2", 3, 0.25}}},
        {702, "If", R"({"Type": 1})", {{DEC, "Input1", 20, 0.5}, {DEC, "Input2", 40, 0.25}}},
        {703, "Span", R"({"X1": 0, "X2": 50, "Y1": 0, "Y2": 100})", {{DEC, "Input", -10, 0.75}}},
        {704, "Min", "{}", {{DEC, "Input1", 20, 0.5}, {DEC, "Input2", 40, 0.25}}},
        {705, "Max", "{}", {{DEC, "Input1", 20, 0.5}, {DEC, "Input2", 40, 0.25}}},
        {707, "Dewpoint", "{}", {{DEC, "Temperature", -10, 0.5}, {DEC, "Humidity", 5, 0.9}}},
        {708, "Constant", R"({"Value": "12.5"})", {}},
        {711, "Average", "{}", {{DEC, "Input1", 20, 0.5}, {DEC, "Input2", 40, 0.25}, {DEC, "Percent", 0, 1}}},
        {713, "SineWave", "{}", {{DEC, "Frequency", 0.5, 0.01}}},
        {603, "SystemTime", "{}", {}},
        {604, "SystemMonotonic", "{}", {}},
        {611, "TimeCounter", "{}", {{BOOL, "Active", 1, 0}}},
        {612, "TimeSinceBoot", "{}", {}},
        {613, "TimeSinceStart", "{}", {}},
        {501, "SecondsToString", "{}", {{DEC, "Input", 86000, 7.5}}},
        {503, "Converter", "{}", {{DEC, "Decimal", 0, 0.37}}},
        {504, "TimeToString", R"({"Format": "%Y-%m-%d %H:%M:%S"})", {{DEC, "Time", T0, 1}}},
        {505, "Memory", "{}", {{DEC, "Value", 0, 0.5}}},
        {506, "StringConcat", R"({"Input2": " kWh"})", {{STRING, "Input1", 0, 0}}},
    };
    return cases;
}

const BlockCase* FindBlockCase(int type) {
    for (const BlockCase& s : BlockCases())
        if (s.type == type) return &s;
    return nullptr;
}

// Loads a one-block application and feeds it from its own arrays. The block keeps pointers into
// those arrays, so a Single must stay where it was built. A failed set-up leaves its reason in
// error, which callers check before they use block.
struct Single {
    Logic* logic = nullptr;
    LogicBlock* block = nullptr;
    const BlockCase* blockCase = nullptr;
    // Slot i in each of the three arrays belongs to inputs[i] of the case, and just the one
    // matching that input's kind is used. Math, for instance, reads decs[0] and decs[1].
    double decs[4] = {};
    uint8_t bools[4] = {};
    wString strings[4] = {};
    std::string error;

    explicit Single(int type, const char* constantsOverride = nullptr) {
        blockCase = FindBlockCase(type);
        if (!blockCase) {
            error = "no such type";
            return;
        }
        std::string text =
            "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-bbbbbbbbbbbb\", \"block\": [{\"id\": 1, "
            "\"type\": " +
            std::to_string(type) + ", \"uuid\": \"5e7a1c00-0000-4000-8000-000000000701\", \"constant\": " +
            (constantsOverride ? constantsOverride : blockCase->constants) + "}]}";
        logic = LoadText(text);
        block = logic ? Logic_GetBlock(logic, 1) : nullptr;
        if (!block) {
            error = "the block did not load";
            return;
        }
        // Only the inputs listed in the case are wired; others keep what loading gave them.
        for (size_t i = 0; i < blockCase->inputs.size(); i++) {
            const Input& in = blockCase->inputs[i];
            void** slot = nullptr;
            // slot receives the address of the block's own input pointer. Storing through it makes
            // the block read our variable, so Set can later change the value without another
            // lookup.
            if (!LogicBlock_GetInput(block, KindName(in.kind), in.name, &slot)) {
                error = std::string("no input ") + in.name;
                return;
            }
            if (in.kind == DEC) *slot = &decs[i];
            if (in.kind == BOOL) *slot = &bools[i];
            if (in.kind == STRING) {
                if (wString_Initialize(&strings[i], 16) != 0) abort();
                // Written once: Set leaves STRING inputs alone, so the block sees this same text
                // on every call.
                wString_Set(&strings[i], "1234.5");
                *slot = &strings[i];
            }
        }
        Set(0);
    }
    ~Single() {
        // The logic goes first, since its block may still point at the strings released after it.
        Logic_Dispose(logic);
        for (wString& s : strings)
            wString_Dispose(&s);
    }
    // Gives the inputs their values for call k. They depend on k alone, so the Lua driver can
    // produce the same sequence from the same call number.
    void Set(uint32_t k) {
        for (size_t i = 0; i < blockCase->inputs.size(); i++) {
            const Input& in = blockCase->inputs[i];
            if (in.kind == DEC) decs[i] = in.base + (double)(k % 97) * in.step;
            if (in.kind == BOOL) bools[i] = (uint8_t)in.base;
        }
    }
    // A missing output reads as NaN, which is unequal to any number the Lua side returns.
    double Dec(const char* name) {
        void* at = nullptr;
        return LogicBlock_GetOutput(block, "DEC", name, &at) ? *(double*)at : NAN;
    }
    // 0xEE is neither 0 nor 1, so a missing output cannot pass for a real result: RunBlock would
    // return 238 and Agree would report a difference.
    uint8_t Bool(const char* name) {
        void* at = nullptr;
        return LogicBlock_GetOutput(block, "BOOL", name, &at) ? *(uint8_t*)at : 0xEE;
    }
};

void BM_ValueWork(benchmark::State& state) {
    TheFolder();
    Single s((int)state.range(0));
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    state.SetLabel(s.blockCase->name);
    uint32_t k = 0;
    double now = 1000.0;
    for (auto _ : state) {
        s.Set(++k);
        // The mask and the + 1 keep the tick number between 1 and 2^30 however long the run is: k
        // = 0x3FFFFFFF gives 0x40000000, and the next call starts again at 1. It never becomes
        // zero or negative.
        LogicBlock_Work(s.block, (int32_t)(k & 0x3FFFFFFF) + 1, now += 1e-6);
    }
}
// Each argument is a type number that the benchmark reads back with state.range(0). It needs a row
// in BlockCases, otherwise the run is skipped with "no such type".
BENCHMARK(BM_ValueWork)
    ->Arg(701)
    ->Arg(702)
    ->Arg(703)
    ->Arg(704)
    ->Arg(705)
    ->Arg(707)
    ->Arg(708)
    ->Arg(711)
    ->Arg(713)
    ->Arg(603)
    ->Arg(604)
    ->Arg(611)
    ->Arg(612)
    ->Arg(613)
    ->Arg(501)
    ->Arg(503)
    ->Arg(504)
    ->Arg(505)
    ->Arg(506)
    ->Unit(benchmark::kNanosecond);

// ---- the four formulas in Lua ----

constexpr int BATCH = 1000;

// The same inputs as Single::Set (slot i + 1 of v), one function per type.
const char* LUA_FORMULAS = R"(
local v = {0, 0, 0, 0}
local out = {0, 0}
local typ = 3
local v1, v2 = 0, 0
local M = {}
M[701] = function()
  v1 = v[1]; v2 = v[2]
  local a, b, o = v1, v2, out[1]
  if typ == 0 then o = a + b
  elseif typ == 1 then o = a - b
  elseif typ == 2 then o = a * b
  elseif typ == 3 then if a == 0 or b == 0 then o = 0 else o = a / b end
  elseif typ == 4 then if a == 0 or b == 0 then o = 0 else o = math.fmod(a, b) end
  elseif typ == 5 then o = math.abs(a)
  elseif typ == 6 then o = math.floor(a)
  elseif typ == 7 then o = math.ceil(a)
  elseif typ == 8 then o = math.sin(a)
  elseif typ == 9 then o = math.cos(a) end
  out[1] = o
  out[2] = (o ~= o) and 1 or 0
end
local ityp = 1
local w1, w2 = 0, 0
M[702] = function()
  w1 = v[1]; w2 = v[2]
  local a, b = w1, w2
  if ityp == 0 then out[1] = (a == b) and 1 or 0
  elseif ityp == 1 then out[1] = (a > b) and 1 or 0
  elseif ityp == 2 then out[1] = (a < b) and 1 or 0
  elseif ityp == 3 then out[1] = (a >= b) and 1 or 0
  elseif ityp == 4 then out[1] = (a <= b) and 1 or 0 end
end
local x1, x2, y1, y2, c1, c2 = 0, 50, 0, 100, true, true
M[703] = function()
  local x = v[1]
  if x < x1 then out[1] = c1 and y1 or x
  elseif x > x2 then out[1] = c2 and y2 or x
  elseif x2 - x1 == 0 then out[1] = c1 and y1 or x
  else out[1] = y1 + (x - x1) * (y2 - y1) / (x2 - x1) end
end
local B, C = 17.625, 243.0399932861328125
M[707] = function()
  local t, rh = v[1], v[2]
  if rh <= 0 then out[1] = 0 return end
  local l = math.log(rh / 100.0)
  local m = B * t / (C + t)
  local g = l + m
  out[1] = C * g / (B - l - m)
end
local base = {}
base[701] = {20, 0.5, 3, 0.25}
base[702] = {20, 0.5, 40, 0.25}
base[703] = {-10, 0.75, 0, 0}
base[707] = {-10, 0.5, 5, 0.9}
-- n passes of type t from call k on: the inputs set, then the block.
return function(t, k, n)
  local f, p = M[t], base[t]
  local b1, s1, b2, s2 = p[1], p[2], p[3], p[4]
  for i = 1, n do
    local r = (k + i) % 97
    v[1] = b1 + r * s1
    v[2] = b2 + r * s2
    f()
  end
  return out[1], out[2]
end
)";

// Holds one Lua state with the formulas loaded. The chunk returns its driver function, which is
// kept in the registry and fetched for each Run. Check error before calling Run, because runRef is
// only valid after a clean load.
struct LuaPeer {
    lua_State* L = nullptr;
    int runRef = LUA_NOREF;
    std::string error;
    LuaPeer() {
        L = luaL_newstate();
        luaL_openlibs(L);
        // Loading only compiles the chunk; the pcall runs it and leaves the driver function as its
        // one result. If either step fails, the message is on top of the stack instead.
        if (luaL_loadstring(L, LUA_FORMULAS) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            error = std::string("Lua: ") + lua_tostring(L, -1);
            return;
        }
        // Takes the function off the stack and anchors it in the registry, so the garbage
        // collector keeps it between runs.
        runRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~LuaPeer() {
        if (L) lua_close(L);
    }
    // n passes from call k on; the first output after the last.
    double Run(int type, uint32_t k, int n) {
        // The call below is unprotected, so type must be one that M and base both know: 701, 702,
        // 703 or 707. An error raised inside it would end the process.
        lua_rawgeti(L, LUA_REGISTRYINDEX, runRef);
        lua_pushinteger(L, type);
        lua_pushinteger(L, k);
        lua_pushinteger(L, n);
        lua_call(L, 3, 2);
        // With two results on the stack, -2 is out[1] and -1 is out[2]. Both are popped afterwards
        // so that repeated runs do not grow the stack.
        double out = lua_tonumber(L, -2);
        lua_pop(L, 2);
        return out;
    }
};

LuaPeer& ThePeer() {
    static LuaPeer peer;
    return peer;
}

// The engine's n passes from call k on, as the Lua driver numbers them.
double RunBlock(Single& s, uint32_t k, int n, double& now) {
    // Counts from 1 to n like the Lua loop, so k = 0 and n = 1 evaluates call 1 in both. now is a
    // reference, so time keeps rising from one batch to the next.
    for (int i = 1; i <= n; i++) {
        s.Set(k + (uint32_t)i);
        // Every call passes -1 here, unlike BM_ValueWork, which hands over a new tick number each
        // time.
        LogicBlock_Work(s.block, -1, now += 1e-6);
    }
    // If has a BOOL output, the other three a DEC one. The 0 or 1 becomes a double, matching the 1
    // or 0 that the Lua function stores.
    return s.blockCase->type == 702 ? s.Bool("Output") : s.Dec("Output");
}

// Both engines over 500 single passes: the same output after each.
bool Agree(Single& s, std::string& error) {
    // Starts well below the 1000.0 that BM_ValueBlock uses next on the same block, so the block
    // never sees time go back. The 500 calls cover the 97-step input cycle five times.
    double now = 10.0;
    for (uint32_t k = 0; k < 500; k++) {
        double a = RunBlock(s, k, 1, now), b = ThePeer().Run(s.blockCase->type, k, 1);
        // The comparison is exact, without a tolerance, so the Lua formulas must do the same
        // double operations in the same order. NaN needs its own test because it is not equal to
        // itself. Span at call number 20, for example, has input 5 and must give exactly 10 on
        // both sides.
        if (!(a == b || (std::isnan(a) && std::isnan(b)))) {
            error = std::string(s.blockCase->name) + " differs at call " + std::to_string(k) + ": " +
                    std::to_string(a) + " against Lua's " + std::to_string(b);
            return false;
        }
    }
    return true;
}

// Call it after the timing loop, when the iteration count is final. The rate is calls per second
// and kInvert turns it into seconds per call: 10 iterations are 10000 calls, so 1 ms in total
// shows as 100 ns.
void PerCall(benchmark::State& state) {
    state.counters["time_per_call"] = benchmark::Counter(
        (double)state.iterations() * BATCH, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ValueBlock(benchmark::State& state) {
    TheFolder();
    Single s((int)state.range(0));
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    if (!ThePeer().error.empty()) return state.SkipWithError(ThePeer().error.c_str());
    std::string error;
    if (!Agree(s, error)) return state.SkipWithError(error.c_str());
    state.SetLabel(s.blockCase->name);
    uint32_t k = 0;
    double now = 1000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunBlock(s, k, BATCH, now));
        // Carries the call number on, so batches do not repeat the same inputs: 1000 % 97 is 30,
        // and each batch starts 30 steps further into the cycle.
        k += BATCH;
    }
    PerCall(state);
}
BENCHMARK(BM_ValueBlock)->Arg(701)->Arg(702)->Arg(703)->Arg(707)->Unit(benchmark::kMicrosecond);

// Runs without an engine block, so it needs neither the folder nor a Single. The case table only
// supplies the label, and the call numbers advance as in BM_ValueBlock.
void BM_ValueLua(benchmark::State& state) {
    LuaPeer& peer = ThePeer();
    if (!peer.error.empty()) return state.SkipWithError(peer.error.c_str());
    state.SetLabel(FindBlockCase((int)state.range(0))->name);
    uint32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer.Run((int)state.range(0), k, BATCH));
        k += BATCH;
    }
    PerCall(state);
}
BENCHMARK(BM_ValueLua)->Arg(701)->Arg(702)->Arg(703)->Arg(707)->Unit(benchmark::kMicrosecond);

// ---- TimeToString beside plain strftime ----

constexpr char FORMAT[] = "%Y-%m-%d %H:%M:%S";

void BM_TimeToString(benchmark::State& state) {
    TheFolder();
    Single s(504);
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    // Check against the plain path once.
    s.decs[0] = T0 + 3600;
    // One call on a time after the change to summer time: T0 + 3600 must come out as 2026-03-29
    // 03:59:59. Using the winter offset would give 02:59:59 and fail the comparison below.
    LogicBlock_Work(s.block, 1, 1.0);
    void* at = nullptr;
    LogicBlock_GetOutput(s.block, "STRING", "String", &at);
    time_t t = (time_t)(T0 + 3600);
    struct tm parts;
    char expected[64];
    localtime_r(&t, &parts);
    strftime(expected, sizeof expected, FORMAT, &parts);
    if (!at || strcmp(((wString*)at)->buffer, expected) != 0)
        return state.SkipWithError("TimeToString differs from strftime");
    uint32_t k = 0;
    double now = 1000.0;
    for (auto _ : state) {
        // Writes the slot directly instead of calling Set, whose values repeat after 97 calls.
        // This way each call formats a new second, and BM_PlainStrftime steps through the same
        // times.
        s.decs[0] = T0 + (double)(++k);
        LogicBlock_Work(s.block, (int32_t)(k & 0x3FFFFFFF) + 1, now += 1e-6);
    }
}
BENCHMARK(BM_TimeToString)->Unit(benchmark::kNanosecond);

void BM_PlainStrftime(benchmark::State& state) {
    TheFolder();
    uint32_t k = 0;
    char buffer[1024];
    for (auto _ : state) {
        time_t t = (time_t)(T0 + (double)(++k));
        struct tm parts;
        localtime_r(&t, &parts);
        size_t n = strftime(buffer, sizeof buffer, FORMAT, &parts);
        // Marks the length and the text as used, so the compiler cannot drop the formatting as
        // dead work.
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_PlainStrftime)->Unit(benchmark::kNanosecond);

// ---- 200 blocks of these types with gates and selectors ----

struct MixType {
    int type;
    std::vector<std::pair<Kind, const char*>> inputs, outputs;
};

const std::vector<MixType>& MixTypes() {
    static const std::vector<MixType> types = {
        {701, {{DEC, "Input1"}, {DEC, "Input2"}}, {{DEC, "Output"}, {BOOL, "Error"}}},
        {702, {{DEC, "Input1"}, {DEC, "Input2"}}, {{BOOL, "Output"}}},
        {703, {{DEC, "Input"}, {DEC, "X1"}, {DEC, "X2"}, {DEC, "Y1"}, {DEC, "Y2"}}, {{DEC, "Output"}}},
        {704, {{DEC, "Input1"}, {DEC, "Input2"}}, {{DEC, "Output"}, {BOOL, "Selected"}}},
        {705, {{DEC, "Input1"}, {DEC, "Input2"}}, {{DEC, "Output"}, {BOOL, "Selected"}}},
        {707, {{DEC, "Temperature"}, {DEC, "Humidity"}}, {{DEC, "Output"}}},
        {708, {}, {{BOOL, "Boolean"}, {DEC, "Decimal"}, {STRING, "String"}}},
        {711, {{DEC, "Input1"}, {DEC, "Input2"}, {DEC, "Percent"}}, {{DEC, "Output"}}},
        {713,
         {{BOOL, "Enable"},
          {BOOL, "Sync"},
          {BOOL, "Pause"},
          {DEC, "Frequency"},
          {DEC, "Amplitude"},
          {DEC, "Offset"}},
         {{DEC, "Output"}, {DEC, "Phase"}}},
        {603, {}, {{DEC, "Time"}}},
        {604, {}, {{DEC, "Monotonic"}}},
        {611, {{BOOL, "Active"}, {BOOL, "Reset"}}, {{DEC, "Time"}}},
        {612, {}, {{DEC, "Time"}}},
        {613, {}, {{DEC, "Time"}}},
        {501, {{DEC, "Input"}}, {{STRING, "Output"}}},
        {503,
         {{BOOL, "Boolean"}, {DEC, "Decimal"}, {STRING, "String"}},
         {{BOOL, "Boolean"}, {DEC, "Decimal"}, {STRING, "String"}}},
        {504, {{DEC, "Time"}, {STRING, "Format"}, {BOOL, "UTC"}}, {{STRING, "String"}}},
        {505, {{DEC, "Value"}, {BOOL, "Store"}}, {{DEC, "Value"}}},
        {506, {{STRING, "Input1"}, {STRING, "Input2"}}, {{STRING, "Output"}}},
        {201, {{BOOL, "Input1"}, {BOOL, "Input2"}}, {{BOOL, "Output"}}},
        {204, {{BOOL, "Input"}}, {{BOOL, "Output"}}},
        {302, {{BOOL, "Select"}, {DEC, "Input1"}, {DEC, "Input2"}}, {{DEC, "Output"}}},
        {303, {{BOOL, "Select"}, {STRING, "Input1"}, {STRING, "Input2"}}, {{STRING, "Output"}}},
    };
    return types;
}

// Uses the id to spread the variants: a Math block with id 37 gets Type 7, an If block with the
// same id gets Type 2, and a Constant gets "37.5".
std::string MixConstants(int type, int id) {
    switch (type) {
    case 701:
        return "{\"Type\": " + std::to_string(id % 10) + ", \"Input2\": 3}";
    case 702:
        return "{\"Type\": " + std::to_string(id % 5) + ", \"Input2\": 0.5}";
    case 703:
        return R"({"X1": -1, "X2": 1, "Y1": 0, "Y2": 100})";
    case 708:
        return "{\"Value\": \"" + std::to_string(id) + ".5\"}";
    case 713:
        return R"({"Frequency": 0.05, "Offset": 0})";
    case 504:
        return R"({"Format": "%H:%M:%S"})";
    case 506:
        return R"({"Input1": "id ", "Input2": " s"})";
    case 303:
        return R"({"Input1": "low", "Input2": "high"})";
    default:
        return "{}";
    }
}

// Writes the application as JSON text. The seed is fixed and every choice comes from next(), so
// each run measures the same document. Adding, removing or reordering a call of next() changes all
// later choices, and the figures no longer compare with earlier ones.
std::string MixDocument() {
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, the lowest simply
        // alternating, so they are dropped before the callers take a remainder.
        return seed >> 8;
    };
    const auto& types = MixTypes();
    // All types are drawn before any text is written, because an input may connect to a block with
    // a higher id, whose outputs must already be known.
    std::vector<const MixType*> nodes;
    for (int id = 1; id <= BLOCKS; id++)
        nodes.push_back(&types[next() % types.size()]);
    std::string text =
        "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-cccccccccccc\", \"name\": \"Values\", "
        "\"block\": [\n";
    for (int id = 1; id <= BLOCKS; id++) {
        const MixType& t = *nodes[id - 1];
        char uuid[40];
        snprintf(uuid, sizeof uuid, "5e7a1c00-0000-4000-8001-%012d", id);
        text += "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(t.type) +
                ", \"uuid\": \"" + uuid + "\", \"constant\": " + MixConstants(t.type, id) + ", \"input\": [";
        bool first = true;
        for (auto& [kind, name] : t.inputs) {
            if (next() % 100 < 10) continue; // unconnected
            // About 6 in 100 of the connected inputs look for their source among higher ids, the
            // rest among lower ones.
            bool later = next() % 100 < 6;
            for (int tries = 0; tries < 40; tries++) {
                // For id 50 this picks 51 to 80 when later is set, otherwise 20 to 49. Numbers
                // outside the application use up a try. Block 1 has no lower neighbour, so its
                // inputs stay unconnected unless later is set.
                int from = later ? id + 1 + (int)(next() % 30) : id - 1 - (int)(next() % 30);
                if (from < 1 || from > BLOCKS) continue;
                const MixType& src = *nodes[from - 1];
                std::vector<const char*> fits;
                for (auto& [k, out] : src.outputs)
                    if (k == kind) fits.push_back(out);
                // The drawn block has no output of this kind, so another is tried. After 40 tries
                // without a match the input is left out of the document.
                if (fits.empty()) continue;
                text += std::string(first ? "" : ", ") + "{\"type\": \"" + KindName(kind) +
                        "\", \"name\": \"" + name + "\", \"output\": \"" + fits[next() % fits.size()] +
                        "\", \"block\": " + std::to_string(from) + "}";
                first = false;
                break;
            }
        }
        text += "]}";
        text += id < BLOCKS ? ",\n" : "\n";
    }
    return text + "]}";
}

// Changes whenever a pass wrote (or tried to write) a block storage file.
double FlushMark(Logic* logic) {
    double sum = 0;
    for (LinkedList_Node* node = logic->blocks.head; node; node = node->next)
        sum += ((LogicBlock*)node->item)->nextFlush;
    return sum;
}

void BM_ValueMixPass(benchmark::State& state) {
    TheFolder();
    Logic* logic = LoadText(MixDocument());
    // Blocks missing from the loaded application would make the pass cheaper and the figures
    // wrong, so the count has to match exactly.
    if (!logic || logic->blocks.count != BLOCKS)
        return state.SkipWithError("the mixed application did not load");
    // Simulated time in milliseconds, moved on by 20 before each pass whatever the real duration
    // was. Ticks therefore fall on the same passes on a fast or a slow machine.
    uint64_t ms = 3000000;
    Stats all, ticks, writes;
    uint64_t overWithoutWrite = 0;
    for (auto _ : state) {
        int32_t tick = logic->tickCounter;
        double mark = FlushMark(logic);
        // The clock starts after the first mark and stops before the second, so eval_us covers the
        // pass alone. The benchmark's own time per iteration also includes both walks over the
        // block list.
        double t0 = NowUs();
        Logic_TaskWork(logic->task, ms += 20);
        double us = NowUs() - t0;
        all.Add(us);
        // A pass that both ticks and writes is counted in both sets, and all contains every pass,
        // so the three overlap.
        if (logic->tickCounter != tick) ticks.Add(us);
        if (FlushMark(logic) != mark)
            writes.Add(us);
        else if (us > 1000)
            overWithoutWrite++;
    }
    all.Report(state, "eval_us");
    all.ReportOver(state);
    ticks.Report(state, "tick_us");
    writes.Report(state, "write_us");
    state.counters["write_passes"] = (double)writes.n;
    state.counters["over_1ms_without_write"] = (double)overWithoutWrite;
    Logic_Dispose(logic);
}
BENCHMARK(BM_ValueMixPass)->Unit(benchmark::kMicrosecond);

} // namespace valueblocks

// Timing, counting and alarm blocks.
//
// The Timer, Pulser, PWM, MinOnMinOff, IncreaseDecrease, MultiStage,
// PulseCounter, InstantaneousCounter, AnalogAlarm, BinaryAlarm and MoldRisk
// blocks beside the same blocks written as Lua 5.4 closures (one per block,
// values in one flat array), both driven by the same stimuli (square waves
// and ramps computed from the pass number) on a simulated 20 ms pass grid,
// MinOnMinOff on an injected wall clock. Both engines are checked to give the
// same outputs on every pass of 1500 before anything is timed.
//
// - BM_TimingTypeWork/<type>: 1000 blocks of one type, their Work called in
//   list order (the framework's flush left out); counters give the cost per
//   block in each engine and Lua's time over this system's.
// - BM_TimingAppPass / BM_TimingLuaAppPass: a 1000-block application mixing
//   the eleven types, inputs wired to the stimuli and to earlier blocks'
//   outputs, one pass per iteration through Logic_TaskWork (storage writes
//   included: MinOnMinOff's deadline at once, the counters' totals once a
//   minute, each an atomic rewrite with fsync); evaluation time per pass
//   (min, median, p99, max µs) and the passes over 1 % of the 20 ms pass
//   budget (200 µs). BM_TimingAppWork: the same blocks' Work alone.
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
namespace {
namespace timing {

// Used both as the size of each engine and as the divisor for the cost per block, so the counters
// stay correct when it changes. With eleven types dealt out in turn, 1000 blocks give 91 of each
// of the first ten types and 90 of the last.
constexpr int APP_BLOCKS = 1000;
// Raising either count takes more than this line: Stimuli fills exactly four entries of each
// array, LUA_STIMULI writes value slots 1 to 4 and 5 to 8, and block outputs begin right after
// them at slot 9.
constexpr int BOOL_STIMULI = 4, DEC_STIMULI = 4;

// A named connection point of a block type. The name is the key passed to LogicBlock_GetInput and
// LogicBlock_GetOutput and written into the JSON, so a misspelt one shows up as a load error or a
// mismatch in Compare.
struct Port {
    Kind kind;
    const char* name;
    // MakeGraph wires such an input when a draw from 0 to 99 falls below 15 and otherwise leaves
    // it open, so the block runs on its constant or its built-in default.
    bool optional = false; // mostly left unconnected
};

// The order of both lists is a contract with the Lua blocks: input n arrives there as i[n+1] and
// output k is stored at o+k. Moving an entry here without changing the matching T[type] function
// makes Lua read or write the wrong value.
struct TypeInfo {
    int type;
    std::vector<Port> inputs;
    std::vector<Port> outputs;
};

const std::vector<TypeInfo>& Types() {
    // A function-local static keeps the table at one address for the life of the program, which
    // matters because every Node holds a pointer into it. The order also decides the mix: block 1
    // is a 601, block 11 a 1304 and block 12 a 601 again.
    static const std::vector<TypeInfo> types = {
        {601, {{BOOL, "Enabled"}, {BOOL, "Reset", true}, {BOOL, "Toggle", true}, {DEC, "Time", true}},
         {{BOOL, "Active"}, {DEC, "Time"}}},
        {602, {{BOOL, "Enabled"}, {BOOL, "Reset", true}, {DEC, "OnPeriod", true}, {DEC, "OffPeriod", true}},
         {{BOOL, "State"}, {DEC, "TimeToOn"}, {DEC, "TimeToOff"}}},
        {606, {{DEC, "Duty"}, {DEC, "Interval", true}}, {{BOOL, "Output"}, {DEC, "TimeToNext"}}},
        {614, {{BOOL, "Input"}, {DEC, "MinOn", true}, {DEC, "MinOff", true}},
         {{BOOL, "Output"}, {BOOL, "Blocked"}, {DEC, "Time"}}},
        {607, {{DEC, "Input"}, {BOOL, "Disable", true}},
         {{DEC, "Position"}, {BOOL, "Increase"}, {BOOL, "Decrease"}, {DEC, "Startup"}}},
        {610,
         {{BOOL, "Enabled"}, {BOOL, "Pause", true}, {BOOL, "NextStage", true}, {BOOL, "Inhibit", true},
          {DEC, "ForceStage", true}, {DEC, "Stage1Time", true}, {DEC, "Stage2Time", true}, {DEC, "Stage3Time", true},
          {DEC, "Stage4Time", true}, {DEC, "Stage5Time", true}, {DEC, "Stage6Time", true}, {DEC, "Stage7Time", true},
          {DEC, "Stage8Time", true}},
         {{BOOL, "Active"}, {DEC, "CurrentStage"}, {DEC, "TimeToNext"}, {BOOL, "Stage1"}, {BOOL, "Stage2"},
          {BOOL, "Stage3"}, {BOOL, "Stage4"}, {BOOL, "Stage5"}, {BOOL, "Stage6"}, {BOOL, "Stage7"}, {BOOL, "Stage8"}}},
        {706, {{BOOL, "Input"}, {BOOL, "Reset", true}}, {{DEC, "Output"}}},
        {712, {{BOOL, "Enable"}, {DEC, "Value"}, {DEC, "Factor", true}, {BOOL, "Reset", true}}, {{DEC, "Output"}}},
        {1303,
         {{DEC, "Input"}, {DEC, "Reference", true}, {DEC, "ReferenceShift", true}, {DEC, "Differential", true},
          {DEC, "DelayTime", true}, {BOOL, "Disable", true}},
         {{BOOL, "Status"}, {DEC, "TimeToAlarm"}}},
        {305, {{BOOL, "Input"}, {BOOL, "Reset", true}, {DEC, "LatchTime", true}, {DEC, "LatchCount", true}},
         {{BOOL, "Status"}, {BOOL, "Latch"}, {DEC, "LatchTimer"}, {DEC, "LatchCounter"}}},
        {1304,
         {{DEC, "Temperature"}, {DEC, "Humidity"}, {DEC, "Speed", true}, {DEC, "TrigThreshold", true},
          {DEC, "TrigHysteresis", true}, {DEC, "TempThreshold", true}, {DEC, "HumidThreshold", true},
          {BOOL, "Reset", true}},
         {{BOOL, "Alarm"}, {DEC, "Risk"}, {DEC, "Cumulative"}}},
    };
    return types;
}

// Gives null for a number that is not in the table. MakeGraph uses the result unchecked, so a type
// given to an engine must have an entry in Types.
const TypeInfo* FindType(int type) {
    for (const TypeInfo& t : Types())
        if (t.type == type) return &t;
    return nullptr;
}

// A source: a BOOL stimulus (0..3), a DEC stimulus (0..3), an earlier block's
// output, or nothing.
struct Source {
    // The default NONE doubles as the marker for "not chosen yet" in MakeGraph's search loop, and
    // as "leave it open" for the code that writes the JSON and the Lua input table.
    enum { NONE, STIMULUS, BLOCK } from = NONE;
    // Stimuli count from 0 and block ids from 1, hence the subtraction of one wherever a block id
    // is used to look into the node vector.
    int index = 0;  // stimulus number, or the source block's id
    int output = 0; // index into the source type's outputs
};

// One block of the generated application, the single description from which both the JSON document
// and the Lua closures are built. Ids run from 1 without gaps and node id sits at position id - 1;
// Document, LuaSlot and the Lua driver loop rely on that.
struct Node {
    int id;
    const TypeInfo* type;
    // Runs parallel to type->inputs, with an entry for open inputs too, so the same index gives an
    // input's port and its source.
    std::vector<Source> sources;
    std::vector<std::pair<std::string, double>> constants; // name, value (Type as a whole number)
    int slot = 0; // first Lua value slot of its outputs
};

// The same text for JSON and Lua: shortest round trip, always with a point.
std::string Number(double x) {
    char text[40];
    // Seventeen significant digits are enough for a double to read back as the identical value,
    // which the exact comparison of outputs depends on. 0.1 becomes 0.10000000000000001.
    snprintf(text, sizeof text, "%.17g", x);
    std::string s = text;
    // A whole number such as 3 prints without a point and would be parsed from JSON as an integer,
    // so it becomes 3.0. Text with an exponent, such as 1e+20, already reads as a real and stays
    // as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Parameters for one block, varied by id where a type has several modes, so that one engine covers
// them side by side. Both engines get the same list, and an unknown type gets an empty one.
std::vector<std::pair<std::string, double>> Constants(int type, int id) {
    switch (type) {
    // Steps through types 1 to 7 and times from 0.5 to 2.5 s. Block 12 gets Type 1 + 12 % 7 = 6
    // and Time 0.5 + 2 * 0.5 = 1.5. In the mixed application the 601 ids are 11 apart, which
    // shares no factor with 7 or 5, so every mode and time still turns up.
    case 601: return {{"Type", 1 + id % 7}, {"Time", 0.5 + (id % 5) * 0.5}};
    case 602: return {{"OnPeriod", 0.3}, {"OffPeriod", 0.7}};
    case 606: return {{"Interval", 2}, {"MinWidth", 0.1}, {"StartMode", id % 2}};
    case 614: return {{"MinOn", 5}, {"MinOff", 3}};
    case 607: return {{"Time", 2}, {"Max", 100}, {"Min", 0}, {"Edges", 0.2}, {"DeadZone", 0.2}};
    case 610: {
        std::vector<std::pair<std::string, double>> c = {{"Delay", 0.2}};
        // A time of 0 makes the sequence skip that stage, so one or two of the eight are set to 0
        // to exercise the skipping. For id 6 it is stage 4, as 6 + 4 = 10; for id 2 it is stages 3
        // and 8.
        for (int i = 1; i <= 8; i++) c.push_back({"Stage" + std::to_string(i) + "Time", (id + i) % 5 == 0 ? 0 : 0.5});
        return c;
    }
    // Each rising edge adds 0.5 and reaching 10 sets the total back to 0, so the twentieth edge
    // wraps. A block on the fastest square wave sees 75 edges in the 1500 compared passes, enough
    // for three wraps when nothing else resets it.
    case 706: return {{"Factor", 0.5}, {"AutoResetAt", 10}};
    case 712: return {{"Timeframe", 3600}, {"Factor", 1}};
    case 1303:
        // Odd and even ids alarm in opposite directions. With these values type 0 trips once its
        // input has stayed at 50 or more for 0.3 s and clears at 45 or less, while type 1 trips at
        // 50 or less and clears at 55 or more.
        return {{"Type", id % 2}, {"Reference", 50}, {"ReferenceShift", 0}, {"Differential", 5}, {"DelayTime", 0.3}};
    case 305: return {{"LatchTime", 2}, {"LatchCount", 3}};
    case 1304:
        // With the threshold at -1 an accumulated total of 0 is already above it, so the Lua block
        // raises its alarm on the second pass, the first one just recording the start time.
        return {{"Speed", 1}, {"TrigThreshold", -1}, {"TrigHysteresis", 0}, {"TempThreshold", 20},
                {"HumidThreshold", 60}};
    }
    return {};
}

// `only` 0: the eleven types mixed; else that type alone.
std::vector<Node> MakeGraph(int count, int only) {
    // Seeded anew on each call, before the first draw, so that the wiring depends on the arguments
    // and not on graphs built earlier.
    g_seed = 34;
    std::vector<Node> nodes;
    int slot = 1 + BOOL_STIMULI + DEC_STIMULI; // slots 1.. are the stimuli
    for (int id = 1; id <= count; id++) {
        Node n;
        n.id = id;
        // In the mix the types are dealt out in turn, so any 30 neighbouring blocks contain each
        // type at least twice and the search below has plenty of outputs to pick from.
        n.type = only ? FindType(only) : &Types()[(size_t)(id - 1) % Types().size()];
        n.constants = Constants(n.type->type, id);
        // Each block owns as many consecutive slots as it has outputs. In the mix block 1, a 601
        // with two outputs, takes slots 9 and 10, and block 2 starts at 11.
        n.slot = slot;
        slot += (int)n.type->outputs.size();
        for (const Port& in : n.type->inputs) {
            Source s;
            // A single draw settles both questions, whether an optional input is wired and where a
            // wired input comes from. An optional input that passes the first test has r below 15
            // and so also below 60, which means it takes a stimulus; block outputs feed required
            // inputs alone.
            uint32_t r = Next() % 100;
            if (in.optional && r >= 15) {
                // unconnected
            } else if (only || r < 60 || id < 20) {
                // Single-type engines wire everything to stimuli, and so do the first 19 blocks of
                // the mix, which have few predecessors to choose from.
                s.from = Source::STIMULUS;
                s.index = (int)(Next() % (in.kind == BOOL ? BOOL_STIMULI : DEC_STIMULI));
            } else {
                // The search is bounded because a drawn block may have no output of the wanted
                // kind: a 706 or 712 offers just a DEC, which is no use to a BOOL input. After 40
                // misses the fallback below takes over.
                for (int tries = 0; tries < 40 && s.from == Source::NONE; tries++) {
                    // Reaches back 1 to 30 blocks. For block 20 a draw of 25 gives 20 - 1 - 25 =
                    // -6, which is no block and is drawn again.
                    int from = id - 1 - (int)(Next() % 30);
                    if (from < 1) continue;
                    const Node& src = nodes[(size_t)from - 1];
                    // Output indexes of the right kind. BOOL values are single bytes and DEC
                    // values doubles, so joining different kinds would have the reader interpret
                    // the wrong storage.
                    std::vector<int> fits;
                    for (size_t o = 0; o < src.type->outputs.size(); o++)
                        if (src.type->outputs[o].kind == in.kind) fits.push_back((int)o);
                    if (fits.empty()) continue;
                    s.from = Source::BLOCK;
                    s.index = from;
                    s.output = fits[Next() % fits.size()];
                }
                // Stimulus 0 exists for both kinds, so a required input cannot end up open.
                if (s.from == Source::NONE) {
                    s.from = Source::STIMULUS;
                    s.index = 0;
                }
            }
            // Pushed for open inputs as well, to keep the sources in step with the type's input
            // list.
            n.sources.push_back(s);
        }
        nodes.push_back(n);
    }
    return nodes;
}

const char* BlockUuid(int id) {
    // One buffer shared by all calls, so a result holds until the next call. Document copies it
    // into its string at once.
    static char uuid[40];
    // The id fills the last group, padded to twelve digits, which gives each block of a document
    // its own well-formed identifier: block 7 ends in 000000000007.
    snprintf(uuid, sizeof uuid, "34a7c000-0000-4000-8000-%012d", id);
    return uuid;
}

// Writes the graph as the JSON application that Load parses. Connections between blocks are part
// of the text; those to stimuli are not, because a stimulus has no block id to name.
std::string Document(const std::vector<Node>& nodes) {
    std::string text = "{\"version\": 3, \"id\": \"34a7c000-0000-4000-8000-aaaaaaaaaaaa\", \"name\": \"Timing\", "
                       "\"block\": [\n";
    for (const Node& n : nodes) {
        text += "{\"id\": " + std::to_string(n.id) + ", \"type\": " + std::to_string(n.type->type) + ", \"uuid\": \"" +
                BlockUuid(n.id) + "\", \"constant\": {";
        for (size_t i = 0; i < n.constants.size(); i++) {
            const auto& [name, value] = n.constants[i];
            int64_t whole = 0;
            LogicBlock_ToInteger(value, &whole);
            // Constants travel as doubles but the document needs three JSON forms: Type as an
            // integer, StartMode as true or false, and the rest as reals.
            std::string v = name == "Type" ? std::to_string(whole) : name == "StartMode" ? (whole ? "true" : "false")
                                                                                          : Number(value);
            text += (i ? ", \"" : "\"") + name + "\": " + v;
        }
        text += "}, \"input\": [";
        // A flag of its own decides about the comma, since the loop index also counts inputs that
        // are skipped; testing i would put a comma before the first entry written.
        bool first = true;
        for (size_t i = 0; i < n.sources.size(); i++) {
            const Source& s = n.sources[i];
            if (s.from != Source::BLOCK) continue; // stimuli are wired by hand
            const Port& in = n.type->inputs[i];
            text += std::string(first ? "" : ", ") + "{\"type\": \"" + KindName(in.kind) + "\", \"name\": \"" +
                    in.name + "\", \"output\": \"" + nodes[(size_t)s.index - 1].type->outputs[s.output].name +
                    "\", \"block\": " + std::to_string(s.index) + "}";
            first = false;
        }
        text += "]}";
        // The last node is recognised by its address, as JSON allows no comma after the final
        // element of an array.
        text += &n != &nodes.back() ? ",\n" : "\n";
    }
    return text + "]}";
}

// The Lua blocks: T[type](constants, input slots, first output slot, id)
// returns the block's pass function (now, tick, wall).
const char* LUA_BLOCKS = R"LUA(
local v, store = ...
local T = {}
local HUGE = math.huge
local function finite(x) return x == x and x ~= HUGE and x ~= -HUGE end

T[601] = function(c, i, o)
  local typ, period = c.Type, c.Time
  local running, resetHold, retrig, toggleEdge, start = false, false, false, false, 0.0
  v[o] = 0 v[o+1] = 0.0
  if typ < 1 or typ > 7 then return function() end end
  local En, Re, To, Ti = i[1], i[2], i[3], i[4]
  local function on(s) return s ~= nil and v[s] == 1 end
  local function startOrIdle(signal, now)
    if signal then start = now v[o] = 1 running = true else v[o] = 0 end
    v[o+1] = period
  end
  local function stop(rem) v[o] = 0 v[o+1] = rem start = 0.0 running = false end
  local function countdown(now) v[o+1] = period - (now - start) end
  local routine
  if typ == 1 then
    routine = function(signal, now)
      if not running then
        if resetHold and (signal or on(Re)) then return end
        startOrIdle(signal, now) resetHold = false return
      end
      if on(Re) then stop(period) resetHold = true return end
      if now > start + period then
        v[o] = 0 v[o+1] = 0.0 start = 0.0
        if not signal then running = false end
        return
      end
      if signal and not retrig then start = now v[o] = 1 resetHold = false retrig = true end
      if not signal then retrig = false end
      countdown(now)
    end
  elseif typ == 2 or typ == 3 then
    routine = function(signal, now)
      if not running then startOrIdle(signal, now) v[o] = 0 return end
      if on(Re) then return stop(period) end
      if typ == 2 and not signal then return stop(0.0) end
      if now > start + period then v[o] = 1 v[o+1] = 0.0 else countdown(now) end
    end
  elseif typ == 4 then
    routine = function(signal, now)
      if on(Re) then return stop(period) end
      if not running or signal then return startOrIdle(signal, now) end
      if now >= start + period then v[o] = 0 v[o+1] = 0.0 else countdown(now) end
    end
  elseif typ == 5 then
    routine = function(signal, now)
      if not running then return startOrIdle(signal, now) end
      if now >= start + period then
        v[o+1] = 0.0
        if not signal then stop(0.0) end
      else countdown(now) end
    end
  elseif typ == 6 then
    routine = function(signal, now)
      if not running then startOrIdle(signal, now) start = 0.0 return end
      if start > 0 then
        if now < start + period then v[o] = 0 countdown(now) return end
        start = 0.0 v[o+1] = period v[o] = signal and 1 or 0
        if not signal then running = false end
        return
      end
      if signal then v[o] = 1 else start = now v[o] = 0 end
      v[o+1] = period
    end
  else
    routine = function(signal, now)
      if not running then
        if signal then return startOrIdle(signal, now) end
        v[o] = 0 return
      end
      if not signal then return stop(0.0) end
      if now >= start + period then v[o] = 0 v[o+1] = 0.0 else countdown(now) end
    end
  end
  return function(now)
    local signal = En == nil or v[En] == 1
    if Ti ~= nil then local x = v[Ti] if x == x then period = x end end
    if To ~= nil then
      if v[To] ~= 1 then toggleEdge = false
      elseif not toggleEdge then
        toggleEdge = true
        if v[o] == 1 then
          v[o] = 0 v[o+1] = 0.0 running = false resetHold = false retrig = false start = 0.0
          return
        end
        signal = true
      end
    end
    routine(signal, now)
  end
end

T[602] = function(c, i, o)
  local function P(x) if x >= 0.001 then return x end return 0.001 end
  local onP, offP = P(c.OnPeriod), P(c.OffPeriod)
  local started, nextSwitch, resetEdge = false, 0.0, false
  v[o] = 0 v[o+1] = 0.0 v[o+2] = 0.0
  local En, Re, On, Off = i[1], i[2], i[3], i[4]
  return function(now)
    if En ~= nil and v[En] ~= 1 then
      v[o] = 0 v[o+1] = 0.0 v[o+2] = 0.0 started = false nextSwitch = 0.0 resetEdge = false
      return
    end
    if Re ~= nil then
      if v[Re] ~= 1 then resetEdge = false
      elseif not resetEdge then v[o] = 0 started = false nextSwitch = 0.0 resetEdge = true end
    end
    if Off ~= nil then offP = P(v[Off]) end
    if On ~= nil then onP = P(v[On]) end
    local state = v[o] == 1
    local running = state and onP or offP
    local following = state and offP or onP
    local us = state and o + 2 or o + 1
    local ub = state and o + 1 or o + 2
    if not started or now >= nextSwitch then
      v[us] = 0.0 v[ub] = following
      if nextSwitch == 0 then nextSwitch = now + following else nextSwitch = nextSwitch + following end
      v[o] = state and 0 or 1 started = true
      return
    end
    v[ub] = 0.0
    local t = nextSwitch - now
    if t > running then t = running nextSwitch = now + running end
    v[us] = t
  end
end

T[606] = function(c, i, o)
  local I0, minW, startMode = c.Interval, c.MinWidth, c.StartMode ~= 0
  local phaseStart = -1.0
  v[o] = 0 v[o+1] = 0.0
  local D, In = i[1], i[2]
  if D == nil then return function() end end
  return function(now)
    local d = v[D]
    local I = I0
    if In ~= nil then I = v[In] end
    if d <= 0 or d >= 100 then v[o] = d > 0 and 1 or 0 v[o+1] = 0.0 return end
    local onT = d / 100 * I
    local offT = I - onT
    if minW > onT then onT = minW offT = I - minW elseif minW > offT then offT = minW onT = I - minW end
    if phaseStart < 0 then
      phaseStart = now
      if not startMode then v[o] = 1 v[o+1] = 0.0 return end
    end
    local phase = v[o] == 1 and onT or offT
    local t = phaseStart + phase - now
    if now >= phaseStart + phase then phaseStart = now v[o] = v[o] == 1 and 0 or 1 end
    if not (t > 0) then t = 0.0 end
    v[o+1] = t
  end
end

T[614] = function(c, i, o, id)
  local mOn, mOff = c.MinOn, c.MinOff
  local first, nextTime = false, 0.0
  v[o] = 0 v[o+1] = 0 v[o+2] = 0.0
  local In, MOn, MOff = i[1], i[2], i[3]
  local function M(x) if finite(x) and x > 0 then return x end return 0.0 end
  local function st() store[id] = v[o] store[-id] = nextTime end
  return function(now, tick, wall)
    if In == nil then v[o] = 0 v[o+2] = 0.0 return end
    local on = M(MOn ~= nil and v[MOn] or mOn)
    local off = M(MOff ~= nil and v[MOff] or mOff)
    local longest = math.max(on, off)
    if nextTime ~= 0 and not (nextTime <= wall + longest) then nextTime = wall + longest st() end
    if not first then first = true
    elseif nextTime ~= 0 then
      if wall >= nextTime then nextTime = 0.0 st() end
    else
      local x = v[In] == 1 and 1 or 0
      if x ~= v[o] then
        if x == 1 then nextTime = wall + on else nextTime = wall + off end
        v[o] = x st()
      end
    end
    if nextTime > wall then v[o+1] = 1 v[o+2] = nextTime - wall else v[o+1] = 0 v[o+2] = 0.0 end
  end
end

T[607] = function(c, i, o)
  local time, max, min, edges, dz = c.Time, c.Max, c.Min, c.Edges, c.DeadZone
  if not (time > 0) then time = 120.0 end
  if dz < 0 then dz = 0.2 end
  local lastTime, moving, suEnd = 0.0, false, 0.0
  v[o] = 0.0 v[o+1] = 0 v[o+2] = 0 v[o+3] = 0.0
  local In, Dis = i[1], i[2]
  return function(now)
    v[o+1] = 0 v[o+2] = 0
    if Dis ~= nil and v[Dis] == 1 then lastTime = now return end
    if suEnd == 0 then suEnd = now + time v[o+3] = time return end
    if suEnd > 0 then
      if now < suEnd then v[o] = 0.0 v[o+2] = 1 v[o+3] = suEnd - now return end
      suEnd = -1.0 v[o+3] = 0.0 lastTime = 0.0
    end
    if In == nil then return end
    local x = v[In]
    if x ~= x then lastTime = now return end
    if lastTime ~= 0 then
      local target = x
      if target < min then target = min end
      if target > max then target = max end
      local pos = v[o]
      if moving or math.abs(pos - target) > dz then
        moving = true
        local step = (max - min) / time * (now - lastTime)
        if target > pos then
          v[o+1] = 1 pos = pos + step
          if target <= pos then moving = false pos = target end
        else
          v[o+2] = 1 pos = pos - step
          if target >= pos then moving = false pos = target end
        end
        v[o] = pos
      end
      if target < min + edges then v[o+2] = 1 elseif target > max - edges then v[o+1] = 1 end
    end
    lastTime = now
  end
end

T[610] = function(c, i, o)
  local delay = c.Delay
  local times = {}
  for k = 1, 8 do times[k] = c["Stage" .. k .. "Time"] end
  local index, stageEnd, delayEnd, pauseRem, nsEdge, pausing = 0, 0.0, 0.0, 0.0, false, false
  for k = 0, 10 do v[o+k] = 0 end
  v[o+1] = 0.0 v[o+2] = 0.0
  local En, Pa, NS, Inh, FS = i[1], i[2], i[3], i[4], i[5]
  local function alloff() for k = 3, 10 do v[o+k] = 0 end end
  local function cand(from, first) if first or from < 0 or from >= 7 then return 0 end return from + 1 end
  local function startNext(now)
    local first = stageEnd == 0
    delayEnd = 0.0
    local cd = cand(index, first)
    local chosen = -1
    for _ = 1, 8 do
      if times[cd+1] ~= 0 then chosen = cd break end
      cd = cand(cd, first)
    end
    index = chosen
    local t = 0.0
    if chosen >= 0 then t = times[chosen+1] end
    if not (t > 0) then t = 1.0 end
    stageEnd = now + t
    if pausing then pauseRem = t end
  end
  return function(now)
    if En ~= nil and v[En] ~= 1 then
      v[o] = 0 v[o+1] = 0.0 v[o+2] = 0.0 alloff() stageEnd = 0.0 index = 0
      return
    end
    local inhibit = Inh ~= nil and v[Inh] == 1
    local pause = inhibit or (Pa ~= nil and v[Pa] == 1)
    if pause then
      if not pausing then pausing = true pauseRem = stageEnd - now else stageEnd = now + pauseRem end
    else pausing = false pauseRem = 0.0 end
    for k = 1, 8 do local s = i[5+k] if s ~= nil then times[k] = v[s] end end
    if FS ~= nil then
      local x = v[FS]
      if x >= 1 and x <= 8 then
        for k = 1, 8 do v[o+2+k] = (k == x) and 1 or 0 end
        v[o+1] = x v[o+2] = 0.0
        return
      end
    end
    if NS ~= nil then
      if v[NS] ~= 1 then nsEdge = false
      elseif not nsEdge then nsEdge = true if stageEnd ~= 0 then stageEnd = now end end
    end
    if now >= stageEnd then
      if stageEnd > 0 and delay > 0 and delayEnd == 0 then delayEnd = now + delay v[o+1] = 0.0 alloff()
      elseif stageEnd == 0 or delay == 0 or now >= delayEnd then startNext(now) end
    end
    if index < 0 then v[o+1] = 0.0 v[o+2] = 0.0 else v[o+1] = index + 1 v[o+2] = delay + (stageEnd - now) end
    if inhibit then v[o] = 0 v[o+1] = 0.0 alloff() return end
    if delayEnd == 0 then for k = 0, 7 do v[o+3+k] = (k == index) and 1 or 0 end end
    v[o] = 1
  end
end

T[706] = function(c, i, o, id)
  local factor, ar = c.Factor, c.AutoResetAt
  local last = nil
  v[o] = 0.0
  local In, Re = i[1], i[2]
  if In == nil then return function() end end
  return function()
    if last == nil then last = v[In] end
    if Re ~= nil and v[Re] == 1 then
      if v[o] ~= 0 then v[o] = 0.0 store[id] = 0.0 end
      return
    end
    local x = v[In]
    if x == last then return end
    last = x
    if x ~= 1 then return end
    local total = v[o] + factor
    if not finite(total) then return end
    if ar > 0 and total >= ar then total = 0.0 end
    v[o] = total store[id] = total
  end
end

T[712] = function(c, i, o, id)
  local tf, factor = c.Timeframe, c.Factor
  local last = 0.0
  v[o] = 0.0
  local En, Va, Fa, Re = i[1], i[2], i[3], i[4]
  if Va == nil then return function() end end
  return function(now, tick)
    if last <= 0 then last = now return end
    if Fa ~= nil then factor = v[Fa] end
    if En == nil or v[En] == 1 then
      local total = v[o] + factor * (v[Va] * (now - last) / tf)
      if finite(total) then v[o] = total end
    end
    last = now
    if Re ~= nil and v[Re] == 1 then v[o] = 0.0 end
    if tick >= 0 then store[id] = v[o] end
  end
end

T[1303] = function(c, i, o)
  local typ, ref, shift, diff, dly = c.Type, c.Reference, c.ReferenceShift, c.Differential, c.DelayTime
  local ds = 0.0
  v[o] = 0 v[o+1] = 0.0
  local In, R, S, D, DT, Dis = i[1], i[2], i[3], i[4], i[5], i[6]
  if In == nil then return function() end end
  return function(now)
    if Dis ~= nil and v[Dis] == 1 then v[o] = 0 v[o+1] = 0.0 ds = 0.0 return end
    if R ~= nil then ref = v[R] end
    if S ~= nil then shift = v[S] end
    if D ~= nil then diff = v[D] end
    if DT ~= nil then dly = v[DT] end
    local x = v[In]
    local limit = ref + shift
    if v[o] == 1 then
      if (typ == 0 and limit - diff >= x) or (typ == 1 and x >= limit + diff) then v[o] = 0 v[o+1] = 0.0 ds = 0.0 end
      return
    end
    local cond = (typ == 0 and x >= limit) or (typ == 1 and x <= limit)
    if not cond then v[o+1] = 0.0 ds = 0.0
    elseif ds > 0 then
      if now >= ds + dly then v[o] = 1 v[o+1] = 0.0 else v[o+1] = ds + dly - now end
    else ds = now v[o+1] = dly end
  end
end

T[305] = function(c, i, o)
  local lt, lc = c.LatchTime, c.LatchCount
  local prev, ws = 0, 0.0
  v[o] = 0 v[o+1] = 0 v[o+2] = 0.0 v[o+3] = 0.0
  local In, Re, LT, LC = i[1], i[2], i[3], i[4]
  return function(now)
    if Re ~= nil and v[Re] == 1 then v[o] = 0 v[o+1] = 0 v[o+2] = 0.0 v[o+3] = 0.0 ws = 0.0 return end
    if In == nil then return end
    local x = v[In] == 1 and 1 or 0
    local t = lt
    if LT ~= nil then t = v[LT] end
    local n = lc
    if LC ~= nil then n = v[LC] end
    if v[o+1] == 1 then v[o] = 1 v[o+2] = t v[o+3] = n + 1 return end
    if t > 0 and (ws == 0 or now >= ws + t) then ws = now v[o+3] = 0.0
    else
      if x ~= prev then
        if x == 1 then
          v[o+3] = v[o+3] + 1
          if v[o+3] >= n then v[o+1] = 1 end
        end
        prev = x
      end
      v[o] = (v[o+1] == 1) and 1 or x
    end
    if t > 0 then v[o+2] = math.floor(ws + t - now) else v[o+2] = 0.0 end
  end
end

T[1304] = function(c, i, o)
  local speed, tt, th, tmp, hum = c.Speed, c.TrigThreshold, c.TrigHysteresis, c.TempThreshold, c.HumidThreshold
  local total, prevT = 0.0, 0.0
  v[o] = 0 v[o+1] = 0.0 v[o+2] = 0.0
  local Te, Hu, Sp, TT, TH, TmpT, HumT, Re = i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8]
  return function(now)
    if Te == nil or Hu == nil or (Re ~= nil and v[Re] == 1) then
      v[o] = 0 v[o+1] = 0.0 v[o+2] = 0.0 prevT = 0.0
      return
    end
    if prevT == 0 then prevT = now return end
    if Sp ~= nil then speed = v[Sp] end
    if TT ~= nil then tt = v[TT] end
    if TH ~= nil then th = v[TH] end
    if TmpT ~= nil then tmp = v[TmpT] end
    if HumT ~= nil then hum = v[HumT] end
    local dt = (now - prevT) / 1000
    local risk = 0.0
    v[o+1] = risk
    local t = total + speed * (risk * dt)
    if finite(t) then total = t end
    if total > tt then
      if v[o] == 0 then v[o] = 1 end
    elseif total < tt - th and v[o] == 1 then v[o] = 0 end
    prevT = now v[o+2] = total
  end
end

return T
)LUA";

// The stimuli of pass p, the same formulas on both sides.
void Stimuli(int64_t p, uint8_t* b, double* d) {
    // A square wave that flips every 10 passes, or 200 ms; the next two flip every 1 s and every
    // 3.4 s. The short one provides many edges, the long ones let timers of a second or more run
    // out.
    b[0] = (uint8_t)((p / 10) % 2);
    b[1] = (uint8_t)((p / 50) % 2);
    b[2] = (uint8_t)((p / 170) % 2);
    // High for 7 passes out of 35, a 140 ms pulse every 700 ms, starting high on pass 0. Unlike
    // the other three it is not symmetrical, so on and off times get different treatment.
    b[3] = (p / 7) % 5 == 0 ? 1 : 0;
    // Ramps from 0 to 99.8 in 500 passes, then drops back to 0. These expressions must keep the
    // same order of operations as LUA_STIMULI, because outputs are compared bit for bit in effect
    // and a differently rounded input would count as a mismatch.
    d[0] = (double)(p % 500) * 0.2;
    // Sweeps from 35 to 64.5 every 60 passes, crossing the analog alarm's reference of 50 as well
    // as both of its clearing limits, 45 and 55.
    d[1] = 50.0 + (double)((p % 60) - 30) * 0.5;
    // Climbs to 144, beyond the 0 to 100 range of the duty and position inputs, so their upper
    // limits are exercised too.
    d[2] = (double)(p % 97) * 1.5;
    d[3] = 1000.0;
}

// Fills the first eight slots of the value array: BOOL stimuli in 1 to 4, DEC stimuli in 5 to 8,
// the layout LuaSlot computes. The pass number has to arrive as an integer for // and % to work in
// whole numbers as they do in Stimuli.
const char* LUA_STIMULI = R"LUA(
local v = ...
return function(p)
  v[1] = (p // 10) % 2 v[2] = (p // 50) % 2 v[3] = (p // 170) % 2
  if (p // 7) % 5 == 0 then v[4] = 1 else v[4] = 0 end
  v[5] = (p % 500) * 0.2 v[6] = 50.0 + ((p % 60) - 30) * 0.5 v[7] = (p % 97) * 1.5 v[8] = 1000.0
end
)LUA";

// One wall clock for all engines: Advance on any of them moves it, and a new engine starts from
// wherever it stands. Both sides of an engine read it within the same pass, so they still agree.
uint64_t g_Wall = 1767225600000; // ms
int WallClock(clockid_t id, timespec* ts) {
    // Just the real-time clock is replaced. Requests for other clocks, such as a monotonic one, go
    // to the system and return real time.
    if (id != CLOCK_REALTIME) return clock_gettime(id, ts);
    ts->tv_sec = (time_t)(g_Wall / 1000);
    // The milliseconds left over after whole seconds, scaled to nanoseconds: a remainder of 20
    // becomes 20000000.
    ts->tv_nsec = (long)(g_Wall % 1000) * 1000000L;
    return 0;
}

// One application held twice, as a loaded Logic and as Lua closures, with the simulated time that
// both run on. The constructor builds and compares them; the benchmarks then continue from the
// state that comparison leaves behind.
struct Engine {
    std::vector<Node> nodes;
    std::string text, error;
    // Declared ahead of the two references because members are initialised in order of
    // declaration, and both bind to parts of this object.
    ScratchManager scratch{"timing"};
    Logics& manager = scratch.manager;
    std::string& dir = scratch.dir;
    Logic* logic = nullptr;
    // Input pointers of the loaded blocks lead straight into these two arrays, so an Engine has to
    // stay at its address once loaded. The benchmarks hold it in a static or behind a unique_ptr.
    uint8_t boolStim[BOOL_STIMULI] = {};
    double decStim[DEC_STIMULI] = {};
    lua_State* L = nullptr;
    int passRef = LUA_NOREF, stimRef = LUA_NOREF, valuesRef = LUA_NOREF;
    int64_t pass = 0;
    // Starts well above zero, giving a first time of 10000.0 s. Several blocks use a time of 0 to
    // mean "not started", which a clock beginning at 0 would be confused with.
    uint64_t ms = 10000000;
    int32_t luaTick = 0;
    double luaNextTick = 0;
    bool ok = false;

    Engine(int count, int only) {
        // Installed before the application is loaded, so that blocks find the simulated wall clock
        // from their first reading on. The hook is process-wide rather than per engine.
        g_Portability_Platform.clock_gettime = WallClock;
        nodes = MakeGraph(count, only);
        text = Document(nodes);
        // Stops at the first failure with ok still false and the reason in error, which the
        // benchmarks report instead of timing anything.
        if (!Load() || !LoadLua()) return;
        // The mixed application is compared through its task step, a single-type engine through
        // the blocks' Work, which matches the way each is timed later.
        ok = Compare(only == 0);
    }
    // The logic is disposed of in the body, before the members are destroyed, so the manager
    // inside scratch still exists at that moment. The clock hook is cleared for the whole process,
    // which fits engines that live until the program ends.
    ~Engine() {
        Logic_Dispose(logic);
        if (L) lua_close(L);
        g_Portability_Platform.clock_gettime = nullptr;
    }

    // Loads the generated document and then points the stimulus inputs at this engine's arrays,
    // the one kind of connection the JSON leaves out.
    bool Load() {
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        int rc = Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &logic);
        // Released before the result is examined, so success and failure both give up the parsed
        // tree.
        jansson_decref(doc);
        // The block count is checked as well as the return code, so an application that loads with
        // fewer blocks than generated is reported here rather than as a puzzling mismatch later.
        // The code is tested first, so logic is not read after a failure.
        if (rc != 0 || (size_t)logic->blocks.count != nodes.size()) {
            error = "Logic_Initialize: " + std::to_string(rc);
            return false;
        }
        for (const Node& n : nodes)
            for (size_t i = 0; i < n.sources.size(); i++) {
                if (n.sources[i].from != Source::STIMULUS) continue;
                const Port& in = n.type->inputs[i];
                // Receives the address of the block's input pointer. Storing the address of a
                // stimulus there makes the block see new values as soon as Stimuli writes them,
                // with no copying per pass.
                void** slot = nullptr;
                if (!LogicBlock_GetInput(Logic_GetBlock(logic, (uint32_t)n.id), KindName(in.kind), in.name, &slot)) {
                    error = std::string("no input ") + in.name;
                    return false;
                }
                *slot = in.kind == BOOL ? (void*)&boolStim[n.sources[i].index] : (void*)&decStim[n.sources[i].index];
            }
        return true;
    }

    // BOOL stimulus 2 is slot 3 and DEC stimulus 2 is slot 7, past the four BOOL ones. Must not be
    // called for a source of NONE, whose index of 0 would look up node -1; LoadLua skips those.
    int LuaSlot(const Source& s, Kind kind) const {
        if (s.from == Source::STIMULUS) return 1 + s.index + (kind == DEC ? BOOL_STIMULI : 0);
        return nodes[(size_t)s.index - 1].slot + s.output;
    }

    // Sets up the Lua side in three steps: run the block library to get the table of constructors,
    // call one per node to get its pass function, then wrap them all in one driver. The order
    // matters, since each step uses what the previous one left on the stack.
    bool LoadLua() {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_newtable(L);
        // luaL_ref takes the table off the stack and anchors it in the registry, so it survives
        // garbage collection and can be fetched again by number.
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        int storeRef = luaL_ref(L, LUA_REGISTRYINDEX);
        if (luaL_loadstring(L, LUA_BLOCKS) != LUA_OK) return LuaError();
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, storeRef);
        // The chunk receives the value and store tables as arguments and keeps them as upvalues,
        // so all block closures share one array without a global lookup.
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) return LuaError();
        int types = lua_gettop(L);
        // F: the pass functions in block order.
        lua_createtable(L, (int)nodes.size(), 0);
        int fns = lua_gettop(L);
        for (const Node& n : nodes) {
            // Pushes the constructor for this type. The constants, the input slots, the first
            // output slot and the id follow in exactly this order before the call with four
            // arguments.
            lua_rawgeti(L, types, n.type->type);
            lua_newtable(L); // constants
            for (const auto& [name, value] : n.constants) {
                int64_t whole = 0;
                LogicBlock_ToInteger(value, &whole);
                if (name == "Type" || name == "StartMode")
                    lua_pushinteger(L, (lua_Integer)whole);
                else
                    lua_pushnumber(L, value);
                lua_setfield(L, -2, name.c_str());
            }
            lua_newtable(L); // input slots
            for (size_t i = 0; i < n.sources.size(); i++) {
                // An open input leaves its entry nil, and nil is what the Lua blocks test to
                // decide between the wired value and the constant.
                if (n.sources[i].from == Source::NONE) continue;
                lua_pushinteger(L, LuaSlot(n.sources[i], n.type->inputs[i].kind));
                // Lua lists start at 1, so input 0 of the type becomes i[1].
                lua_rawseti(L, -2, (lua_Integer)i + 1);
            }
            lua_pushinteger(L, n.slot);
            lua_pushinteger(L, n.id);
            if (lua_pcall(L, 4, 1, 0) != LUA_OK) return LuaError();
            // Filed under the block id. The driver loops from 1 to N over this table, so a gap in
            // the ids would make it call nil.
            lua_rawseti(L, fns, n.id);
        }
        // The loop over the blocks runs inside Lua, so C crosses into Lua once for the driver per
        // pass and not once per block, which would add call overhead to Lua's figures.
        std::string driver = "local F, N = ...\nreturn function(now, tick, wall) for i = 1, N do F[i](now, tick, wall) "
                             "end end\n";
        if (luaL_loadstring(L, driver.c_str()) != LUA_OK) return LuaError();
        lua_pushvalue(L, fns);
        lua_pushinteger(L, (lua_Integer)nodes.size());
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) return LuaError();
        passRef = luaL_ref(L, LUA_REGISTRYINDEX);
        if (luaL_loadstring(L, LUA_STIMULI) != LUA_OK) return LuaError();
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) return LuaError();
        stimRef = luaL_ref(L, LUA_REGISTRYINDEX);
        // Drops the constructor and function tables from the stack. The pass functions stay alive
        // through the driver closure, which the registry still refers to.
        lua_settop(L, 0);
        return true;
    }
    // Returns false in all cases, so that a failing step in LoadLua can record the message from
    // the top of the stack and leave in one statement.
    bool LuaError() {
        error = std::string("Lua: ") + lua_tostring(L, -1);
        return false;
    }

    // One pass of this system: the stimuli, then the application's task step.
    void PassC() {
        // Written in place into the arrays the blocks point to, so this must come before the task
        // step or the blocks would work on the previous pass's inputs.
        Stimuli(pass, boolStim, decStim);
        Logic_TaskWork(logic->task, ms);
    }
    // The Work of every block in list order, without the framework around it.
    void WorkC(int32_t tick) {
        // Part of the timed work here just as in PassLua, so neither engine gets its inputs for
        // free.
        Stimuli(pass, boolStim, decStim);
        // Work takes seconds while the task step takes milliseconds; both derive from ms, so the
        // two routes see the same moment.
        double now = (double)ms / 1000.0;
        for (LinkedList_Node* n = logic->blocks.head; n; n = n->next) {
            LogicBlock* b = (LogicBlock*)n->item;
            b->Work(b->instance, tick, now);
        }
    }
    // One pass of the Lua blocks at the engine's current time. Like PassC and WorkC it leaves the
    // clocks alone, so both sides can run the same pass before Advance.
    void PassLua() {
        double now = (double)ms / 1000.0;
        int32_t tick = -1;
        // Gives a tick number once a second and -1 in between. As luaNextTick starts at 0 the
        // first pass gets tick 1; at 20 ms per pass the next one follows 50 passes later.
        if (now >= luaNextTick) {
            luaNextTick = now + 1.0;
            tick = ++luaTick;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, stimRef);
        // Pushed as an integer, not a number, to keep the whole-number arithmetic in LUA_STIMULI.
        lua_pushinteger(L, pass);
        lua_call(L, 1, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, passRef);
        lua_pushnumber(L, now);
        lua_pushinteger(L, tick);
        lua_pushnumber(L, (double)g_Wall / 1000.0);
        lua_call(L, 3, 0);
    }
    // Moves the pass number and both clocks by one 20 ms step. Call it once after a pass has been
    // run; calling it between PassC and PassLua of the same pass would give the two engines
    // different inputs and times.
    void Advance() {
        pass++;
        ms += 20;
        g_Wall += 20;
    }

    // Both engines over 1500 passes, every output compared after each; this
    // system through its task step (`framework`) or the blocks' Work alone.
    bool Compare(bool framework) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        int values = lua_gettop(L);
        // 1500 passes are 30 simulated seconds, three full cycles of the slowest ramp and long
        // enough for the 5 s minimum on time to elapse.
        for (int p = 0; p < 1500; p++) {
            // Work gets -1 here on each pass while PassLua still ticks once a second. That cannot
            // cause a difference from the Lua side, where the tick decides when the 712 block
            // writes to the store and has no effect on an output.
            if (framework)
                PassC();
            else
                WorkC(-1);
            PassLua();
            for (const Node& n : nodes) {
                LogicBlock* block = Logic_GetBlock(logic, (uint32_t)n.id);
                for (size_t k = 0; k < n.type->outputs.size(); k++) {
                    const Port& out = n.type->outputs[k];
                    void* at = nullptr;
                    LogicBlock_GetOutput(block, KindName(out.kind), out.name, &at);
                    lua_rawgeti(L, values, n.slot + (int)k);
                    // Values must be equal exactly, without tolerance, so the Lua formulas have to
                    // round just as the blocks do. A missing output counts as different, and so
                    // does a NaN, which is not equal even to itself.
                    bool same = at && (out.kind == DEC ? lua_tonumber(L, -1) == *(double*)at
                                                       : lua_tointeger(L, -1) == *(uint8_t*)at);
                    double lua = lua_tonumber(L, -1);
                    lua_pop(L, 1);
                    if (!same) {
                        char why[200];
                        snprintf(why, sizeof why, "pass %d: block %d (type %d) %s: this system %.17g, Lua %.17g", p,
                                 n.id, n.type->type, out.name,
                                 at ? (out.kind == DEC ? *(double*)at : *(uint8_t*)at) : -1.0, lua);
                        // The first difference ends the comparison, because later blocks may read
                        // the wrong value and would just repeat the same problem. The message
                        // names pass, block and output, with -1 standing in for an output that was
                        // not found.
                        error = why;
                        lua_pop(L, 1);
                        return false;
                    }
                }
            }
            // Reached once every output of the pass has matched, so on success the engine is left
            // ready to run pass 1500.
            Advance();
        }
        lua_pop(L, 1);
        return true;
    }
};

// Samples of one figure with its order statistics.
struct Samples {
    std::vector<double> x;
    // Sorts the samples in place, which the quantiles and both counts below depend on; the order
    // in which the passes ran is lost.
    void Report(benchmark::State& state, const char* prefix) {
        // Without samples there is no front or back to read, so no counters are set.
        if (x.empty()) return;
        std::sort(x.begin(), x.end());
        // Picks an actual sample and does not interpolate. With 101 samples the median is at 100 *
        // 0.5 = 50, the 51st smallest. The clamp keeps the index inside the vector.
        auto at = [&](double q) {
            size_t i = 0;
            LogicBlock_ToInteger((double)(x.size() - 1) * q, &i);
            return x[std::min(x.size() - 1, i)];
        };
        state.counters[std::string(prefix) + "_min"] = x.front();
        state.counters[std::string(prefix) + "_p50"] = at(0.5);
        state.counters[std::string(prefix) + "_p99"] = at(0.99);
        state.counters[std::string(prefix) + "_max"] = x.back();
        // upper_bound finds the first sample strictly greater than the limit, so a pass of exactly
        // 200.0 µs is not counted as over. The figure is a count of passes, to be read against the
        // passes counter.
        state.counters["over_200us"] = (double)(x.end() - std::upper_bound(x.begin(), x.end(), 200.0));
        state.counters["over_1ms"] = (double)(x.end() - std::upper_bound(x.begin(), x.end(), 1000.0));
        state.counters["passes"] = (double)x.size();
    }
};

// Builds an engine on first request and keeps it, since the benchmark library may call a benchmark
// function several times while it settles the iteration count, and each construction costs a load
// and 1500 compared passes. An engine that failed is kept too and reports the same error again.
Engine& TypeEngine(int type) {
    static std::map<int, std::unique_ptr<Engine>> engines;
    auto& e = engines[type];
    if (!e) e = std::make_unique<Engine>(APP_BLOCKS, type);
    return *e;
}

void BM_TimingTypeWork(benchmark::State& state) {
    Engine& e = TypeEngine((int)state.range(0));
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    uint64_t iterations = 0;
    double c = 0;
    for (auto _ : state) {
        double t0 = NowUs();
        // Every fiftieth pass carries a tick, as one second is 50 passes: pass 1500 gets tick 30,
        // pass 1501 gets -1.
        e.WorkC((int32_t)(e.pass % 50 == 0 ? e.pass / 50 : -1));
        c += NowUs() - t0;
        // Outside the measured span, so moving the clocks is not charged to the blocks.
        e.Advance();
        iterations++;
    }
    // The Lua blocks over as many passes, after this system's.
    double lua = 0;
    // Continues at the pass where the loop above stopped, so Lua runs later passes than this
    // system did. The stimuli repeat, which keeps the work alike, but the outputs of the two
    // engines no longer correspond and are not compared here.
    for (uint64_t i = 0; i < iterations; i++) {
        double t0 = NowUs();
        e.PassLua();
        lua += NowUs() - t0;
        e.Advance();
    }
    // Microseconds to nanoseconds, then per pass and per block: 20 µs for a pass of 1000 blocks
    // comes to 20 ns per block.
    state.counters["ns_per_block"] = c * 1000.0 / (double)iterations / APP_BLOCKS;
    state.counters["lua_ns_per_block"] = lua * 1000.0 / (double)iterations / APP_BLOCKS;
    // Both sums cover the same number of passes, so their ratio needs no scaling. Above 1 means
    // that Lua took longer.
    state.counters["lua_over_this"] = lua / c;
}
// Each argument must be a type listed in Types, as the engine is built from that table entry.
BENCHMARK(BM_TimingTypeWork)
    ->Arg(601)->Arg(602)->Arg(606)->Arg(614)->Arg(607)->Arg(610)->Arg(706)->Arg(712)->Arg(1303)->Arg(305)->Arg(1304)
    ->Unit(benchmark::kMicrosecond);

// Shared by the three application benchmarks, so it is loaded and compared once. Pass number,
// clocks and block states carry over from one benchmark to the next.
Engine& App() {
    static Engine engine(APP_BLOCKS, 0);
    return engine;
}

// Passes of the whole application, each one step timed apart.
template <typename Step> void AppPasses(benchmark::State& state, Step step) {
    Engine& e = App();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    // Starts empty on each call, so passes from an earlier trial run of the library do not enter
    // the figures of the final one.
    Samples eval;
    for (auto _ : state) {
        double t0 = NowUs();
        step(e);
        // The elapsed time is computed before push_back runs, so a reallocation of the vector does
        // not enter the sample. It does count in the library's own time per iteration, which is
        // why the eval_us counters are the figures to read.
        eval.x.push_back(NowUs() - t0);
        e.Advance();
    }
    eval.Report(state, "eval_us");
}

void BM_TimingAppPass(benchmark::State& state) {
    AppPasses(state, [](Engine& e) { e.PassC(); });
}
BENCHMARK(BM_TimingAppPass)->Unit(benchmark::kMicrosecond);

// The same application's blocks, their Work alone (no storage writes).
void BM_TimingAppWork(benchmark::State& state) {
    // Supplies the once-a-second tick itself, because the task step is bypassed here.
    AppPasses(state, [](Engine& e) { e.WorkC((int32_t)(e.pass % 50 == 0 ? e.pass / 50 : -1)); });
}
BENCHMARK(BM_TimingAppWork)->Unit(benchmark::kMicrosecond);

void BM_TimingLuaAppPass(benchmark::State& state) {
    // PassLua works out its own tick from the engine's time, so unlike the Work variant no tick is
    // passed in.
    AppPasses(state, [](Engine& e) { e.PassLua(); });
}
BENCHMARK(BM_TimingLuaAppPass)->Unit(benchmark::kMicrosecond);

} // namespace timing
} // namespace

// Logic applications: a 200-block application of the built block types
// (gates, selectors and switches, wired to earlier and later blocks and to
// one stimulus that flips on every pass) run through Logic_TaskWork, beside
// the same graph as a generated Lua 5.4 chunk (a function per block, called
// in list order, values in one flat array) in the same run; both are checked
// to compute the same outputs before anything is timed.
//
// - BM_LogicPass / BM_LuaPass: one pass per iteration, 20 ms of monotonic time
//   apart; counters give the evaluation time of a pass (min, avg, max µs) as a
//   cyclic runtime reports its scans.
// - BM_LogicScan: passes paced every 20 ms of real time for 3.1 s, as the
//   scheduler's throttle keeps them; evaluation time and the lateness of each
//   tick after its due time (ms).
// - BM_LogicLoad beside BM_JsonParse: loading and wiring the document against
//   jansson's parse of its text.
//
// The Lua peer needs liblua5.4-dev (scripts/setup bench).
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

// ---- the graph ----

struct TypeInfo {
    // The order of inputs and outputs matters: LuaChunk addresses inputs by their index, and an
    // output's index is its offset from the node's first Lua slot.
    int type;
    const char* name;
    std::vector<std::pair<Kind, const char*>> inputs;
    std::vector<std::pair<Kind, const char*>> outputs;
};

const std::vector<TypeInfo>& Types() {
    // Static because each Node keeps a pointer to its entry for as long as the graph lives.
    static const std::vector<TypeInfo> types = {
        {201, "AND", {{BOOL, "Input1"}, {BOOL, "Input2"}}, {{BOOL, "Output"}}},
        {202, "OR", {{BOOL, "Input1"}, {BOOL, "Input2"}}, {{BOOL, "Output"}}},
        {203, "XOR", {{BOOL, "Input1"}, {BOOL, "Input2"}}, {{BOOL, "Output"}}},
        {204, "NOT", {{BOOL, "Input"}}, {{BOOL, "Output"}}},
        {301, "ToggleSwitch", {{BOOL, "Input"}}, {{BOOL, "Output"}}},
        {302, "DecimalSelector", {{BOOL, "Select"}, {DEC, "Input1"}, {DEC, "Input2"}}, {{DEC, "Output"}}},
        {303, "StringSelector", {{BOOL, "Select"}, {STRING, "Input1"}, {STRING, "Input2"}}, {{STRING, "Output"}}},
        {304, "Inverter", {{BOOL, "Input"}}, {{BOOL, "Output"}}},
        {308, "OnOff", {{BOOL, "On"}, {BOOL, "Off"}, {BOOL, "Trigger"}}, {{BOOL, "Output"}}},
        {309, "16Bitstate", {}, {{STRING, "Output"}}}, // inputs Bit1..Bit16, filled below
        {311,
         "Hand0Auto",
         {{BOOL, "HandInput"},
          {BOOL, "OffInput"},
          {BOOL, "AutoInput"},
          {BOOL, "HandOverride"},
          {BOOL, "OffOverride"},
          {BOOL, "AutoOverride"},
          {DEC, "OverrideValue"}},
         {{BOOL, "Hand"}, {BOOL, "Off"}, {BOOL, "Auto"}, {BOOL, "Overriden"}, {DEC, "Value"}}},
    };
    return types;
}

struct Source {
    int block = -1;   // -1 unconnected, 0 the stimulus, else a block id
    int output = 0;   // index into the source type's outputs
};

// inputs and sources run in parallel, one source for each input. The invert flags take effect for
// the three gate types 201 to 203 only.
struct Node {
    int id;
    const TypeInfo* type;
    std::vector<std::pair<Kind, std::string>> inputs; // kind, name
    std::vector<Source> sources;                       // per input
    int slot = 0;                                      // first Lua value slot of its outputs
    bool invert1 = false, invert2 = false, invertOut = false;
};

std::vector<Node> MakeGraph() {
    // The fixed seed gives the same graph in every run. Ids start at 1 and follow the list, so
    // block id sits at nodes[id - 1]. Nodes are made first and wired afterwards, since an input
    // may point to a later block whose type must be known by then.
    g_seed = 12345;
    std::vector<Node> nodes;
    int slot = 1; // slot 0 is the stimulus
    for (int id = 1; id <= BLOCKS; id++) {
        Node n;
        n.id = id;
        n.type = &Types()[Next() % Types().size()];
        for (auto& [k, name] : n.type->inputs) n.inputs.push_back({k, name});
        // Adds the sixteen inputs that the type table leaves out, Bit1 first, so input index 0 is
        // Bit1.
        if (n.type->type == 309)
            for (int b = 1; b <= 16; b++) n.inputs.push_back({BOOL, "Bit" + std::to_string(b)});
        // Drawn for every node, whether its type uses them or not, so the number of draws here
        // doesn't depend on the type.
        n.invert1 = Next() % 4 == 0;
        n.invert2 = Next() % 4 == 0;
        n.invertOut = Next() % 5 == 0;
        n.slot = slot;
        // Hand0Auto takes five slots, the other types one each.
        slot += (int)n.type->outputs.size();
        nodes.push_back(n);
    }
    // Sources: mostly one of the 30 blocks before, sometimes a later block
    // (the previous pass's value), the stimulus, or nothing.
    for (Node& n : nodes) {
        for (auto& [kind, name] : n.inputs) {
            Source s;
            // Splits the draw into shares. For a BOOL input 0-7 is the stimulus, 8-89 an earlier
            // block, 90-95 nothing and 96-99 a later block. For the other kinds 0-89 all mean an
            // earlier block, as the stimulus is a BOOL.
            uint32_t r = Next() % 100;
            if (kind == BOOL && r < 8) {
                s.block = 0;
            } else if (r < 90 || r >= 96) {
                bool later = r >= 96;
                // Picks at random until a block with an output of the right kind turns up, for at
                // most 40 tries. For block 50 the candidates are 20 to 49, or 51 to 80 when later
                // is set.
                for (int tries = 0; tries < 40 && s.block < 0; tries++) {
                    int from = later ? n.id + 1 + (int)(Next() % 30) : n.id - 1 - (int)(Next() % 30);
                    // Near the ends of the list some picks fall outside it and use up a try. Block
                    // 1 has no earlier block, so all its tries for one fail.
                    if (from < 1 || from > BLOCKS) continue;
                    const Node& src = nodes[from - 1];
                    std::vector<int> fits;
                    for (size_t o = 0; o < src.type->outputs.size(); o++)
                        if (src.type->outputs[o].first == kind) fits.push_back((int)o);
                    if (fits.empty()) continue;
                    s.block = from;
                    s.output = fits[Next() % fits.size()];
                }
                // A BOOL input that found no source falls back to the stimulus; a DEC or STRING
                // input stays unconnected.
                if (s.block < 0 && kind == BOOL) s.block = 0;
            }
            n.sources.push_back(s);
        }
    }
    return nodes;
}

// Writes the graph as the JSON text the logic is loaded from. The constants must agree with the
// literals LuaChunk writes for the same block, or the two engines drift apart.
std::string Document(const std::vector<Node>& nodes) {
    std::string text = "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-aaaaaaaaaaaa\", \"name\": \"Bench\", "
                       "\"block\": [\n";
    for (const Node& n : nodes) {
        text += "{\"id\": " + std::to_string(n.id) + ", \"type\": " + std::to_string(n.type->type) +
                ", \"uuid\": \"" + BlockUuid(n.id) + "\", \"constant\": {";
        // The selector constants show two forms: block 7 gets Input1 as the number 7 and Input2 as
        // the string "14", while the Lua side starts from 7 and 14.
        int t = n.type->type;
        if (t == 201 || t == 202 || t == 203)
            text += std::string("\"InvertInput1\": ") + (n.invert1 ? "true" : "false") +
                    ", \"InvertInput2\": " + (n.invert2 ? "true" : "false") +
                    ", \"InvertOutput\": " + (n.invertOut ? "true" : "false");
        else if (t == 301)
            text += "\"MinTime\": 0.05";
        else if (t == 302)
            text += "\"Input1\": " + std::to_string(n.id) + ", \"Input2\": \"" + std::to_string(n.id * 2) + "\"";
        else if (t == 303)
            text += "\"Input1\": \"low " + std::to_string(n.id) + "\", \"Input2\": \"high\"";
        text += "}, \"input\": [";
        bool first = true;
        for (size_t i = 0; i < n.inputs.size(); i++) {
            const Source& s = n.sources[i];
            if (s.block <= 0) continue; // the stimulus is wired by hand, unconnected stays out
            const Node& src = nodes[s.block - 1];
            // Each wire is stored at the receiving block, naming the source by block id and output
            // name, not by slot.
            text += std::string(first ? "" : ", ") + "{\"type\": \"" + KindName(n.inputs[i].first) +
                    "\", \"name\": \"" + n.inputs[i].second + "\", \"output\": \"" + src.type->outputs[s.output].second +
                    "\", \"block\": " + std::to_string(s.block) + "}";
            first = false;
        }
        text += "]}";
        // JSON allows no comma after the last element.
        text += n.id < BLOCKS ? ",\n" : "\n";
    }
    return text + "]}";
}

// ---- the Lua chunk ----

std::string LuaRead(const std::vector<Node>& nodes, const Source& s, const char* unconnected) {
    // Returns Lua source text, not a value: the given literal for an unconnected input, the
    // stimulus slot, or the source's slot. Output 2 of a block whose first slot is 12 reads as
    // v[14].
    if (s.block < 0) return unconnected;
    if (s.block == 0) return "v[0]";
    return "v[" + std::to_string(nodes[s.block - 1].slot + s.output) + "]";
}

std::string LuaChunk(const std::vector<Node>& nodes) {
    // Every output lives in the one table v. The functions run in id order, so a read from an
    // earlier block sees this pass's value and a read from a later block sees the previous pass's.
    std::string c = "local v = {} v[0] = 0\nlocal store = {}\nlocal F = {}\n";
    for (const Node& n : nodes) {
        int t = n.type->type;
        std::string o = "v[" + std::to_string(n.slot) + "]";
        auto in = [&](size_t i, const char* none = "nil") { return LuaRead(nodes, n.sources[i], none); };
        std::string id = std::to_string(n.id);
        // Initial output values, as the blocks start.
        for (size_t k = 0; k < n.type->outputs.size(); k++) {
            // All slots are filled before the first pass, because a block may read a later one
            // that hasn't run yet and would otherwise get nil.
            Kind kind = n.type->outputs[k].first;
            std::string init = kind == STRING ? "\"\"" : "0";
            if (t == 309) init = "\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\"";
            c += "v[" + std::to_string(n.slot + (int)k) + "] = " + init + "\n";
        }
        if (t == 201 || t == 202 || t == 203) {
            // An unconnected gate input counts as 0 and is still inverted, so with its invert flag
            // set it acts as a constant 1.
            c += "F[" + id + "] = function() local a = " + in(0, "0") + " local b = " + in(1, "0") + "\n";
            if (n.invert1) c += " a = (a == 0) and 1 or 0\n";
            if (n.invert2) c += " b = (b == 0) and 1 or 0\n";
            const char* expr = t == 201 ? "(a == 1 and b == 1)" : t == 202 ? "(a == 1 or b == 1)" : "(a ~= b)";
            c += std::string(" local r = ") + expr + " and 1 or 0\n";
            if (n.invertOut) c += " r = (r == 0) and 1 or 0\n";
            c += " " + o + " = r end\n";
        } else if (t == 204 || t == 304) {
            // With no input, NOT writes 0 on each pass and Inverter leaves its output alone; the
            // result is 0 either way, from the initial value.
            if (n.sources[0].block < 0)
                c += "F[" + id + "] = function() " + (t == 204 ? o + " = 0 " : "") + "end\n";
            else
                c += "F[" + id + "] = function() " + o + " = (" + in(0) + " ~= 1) and 1 or 0 end\n";
        } else if (t == 301) {
            if (n.sources[0].block < 0) {
                c += "F[" + id + "] = function() end\n";
            } else {
                // The input must stay at 1 for 0.05 s before the output flips. With passes 20 ms
                // apart the first arms, those at 20 and 40 ms are too early, and the one at 60 ms
                // flips. A stimulus that is high for three passes therefore never gets there by
                // itself. After a flip, latch blocks further ones until the input has been back at
                // 0.
                c += "do local latch, armed, deadline = 0, false, 0\nF[" + id + "] = function(now) local i = " +
                     in(0) + "\n if latch == 1 then if i == 0 then latch = 0 end return end\n"
                     " if i ~= 1 then armed = false deadline = 0 return end\n"
                     " if not armed then armed = true deadline = now + 0.05 return end\n"
                     " if now < deadline then return end\n latch = 1 " + o + " = (" + o + " == 1) and 0 or 1 "
                     "armed = false deadline = 0 store[" + id + "] = " + o + " end end\n";
            }
        } else if (t == 302) {
            // The two values are locals outside the function: connected inputs overwrite them on
            // each pass, unconnected ones keep the constant from the document. With Select
            // unconnected the function does nothing and the output stays at 0.
            std::string body = "do local v1, v2 = " + std::to_string(n.id) + ", " + std::to_string(n.id * 2) +
                               "\nF[" + id + "] = function()";
            if (n.sources[0].block >= 0) {
                if (n.sources[1].block >= 0) body += " v1 = " + in(1);
                if (n.sources[2].block >= 0) body += " v2 = " + in(2);
                body += " if " + in(0) + " ~= 0 then " + o + " = v2 else " + o + " = v1 end";
            }
            c += body + " end end\n";
        } else if (t == 303) {
            std::string body = "do local t1, t2 = \"low " + std::to_string(n.id) + "\", \"high\"\nF[" + id +
                               "] = function()";
            // Here Select has to equal 1, where the decimal selector accepts anything but 0. The
            // output is assigned only when the chosen text differs from the present one, and an
            // unconnected Select leaves it empty.
            if (n.sources[0].block >= 0) {
                std::string a = n.sources[1].block >= 0 ? in(1) : "t1";
                std::string b = n.sources[2].block >= 0 ? in(2) : "t2";
                body += " local c if " + in(0) + " == 1 then c = " + b + " else c = " + a + " end if c ~= " + o +
                        " then " + o + " = c end";
            }
            c += body + " end end\n";
        } else if (t == 308) {
            // On wins over Off, and Off over Trigger. Trigger flips the output once per rising
            // edge: latch is set at the flip and cleared when Trigger is no longer 1. As that code
            // sits in the last branch, latch doesn't move while On or Off is active.
            c += "do local latch = 0\nF[" + id + "] = function()\n";
            c += " if " + in(0, "0") + " == 1 then " + o + " = 1 store[" + id + "] = 1\n";
            c += " elseif " + in(1, "0") + " == 1 then " + o + " = 0 store[" + id + "] = 0\n";
            if (n.sources[2].block >= 0)
                c += " else if " + in(2) + " == 1 then if latch == 0 then latch = 1 " + o + " = (" + o +
                     " == 0) and 1 or 0 end else latch = 0 end\n";
            c += " end end end\n";
        } else if (t == 309) {
            // Collects the inputs into a word, Bit1 as 1 up to Bit16 as 32768, and builds the text
            // only when the word changes. Bit1 and Bit3 give 5 and a text starting "1,0,1,0". The
            // word starts at 0, which matches the initial text of sixteen zeros.
            c += "do local state = 0\nF[" + id + "] = function() local w = 0\n";
            for (int b = 0; b < 16; b++)
                if (n.sources[b].block >= 0)
                    c += " if " + in(b) + " == 1 then w = w | " + std::to_string(1 << b) + " end\n";
            c += " if w ~= state then state = w local t = {} for i = 0, 15 do t[i + 1] = ((w >> i) & 1 == 1) "
                 "and \"1\" or \"0\" end " + o + " = table.concat(t, \",\") end end end\n";
        } else if (t == 311) {
            std::string h = "v[" + std::to_string(n.slot) + "]", f = "v[" + std::to_string(n.slot + 1) + "]",
                        a = "v[" + std::to_string(n.slot + 2) + "]", ov = "v[" + std::to_string(n.slot + 3) + "]",
                        val = "v[" + std::to_string(n.slot + 4) + "]";
            auto connected = [&](size_t i) { return n.sources[i].block >= 0; };
            // All five outputs are cleared first, then the first rule that applies sets them. The
            // override inputs come before OverrideValue, and that before the plain inputs. Value
            // is 0 for Hand, 1 for Off and 2 for Auto.
            c += "F[" + id + "] = function() " + h + ", " + f + ", " + a + ", " + ov + ", " + val +
                 " = 0, 0, 0, 0, 0\n";
            c += " if " + in(3, "0") + " == 1 then " + h + " = 1 " + ov + " = 1 " + val + " = 0 return end\n";
            c += " if " + in(4, "0") + " == 1 then " + f + " = 1 " + ov + " = 1 " + val + " = 1 return end\n";
            c += " if " + in(5, "0") + " == 1 then " + a + " = 1 " + ov + " = 1 " + val + " = 2 return end\n";
            // Emitted only for a connected input, since even a value of 0 is an override, to Hand.
            // The test x == x rejects NaN, and the range keeps the truncated value between 0 and
            // 2147483647. So -0.5 becomes 0 and Hand, 1.9 becomes 1 and Off, and 7.2 gives Auto
            // with Value 7.
            if (connected(6))
                c += " do local x = " + in(6) + " if x == x and x > -1 and x < 2147483648 then local n = math.tointeger(x >= 0 and math.floor(x) or math.ceil(x))"
                     " if n == 0 then " + h + " = 1 elseif n == 1 then " + f + " = 1 else " + a + " = 1 end " + ov +
                     " = 1 " + val + " = n return end end\n";
            c += " if " + in(0, "0") + " == 1 then " + h + " = 1 " + val + " = 0\n";
            c += " elseif " + in(1, "0") + " == 1 then " + f + " = 1 " + val + " = 1\n";
            c += " elseif " + in(2, "0") + " == 1 then " + a + " = 1 " + val + " = 2\n else\n";
            // Reached when no plain input is 1. Each unconnected input then sets its own output,
            // and the last one decides Value: with Hand and Auto unconnected both outputs are 1
            // and Value is 2. If all three are connected, the closing test selects Auto.
            if (!connected(0)) c += "  " + h + " = 1 " + val + " = 0\n";
            if (!connected(1)) c += "  " + f + " = 1 " + val + " = 1\n";
            if (!connected(2)) c += "  " + a + " = 1 " + val + " = 2\n";
            c += "  if " + h + " == 0 and " + f + " == 0 and " + a + " == 0 then " + a + " = 1 " + val +
                 " = 2 end\n end end\n";
        }
    }
    // Running the chunk yields two results, the pass function and then the value table, which the
    // Engine constructor takes off the stack in reverse.
    c += "return function(now, stim) v[0] = stim for i = 1, " + std::to_string(BLOCKS) +
         " do F[i](now) end end, v\n";
    return c;
}

// ---- the two engines ----

struct Engine {
    // Holds both engines and the graph they share. scratch has to be declared before manager and
    // dir, as these refer to its members. Blocks hold the address of stimulus, so an Engine can't
    // be moved.
    std::vector<Node> nodes;
    std::string text;
    ScratchManager scratch{"logic"};
    Logics& manager = scratch.manager;
    std::string& dir = scratch.dir;
    Logic* logic = nullptr;
    uint8_t stimulus = 0;
    lua_State* L = nullptr;
    int passRef = LUA_NOREF, valuesRef = LUA_NOREF;
    bool ok = false;
    std::string error;

    Engine() {
        nodes = MakeGraph();
        text = Document(nodes);
        logic = Load();
        L = luaL_newstate();
        luaL_openlibs(L);
        std::string chunk = LuaChunk(nodes);
        // On failure of either step Lua leaves its message on top of the stack, where the next
        // line picks it up; ok then stays false.
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 2, 0) != LUA_OK) {
            error = std::string("Lua: ") + lua_tostring(L, -1);
            return;
        }
        // luaL_ref pops the top entry, so the table is taken first and the function second.
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        passRef = luaL_ref(L, LUA_REGISTRYINDEX);
        // Without a loaded logic the comparison is skipped, and the message Load left in error
        // stays.
        ok = logic && Compare();
    }
    ~Engine() {
        // Runs before the members are destroyed, so the logic goes while the manager it was
        // created with still exists.
        Logic_Dispose(logic);
        if (L) lua_close(L);
    }

    Logic* Load() {
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        Logic* made = nullptr;
        int rc = Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &made);
        jansson_decref(doc);
        // Counts the blocks as well as checking the result, so a document that loaded only in part
        // isn't measured.
        if (rc != 0 || made->blocks.count != BLOCKS) {
            error = "Logic_Initialize: " + std::to_string(rc);
            return nullptr;
        }
        // The stimulus by hand.
        for (const Node& n : nodes)
            for (size_t i = 0; i < n.inputs.size(); i++)
                if (n.sources[i].block == 0) {
                    // LogicBlock_GetInput gives the address of the input's own pointer. Pointing
                    // it at stimulus lets the block read that byte directly, so PassC only has to
                    // change the one member.
                    void** slot = nullptr;
                    if (LogicBlock_GetInput(Logic_GetBlock(made, n.id), "BOOL", n.inputs[i].second.c_str(), &slot))
                        *slot = &stimulus;
                }
        return made;
    }

    void PassC(uint64_t ms, uint8_t stim) {
        // The stimulus must be in place before the step, because the blocks read it through their
        // pointers while it runs.
        stimulus = stim;
        Logic_TaskWork(logic->task, ms);
    }
    void PassLua(double now, uint8_t stim) {
        // Takes the time in seconds where PassC takes milliseconds. lua_call pops the function and
        // both arguments and asks for no results, so the stack is level after each pass.
        lua_rawgeti(L, LUA_REGISTRYINDEX, passRef);
        lua_pushnumber(L, now);
        lua_pushinteger(L, stim);
        lua_call(L, 2, 0);
    }

    // Both engines over 400 passes; every output compared after each.
    bool Compare() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        // An absolute index, which stays right while values are pushed and popped above the table.
        int values = lua_gettop(L);
        for (int pass = 0; pass < 400; pass++) {
            uint64_t ms = 1000000 + (uint64_t)pass * 20;
            // Three passes low, three high: passes 0 to 2 give 0, 3 to 5 give 1, 6 to 8 give 0.
            // Both engines get the same instant, pass 1 being 1000020 ms and 1000.02 s.
            uint8_t stim = (uint8_t)((pass / 3) & 1);
            PassC(ms, stim);
            PassLua((double)ms / 1000.0, stim);
            for (const Node& n : nodes) {
                LogicBlock* block = Logic_GetBlock(logic, n.id);
                for (size_t k = 0; k < n.type->outputs.size(); k++) {
                    void* out = nullptr;
                    LogicBlock_GetOutput(block, KindName(n.type->outputs[k].first), n.type->outputs[k].second, &out);
                    lua_rawgeti(L, values, n.slot + (int)k);
                    // The output pointer is untyped, so the declared kind decides how it is read:
                    // a wString, a double or a single byte. Decimals must match exactly, without a
                    // tolerance.
                    bool same;
                    if (n.type->outputs[k].first == STRING)
                        same = lua_isstring(L, -1) && !strcmp(lua_tostring(L, -1), ((wString*)out)->buffer);
                    else if (n.type->outputs[k].first == DEC)
                        same = lua_tonumber(L, -1) == *(double*)out;
                    else
                        same = lua_tointeger(L, -1) == *(uint8_t*)out;
                    lua_pop(L, 1);
                    if (!same) {
                        // Stops at the first difference, as later ones may only follow from it.
                        // The second pop removes the value table, leaving the stack as it was on
                        // entry.
                        error = "pass " + std::to_string(pass) + ": block " + std::to_string(n.id) + " (" +
                                n.type->name + ") output " + n.type->outputs[k].second + " differs";
                        lua_pop(L, 1);
                        return false;
                    }
                }
            }
        }
        lua_pop(L, 1);
        return true;
    }
};

Engine& TheEngine() {
    // Built, loaded and compared on first use, then shared, so block states carry on from one
    // benchmark to the next. Users of the logic or the Lua state check ok first.
    static Engine engine;
    return engine;
}


void BM_LogicPass(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    uint64_t ms = 5000000;
    uint32_t pass = 0;
    Stats eval;
    for (auto _ : state) {
        // Times the pass alone, apart from the benchmark's own loop figure, so that single passes
        // give a minimum, average and maximum.
        double t0 = NowUs();
        e.PassC(ms += 20, (uint8_t)((++pass / 3) & 1));
        eval.Add(NowUs() - t0);
    }
    eval.Report(state, "eval_us");
    eval.ReportOver(state);
}
BENCHMARK(BM_LogicPass)->Unit(benchmark::kMicrosecond);

void BM_LuaPass(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    // The same simulated start and step as BM_LogicPass, 5000 s and 20 ms, but in seconds.
    double now = 5000.0;
    uint32_t pass = 0;
    Stats eval;
    for (auto _ : state) {
        double t0 = NowUs();
        e.PassLua(now += 0.02, (uint8_t)((++pass / 3) & 1));
        eval.Add(NowUs() - t0);
    }
    eval.Report(state, "eval_us");
}
BENCHMARK(BM_LuaPass)->Unit(benchmark::kMicrosecond);

// Passes on a 20 ms real-time grid for 3.1 s: the scan figures and how late
// each tick came after its due time.
void BM_LogicScan(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    Stats eval, late;
    for (auto _ : state) {
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        double start = next.tv_sec * 1000.0 + next.tv_nsec / 1e6;
        e.logic->nextTick = 0; // the clock the earlier benchmarks simulated is not this one
        // A call to PassC need not run a tick, as the logic is throttled by nextTick. A change in
        // tickCounter shows that one really ran.
        int32_t ticks = e.logic->tickCounter;
        // Negative until the first tick has been seen, since that one has no known due time to be
        // late against.
        double due = -1;
        for (uint32_t pass = 0;; pass++) {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            uint64_t nowMs = (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
            if ((double)nowMs - start > 3100) break;
            double t0 = NowUs();
            e.PassC(nowMs, (uint8_t)((pass / 3) & 1));
            eval.Add(NowUs() - t0);
            if (e.logic->tickCounter != ticks) {
                ticks = e.logic->tickCounter;
                // Compares the tick with the due time noted after the one before, and only then
                // takes over the new nextTick, converted from seconds to milliseconds.
                if (due >= 0) late.Add((double)nowMs - due);
                due = e.logic->nextTick * 1000.0;
            }
            // Advances an absolute wake-up time, so the length of a pass or a late wake-up doesn't
            // add up over the run. The carry keeps tv_nsec below one second: 990000000 plus
            // 20000000 becomes 10000000 in the next second.
            next.tv_nsec += 20000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    eval.Report(state, "eval_us");
    eval.ReportOver(state);
    late.Report(state, "tick_late_ms");
}
// One iteration already holds some 155 paced passes. It mostly sleeps, so left to choose by CPU
// time the library would repeat it many times.
BENCHMARK(BM_LogicScan)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JsonParse(benchmark::State& state) {
    // Needs only the document text, which exists even when an engine failed, so ok isn't checked.
    Engine& e = TheEngine();
    for (auto _ : state) {
        json_t* doc = jansson_loads(e.text.c_str(), 0, nullptr);
        benchmark::DoNotOptimize(doc);
        jansson_decref(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)e.text.size());
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMicrosecond);

// Loading and wiring from the parsed document (the task made and dropped too).
void BM_LogicLoad(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    // Parsed once outside the loop and reused for each load, so parsing stays out of the figure.
    // Stimulus inputs remain unwired in these instances, as only Load connects them.
    json_t* doc = jansson_loads(e.text.c_str(), 0, nullptr);
    for (auto _ : state) {
        Logic* logic = nullptr;
        if (Logic_Initialize(&e.manager, nullptr, doc, nullptr, nullptr, &logic) != 0)
            return state.SkipWithError("Logic_Initialize failed");
        Logic_Dispose(logic); // its task stays in the scheduler's list, marked deleted: never stepped here
    }
    jansson_decref(doc);
}
BENCHMARK(BM_LogicLoad)->Unit(benchmark::kMicrosecond);

} // namespace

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

constexpr int BLOCKS = 200;

// ---- the graph ----

enum Kind { BOOL, DEC, STRING };

struct TypeInfo {
    int type;
    const char* name;
    std::vector<std::pair<Kind, const char*>> inputs;
    std::vector<std::pair<Kind, const char*>> outputs;
};

const std::vector<TypeInfo>& Types() {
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

const char* KindName(Kind k) {
    return k == BOOL ? "BOOL" : k == DEC ? "DEC" : "STRING";
}

struct Source {
    int block = -1;   // -1 unconnected, 0 the stimulus, else a block id
    int output = 0;   // index into the source type's outputs
};

struct Node {
    int id;
    const TypeInfo* type;
    std::vector<std::pair<Kind, std::string>> inputs; // kind, name
    std::vector<Source> sources;                       // per input
    int slot = 0;                                      // first Lua value slot of its outputs
    bool invert1 = false, invert2 = false, invertOut = false;
};

uint32_t g_seed = 12345;
uint32_t Next() {
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

std::vector<Node> MakeGraph() {
    g_seed = 12345;
    std::vector<Node> nodes;
    int slot = 1; // slot 0 is the stimulus
    for (int id = 1; id <= BLOCKS; id++) {
        Node n;
        n.id = id;
        n.type = &Types()[Next() % Types().size()];
        for (auto& [k, name] : n.type->inputs) n.inputs.push_back({k, name});
        if (n.type->type == 309)
            for (int b = 1; b <= 16; b++) n.inputs.push_back({BOOL, "Bit" + std::to_string(b)});
        n.invert1 = Next() % 4 == 0;
        n.invert2 = Next() % 4 == 0;
        n.invertOut = Next() % 5 == 0;
        n.slot = slot;
        slot += (int)n.type->outputs.size();
        nodes.push_back(n);
    }
    // Sources: mostly one of the 30 blocks before, sometimes a later block
    // (the previous pass's value), the stimulus, or nothing.
    for (Node& n : nodes) {
        for (auto& [kind, name] : n.inputs) {
            Source s;
            uint32_t r = Next() % 100;
            if (kind == BOOL && r < 8) {
                s.block = 0;
            } else if (r < 90 || r >= 96) {
                bool later = r >= 96;
                for (int tries = 0; tries < 40 && s.block < 0; tries++) {
                    int from = later ? n.id + 1 + (int)(Next() % 30) : n.id - 1 - (int)(Next() % 30);
                    if (from < 1 || from > BLOCKS) continue;
                    const Node& src = nodes[from - 1];
                    std::vector<int> fits;
                    for (size_t o = 0; o < src.type->outputs.size(); o++)
                        if (src.type->outputs[o].first == kind) fits.push_back((int)o);
                    if (fits.empty()) continue;
                    s.block = from;
                    s.output = fits[Next() % fits.size()];
                }
                if (s.block < 0 && kind == BOOL) s.block = 0;
            }
            n.sources.push_back(s);
        }
    }
    return nodes;
}

char g_uuid[40];
const char* BlockUuid(int id) {
    snprintf(g_uuid, sizeof g_uuid, "5e7a1c00-0000-4000-8000-%012d", id);
    return g_uuid;
}

std::string Document(const std::vector<Node>& nodes) {
    std::string text = "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-aaaaaaaaaaaa\", \"name\": \"Bench\", "
                       "\"block\": [\n";
    for (const Node& n : nodes) {
        text += "{\"id\": " + std::to_string(n.id) + ", \"type\": " + std::to_string(n.type->type) +
                ", \"uuid\": \"" + BlockUuid(n.id) + "\", \"constant\": {";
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
            text += std::string(first ? "" : ", ") + "{\"type\": \"" + KindName(n.inputs[i].first) +
                    "\", \"name\": \"" + n.inputs[i].second + "\", \"output\": \"" + src.type->outputs[s.output].second +
                    "\", \"block\": " + std::to_string(s.block) + "}";
            first = false;
        }
        text += "]}";
        text += n.id < BLOCKS ? ",\n" : "\n";
    }
    return text + "]}";
}

// ---- the Lua chunk ----

std::string LuaRead(const std::vector<Node>& nodes, const Source& s, const char* unconnected) {
    if (s.block < 0) return unconnected;
    if (s.block == 0) return "v[0]";
    return "v[" + std::to_string(nodes[s.block - 1].slot + s.output) + "]";
}

std::string LuaChunk(const std::vector<Node>& nodes) {
    std::string c = "local v = {} v[0] = 0\nlocal store = {}\nlocal F = {}\n";
    for (const Node& n : nodes) {
        int t = n.type->type;
        std::string o = "v[" + std::to_string(n.slot) + "]";
        auto in = [&](size_t i, const char* none = "nil") { return LuaRead(nodes, n.sources[i], none); };
        std::string id = std::to_string(n.id);
        // Initial output values, as the blocks start.
        for (size_t k = 0; k < n.type->outputs.size(); k++) {
            Kind kind = n.type->outputs[k].first;
            std::string init = kind == STRING ? "\"\"" : "0";
            if (t == 309) init = "\"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\"";
            c += "v[" + std::to_string(n.slot + (int)k) + "] = " + init + "\n";
        }
        if (t == 201 || t == 202 || t == 203) {
            c += "F[" + id + "] = function() local a = " + in(0, "0") + " local b = " + in(1, "0") + "\n";
            if (n.invert1) c += " a = (a == 0) and 1 or 0\n";
            if (n.invert2) c += " b = (b == 0) and 1 or 0\n";
            const char* expr = t == 201 ? "(a == 1 and b == 1)" : t == 202 ? "(a == 1 or b == 1)" : "(a ~= b)";
            c += std::string(" local r = ") + expr + " and 1 or 0\n";
            if (n.invertOut) c += " r = (r == 0) and 1 or 0\n";
            c += " " + o + " = r end\n";
        } else if (t == 204 || t == 304) {
            if (n.sources[0].block < 0)
                c += "F[" + id + "] = function() " + (t == 204 ? o + " = 0 " : "") + "end\n";
            else
                c += "F[" + id + "] = function() " + o + " = (" + in(0) + " ~= 1) and 1 or 0 end\n";
        } else if (t == 301) {
            if (n.sources[0].block < 0) {
                c += "F[" + id + "] = function() end\n";
            } else {
                c += "do local latch, armed, deadline = 0, false, 0\nF[" + id + "] = function(now) local i = " +
                     in(0) + "\n if latch == 1 then if i == 0 then latch = 0 end return end\n"
                     " if i ~= 1 then armed = false deadline = 0 return end\n"
                     " if not armed then armed = true deadline = now + 0.05 return end\n"
                     " if now < deadline then return end\n latch = 1 " + o + " = (" + o + " == 1) and 0 or 1 "
                     "armed = false deadline = 0 store[" + id + "] = " + o + " end end\n";
            }
        } else if (t == 302) {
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
            if (n.sources[0].block >= 0) {
                std::string a = n.sources[1].block >= 0 ? in(1) : "t1";
                std::string b = n.sources[2].block >= 0 ? in(2) : "t2";
                body += " local c if " + in(0) + " == 1 then c = " + b + " else c = " + a + " end if c ~= " + o +
                        " then " + o + " = c end";
            }
            c += body + " end end\n";
        } else if (t == 308) {
            c += "do local latch = 0\nF[" + id + "] = function()\n";
            c += " if " + in(0, "0") + " == 1 then " + o + " = 1 store[" + id + "] = 1\n";
            c += " elseif " + in(1, "0") + " == 1 then " + o + " = 0 store[" + id + "] = 0\n";
            if (n.sources[2].block >= 0)
                c += " else if " + in(2) + " == 1 then if latch == 0 then latch = 1 " + o + " = (" + o +
                     " == 0) and 1 or 0 end else latch = 0 end\n";
            c += " end end end\n";
        } else if (t == 309) {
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
            c += "F[" + id + "] = function() " + h + ", " + f + ", " + a + ", " + ov + ", " + val +
                 " = 0, 0, 0, 0, 0\n";
            c += " if " + in(3, "0") + " == 1 then " + h + " = 1 " + ov + " = 1 " + val + " = 0 return end\n";
            c += " if " + in(4, "0") + " == 1 then " + f + " = 1 " + ov + " = 1 " + val + " = 1 return end\n";
            c += " if " + in(5, "0") + " == 1 then " + a + " = 1 " + ov + " = 1 " + val + " = 2 return end\n";
            if (connected(6))
                c += " do local x = " + in(6) + " if x == x and x > -1 and x < 2147483648 then local n = math.tointeger(x >= 0 and math.floor(x) or math.ceil(x))"
                     " if n == 0 then " + h + " = 1 elseif n == 1 then " + f + " = 1 else " + a + " = 1 end " + ov +
                     " = 1 " + val + " = n return end end\n";
            c += " if " + in(0, "0") + " == 1 then " + h + " = 1 " + val + " = 0\n";
            c += " elseif " + in(1, "0") + " == 1 then " + f + " = 1 " + val + " = 1\n";
            c += " elseif " + in(2, "0") + " == 1 then " + a + " = 1 " + val + " = 2\n else\n";
            if (!connected(0)) c += "  " + h + " = 1 " + val + " = 0\n";
            if (!connected(1)) c += "  " + f + " = 1 " + val + " = 1\n";
            if (!connected(2)) c += "  " + a + " = 1 " + val + " = 2\n";
            c += "  if " + h + " == 0 and " + f + " == 0 and " + a + " == 0 then " + a + " = 1 " + val +
                 " = 2 end\n end end\n";
        }
    }
    c += "return function(now, stim) v[0] = stim for i = 1, " + std::to_string(BLOCKS) +
         " do F[i](now) end end, v\n";
    return c;
}

// ---- the two engines ----

struct Engine {
    std::vector<Node> nodes;
    std::string text;
    std::string dir;
    Logics manager;
    Logic* logic = nullptr;
    uint8_t stimulus = 0;
    lua_State* L = nullptr;
    int passRef = LUA_NOREF, valuesRef = LUA_NOREF;
    bool ok = false;
    std::string error;

    Engine() {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        StateMachineWorker_Initialize();
        char pattern[] = "/tmp/ormu-bench-logic-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        std::string storage = dir + "/storage";
        mkdir(storage.c_str(), 0700);
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0) abort();
        wString_Set(&manager.storage, storage.c_str());
        nodes = MakeGraph();
        text = Document(nodes);
        logic = Load();
        L = luaL_newstate();
        luaL_openlibs(L);
        std::string chunk = LuaChunk(nodes);
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 2, 0) != LUA_OK) {
            error = std::string("Lua: ") + lua_tostring(L, -1);
            return;
        }
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        passRef = luaL_ref(L, LUA_REGISTRYINDEX);
        ok = logic && Compare();
    }
    ~Engine() {
        Logic_Dispose(logic);
        if (L) lua_close(L);
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind("/tmp/ormu-bench-logic-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }

    Logic* Load() {
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        Logic* made = nullptr;
        int rc = Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &made);
        jansson_decref(doc);
        if (rc != 0 || made->blocks.count != BLOCKS) {
            error = "Logic_Initialize: " + std::to_string(rc);
            return nullptr;
        }
        // The stimulus by hand.
        for (const Node& n : nodes)
            for (size_t i = 0; i < n.inputs.size(); i++)
                if (n.sources[i].block == 0) {
                    void** slot = nullptr;
                    if (LogicBlock_GetInput(Logic_GetBlock(made, n.id), "BOOL", n.inputs[i].second.c_str(), &slot))
                        *slot = &stimulus;
                }
        return made;
    }

    void PassC(uint64_t ms, uint8_t stim) {
        stimulus = stim;
        Logic_TaskWork(logic->task, ms);
    }
    void PassLua(double now, uint8_t stim) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, passRef);
        lua_pushnumber(L, now);
        lua_pushinteger(L, stim);
        lua_call(L, 2, 0);
    }

    // Both engines over 400 passes; every output compared after each.
    bool Compare() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        int values = lua_gettop(L);
        for (int pass = 0; pass < 400; pass++) {
            uint64_t ms = 1000000 + (uint64_t)pass * 20;
            uint8_t stim = (uint8_t)((pass / 3) & 1);
            PassC(ms, stim);
            PassLua((double)ms / 1000.0, stim);
            for (const Node& n : nodes) {
                LogicBlock* block = Logic_GetBlock(logic, n.id);
                for (size_t k = 0; k < n.type->outputs.size(); k++) {
                    void* out = nullptr;
                    LogicBlock_GetOutput(block, KindName(n.type->outputs[k].first), n.type->outputs[k].second, &out);
                    lua_rawgeti(L, values, n.slot + (int)k);
                    bool same;
                    if (n.type->outputs[k].first == STRING)
                        same = lua_isstring(L, -1) && !strcmp(lua_tostring(L, -1), ((wString*)out)->buffer);
                    else if (n.type->outputs[k].first == DEC)
                        same = lua_tonumber(L, -1) == *(double*)out;
                    else
                        same = lua_tointeger(L, -1) == *(uint8_t*)out;
                    lua_pop(L, 1);
                    if (!same) {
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
    static Engine engine;
    return engine;
}

double NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Stats {
    double min = 1e300, max = 0, sum = 0;
    uint64_t n = 0, over = 0; // over: samples above 1000 (µs: passes over 1 ms)
    void Add(double x) {
        min = std::min(min, x);
        max = std::max(max, x);
        sum += x;
        n++;
        if (x > 1000) over++;
    }
    void Report(benchmark::State& state, const char* prefix) const {
        if (!n) return;
        state.counters[std::string(prefix) + "_min"] = min;
        state.counters[std::string(prefix) + "_avg"] = sum / (double)n;
        state.counters[std::string(prefix) + "_max"] = max;
    }
    // Passes over 1 ms: those that write a block storage file (atomic rewrite with fsync).
    void ReportOver(benchmark::State& state) const {
        state.counters["passes_over_1ms"] = (double)over;
        state.counters["passes"] = (double)n;
    }
};

void BM_LogicPass(benchmark::State& state) {
    Engine& e = TheEngine();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    uint64_t ms = 5000000;
    uint32_t pass = 0;
    Stats eval;
    for (auto _ : state) {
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
        int32_t ticks = e.logic->tickCounter;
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
                if (due >= 0) late.Add((double)nowMs - due);
                due = e.logic->nextTick * 1000.0;
            }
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
BENCHMARK(BM_LogicScan)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JsonParse(benchmark::State& state) {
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

// ==== Timing, counting and alarm blocks ====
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
namespace {
namespace timing {

constexpr int APP_BLOCKS = 1000;
constexpr int BOOL_STIMULI = 4, DEC_STIMULI = 4;

struct Port {
    Kind kind;
    const char* name;
    bool optional = false; // mostly left unconnected
};

struct TypeInfo {
    int type;
    std::vector<Port> inputs;
    std::vector<Port> outputs;
};

const std::vector<TypeInfo>& Types() {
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

const TypeInfo* FindType(int type) {
    for (const TypeInfo& t : Types())
        if (t.type == type) return &t;
    return nullptr;
}

// A source: a BOOL stimulus (0..3), a DEC stimulus (0..3), an earlier block's
// output, or nothing.
struct Source {
    enum { NONE, STIMULUS, BLOCK } from = NONE;
    int index = 0;  // stimulus number, or the source block's id
    int output = 0; // index into the source type's outputs
};

struct Node {
    int id;
    const TypeInfo* type;
    std::vector<Source> sources;
    std::vector<std::pair<std::string, double>> constants; // name, value (Type as a whole number)
    int slot = 0; // first Lua value slot of its outputs
};

// The same text for JSON and Lua: shortest round trip, always with a point.
std::string Number(double x) {
    char text[40];
    snprintf(text, sizeof text, "%.17g", x);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::vector<std::pair<std::string, double>> Constants(int type, int id) {
    switch (type) {
    case 601: return {{"Type", 1 + id % 7}, {"Time", 0.5 + (id % 5) * 0.5}};
    case 602: return {{"OnPeriod", 0.3}, {"OffPeriod", 0.7}};
    case 606: return {{"Interval", 2}, {"MinWidth", 0.1}, {"StartMode", id % 2}};
    case 614: return {{"MinOn", 5}, {"MinOff", 3}};
    case 607: return {{"Time", 2}, {"Max", 100}, {"Min", 0}, {"Edges", 0.2}, {"DeadZone", 0.2}};
    case 610: {
        std::vector<std::pair<std::string, double>> c = {{"Delay", 0.2}};
        for (int i = 1; i <= 8; i++) c.push_back({"Stage" + std::to_string(i) + "Time", (id + i) % 5 == 0 ? 0 : 0.5});
        return c;
    }
    case 706: return {{"Factor", 0.5}, {"AutoResetAt", 10}};
    case 712: return {{"Timeframe", 3600}, {"Factor", 1}};
    case 1303:
        return {{"Type", id % 2}, {"Reference", 50}, {"ReferenceShift", 0}, {"Differential", 5}, {"DelayTime", 0.3}};
    case 305: return {{"LatchTime", 2}, {"LatchCount", 3}};
    case 1304:
        return {{"Speed", 1}, {"TrigThreshold", -1}, {"TrigHysteresis", 0}, {"TempThreshold", 20},
                {"HumidThreshold", 60}};
    }
    return {};
}

// `only` 0: the eleven types mixed; else that type alone.
std::vector<Node> MakeGraph(int count, int only) {
    g_seed = 34;
    std::vector<Node> nodes;
    int slot = 1 + BOOL_STIMULI + DEC_STIMULI; // slots 1.. are the stimuli
    for (int id = 1; id <= count; id++) {
        Node n;
        n.id = id;
        n.type = only ? FindType(only) : &Types()[(size_t)(id - 1) % Types().size()];
        n.constants = Constants(n.type->type, id);
        n.slot = slot;
        slot += (int)n.type->outputs.size();
        for (const Port& in : n.type->inputs) {
            Source s;
            uint32_t r = Next() % 100;
            if (in.optional && r >= 15) {
                // unconnected
            } else if (only || r < 60 || id < 20) {
                s.from = Source::STIMULUS;
                s.index = (int)(Next() % (in.kind == BOOL ? BOOL_STIMULI : DEC_STIMULI));
            } else {
                for (int tries = 0; tries < 40 && s.from == Source::NONE; tries++) {
                    int from = id - 1 - (int)(Next() % 30);
                    if (from < 1) continue;
                    const Node& src = nodes[(size_t)from - 1];
                    std::vector<int> fits;
                    for (size_t o = 0; o < src.type->outputs.size(); o++)
                        if (src.type->outputs[o].kind == in.kind) fits.push_back((int)o);
                    if (fits.empty()) continue;
                    s.from = Source::BLOCK;
                    s.index = from;
                    s.output = fits[Next() % fits.size()];
                }
                if (s.from == Source::NONE) {
                    s.from = Source::STIMULUS;
                    s.index = 0;
                }
            }
            n.sources.push_back(s);
        }
        nodes.push_back(n);
    }
    return nodes;
}

const char* BlockUuid(int id) {
    snprintf(g_uuid, sizeof g_uuid, "34a7c000-0000-4000-8000-%012d", id);
    return g_uuid;
}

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
            std::string v = name == "Type" ? std::to_string(whole) : name == "StartMode" ? (whole ? "true" : "false")
                                                                                          : Number(value);
            text += (i ? ", \"" : "\"") + name + "\": " + v;
        }
        text += "}, \"input\": [";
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
    b[0] = (uint8_t)((p / 10) % 2);
    b[1] = (uint8_t)((p / 50) % 2);
    b[2] = (uint8_t)((p / 170) % 2);
    b[3] = (p / 7) % 5 == 0 ? 1 : 0;
    d[0] = (double)(p % 500) * 0.2;
    d[1] = 50.0 + (double)((p % 60) - 30) * 0.5;
    d[2] = (double)(p % 97) * 1.5;
    d[3] = 1000.0;
}

const char* LUA_STIMULI = R"LUA(
local v = ...
return function(p)
  v[1] = (p // 10) % 2 v[2] = (p // 50) % 2 v[3] = (p // 170) % 2
  if (p // 7) % 5 == 0 then v[4] = 1 else v[4] = 0 end
  v[5] = (p % 500) * 0.2 v[6] = 50.0 + ((p % 60) - 30) * 0.5 v[7] = (p % 97) * 1.5 v[8] = 1000.0
end
)LUA";

uint64_t g_Wall = 1767225600000; // ms
int WallClock(clockid_t id, timespec* ts) {
    if (id != CLOCK_REALTIME) return clock_gettime(id, ts);
    ts->tv_sec = (time_t)(g_Wall / 1000);
    ts->tv_nsec = (long)(g_Wall % 1000) * 1000000L;
    return 0;
}

struct Engine {
    std::vector<Node> nodes;
    std::string text, dir, error;
    Logics manager;
    Logic* logic = nullptr;
    uint8_t boolStim[BOOL_STIMULI] = {};
    double decStim[DEC_STIMULI] = {};
    lua_State* L = nullptr;
    int passRef = LUA_NOREF, stimRef = LUA_NOREF, valuesRef = LUA_NOREF;
    int64_t pass = 0;
    uint64_t ms = 10000000;
    int32_t luaTick = 0;
    double luaNextTick = 0;
    bool ok = false;

    Engine(int count, int only) {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        if (!g_StateMachineWorker.table.buffer) StateMachineWorker_Initialize(); // once for both sections

        g_Portability_Platform.clock_gettime = WallClock;
        char pattern[] = "/tmp/ormu-bench-timing-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        std::string storage = dir + "/storage";
        mkdir(storage.c_str(), 0700);
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0) abort();
        wString_Set(&manager.storage, storage.c_str());
        nodes = MakeGraph(count, only);
        text = Document(nodes);
        if (!Load() || !LoadLua()) return;
        ok = Compare(only == 0);
    }
    ~Engine() {
        Logic_Dispose(logic);
        if (L) lua_close(L);
        g_Portability_Platform.clock_gettime = nullptr;
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind("/tmp/ormu-bench-timing-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }

    bool Load() {
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        int rc = Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &logic);
        jansson_decref(doc);
        if (rc != 0 || (size_t)logic->blocks.count != nodes.size()) {
            error = "Logic_Initialize: " + std::to_string(rc);
            return false;
        }
        for (const Node& n : nodes)
            for (size_t i = 0; i < n.sources.size(); i++) {
                if (n.sources[i].from != Source::STIMULUS) continue;
                const Port& in = n.type->inputs[i];
                void** slot = nullptr;
                if (!LogicBlock_GetInput(Logic_GetBlock(logic, (uint32_t)n.id), KindName(in.kind), in.name, &slot)) {
                    error = std::string("no input ") + in.name;
                    return false;
                }
                *slot = in.kind == BOOL ? (void*)&boolStim[n.sources[i].index] : (void*)&decStim[n.sources[i].index];
            }
        return true;
    }

    int LuaSlot(const Source& s, Kind kind) const {
        if (s.from == Source::STIMULUS) return 1 + s.index + (kind == DEC ? BOOL_STIMULI : 0);
        return nodes[(size_t)s.index - 1].slot + s.output;
    }

    bool LoadLua() {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_newtable(L);
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        int storeRef = luaL_ref(L, LUA_REGISTRYINDEX);
        if (luaL_loadstring(L, LUA_BLOCKS) != LUA_OK) return LuaError();
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, storeRef);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) return LuaError();
        int types = lua_gettop(L);
        // F: the pass functions in block order.
        lua_createtable(L, (int)nodes.size(), 0);
        int fns = lua_gettop(L);
        for (const Node& n : nodes) {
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
                if (n.sources[i].from == Source::NONE) continue;
                lua_pushinteger(L, LuaSlot(n.sources[i], n.type->inputs[i].kind));
                lua_rawseti(L, -2, (lua_Integer)i + 1);
            }
            lua_pushinteger(L, n.slot);
            lua_pushinteger(L, n.id);
            if (lua_pcall(L, 4, 1, 0) != LUA_OK) return LuaError();
            lua_rawseti(L, fns, n.id);
        }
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
        lua_settop(L, 0);
        return true;
    }
    bool LuaError() {
        error = std::string("Lua: ") + lua_tostring(L, -1);
        return false;
    }

    // One pass of this system: the stimuli, then the application's task step.
    void PassC() {
        Stimuli(pass, boolStim, decStim);
        Logic_TaskWork(logic->task, ms);
    }
    // The Work of every block in list order, without the framework around it.
    void WorkC(int32_t tick) {
        Stimuli(pass, boolStim, decStim);
        double now = (double)ms / 1000.0;
        for (LinkedList_Node* n = logic->blocks.head; n; n = n->next) {
            LogicBlock* b = (LogicBlock*)n->item;
            b->Work(b->instance, tick, now);
        }
    }
    void PassLua() {
        double now = (double)ms / 1000.0;
        int32_t tick = -1;
        if (now >= luaNextTick) {
            luaNextTick = now + 1.0;
            tick = ++luaTick;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, stimRef);
        lua_pushinteger(L, pass);
        lua_call(L, 1, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, passRef);
        lua_pushnumber(L, now);
        lua_pushinteger(L, tick);
        lua_pushnumber(L, (double)g_Wall / 1000.0);
        lua_call(L, 3, 0);
    }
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
        for (int p = 0; p < 1500; p++) {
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
                    bool same = at && (out.kind == DEC ? lua_tonumber(L, -1) == *(double*)at
                                                       : lua_tointeger(L, -1) == *(uint8_t*)at);
                    double lua = lua_tonumber(L, -1);
                    lua_pop(L, 1);
                    if (!same) {
                        char why[200];
                        snprintf(why, sizeof why, "pass %d: block %d (type %d) %s: this system %.17g, Lua %.17g", p,
                                 n.id, n.type->type, out.name,
                                 at ? (out.kind == DEC ? *(double*)at : *(uint8_t*)at) : -1.0, lua);
                        error = why;
                        lua_pop(L, 1);
                        return false;
                    }
                }
            }
            Advance();
        }
        lua_pop(L, 1);
        return true;
    }
};

// Samples of one figure with its order statistics.
struct Samples {
    std::vector<double> x;
    void Report(benchmark::State& state, const char* prefix) {
        if (x.empty()) return;
        std::sort(x.begin(), x.end());
        auto at = [&](double q) {
            size_t i = 0;
            LogicBlock_ToInteger((double)(x.size() - 1) * q, &i);
            return x[std::min(x.size() - 1, i)];
        };
        state.counters[std::string(prefix) + "_min"] = x.front();
        state.counters[std::string(prefix) + "_p50"] = at(0.5);
        state.counters[std::string(prefix) + "_p99"] = at(0.99);
        state.counters[std::string(prefix) + "_max"] = x.back();
        state.counters["over_200us"] = (double)(x.end() - std::upper_bound(x.begin(), x.end(), 200.0));
        state.counters["over_1ms"] = (double)(x.end() - std::upper_bound(x.begin(), x.end(), 1000.0));
        state.counters["passes"] = (double)x.size();
    }
};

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
        e.WorkC((int32_t)(e.pass % 50 == 0 ? e.pass / 50 : -1));
        c += NowUs() - t0;
        e.Advance();
        iterations++;
    }
    // The Lua blocks over as many passes, after this system's.
    double lua = 0;
    for (uint64_t i = 0; i < iterations; i++) {
        double t0 = NowUs();
        e.PassLua();
        lua += NowUs() - t0;
        e.Advance();
    }
    state.counters["ns_per_block"] = c * 1000.0 / (double)iterations / APP_BLOCKS;
    state.counters["lua_ns_per_block"] = lua * 1000.0 / (double)iterations / APP_BLOCKS;
    state.counters["lua_over_this"] = lua / c;
}
BENCHMARK(BM_TimingTypeWork)
    ->Arg(601)->Arg(602)->Arg(606)->Arg(614)->Arg(607)->Arg(610)->Arg(706)->Arg(712)->Arg(1303)->Arg(305)->Arg(1304)
    ->Unit(benchmark::kMicrosecond);

Engine& App() {
    static Engine engine(APP_BLOCKS, 0);
    return engine;
}

// Passes of the whole application, each one step timed apart.
template <typename Step> void AppPasses(benchmark::State& state, Step step) {
    Engine& e = App();
    if (!e.ok) return state.SkipWithError(e.error.c_str());
    Samples eval;
    for (auto _ : state) {
        double t0 = NowUs();
        step(e);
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
    AppPasses(state, [](Engine& e) { e.WorkC((int32_t)(e.pass % 50 == 0 ? e.pass / 50 : -1)); });
}
BENCHMARK(BM_TimingAppWork)->Unit(benchmark::kMicrosecond);

void BM_TimingLuaAppPass(benchmark::State& state) {
    AppPasses(state, [](Engine& e) { e.PassLua(); });
}
BENCHMARK(BM_TimingLuaAppPass)->Unit(benchmark::kMicrosecond);

} // namespace timing
} // namespace

// ======================================================================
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
namespace valueblocks {

constexpr char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr double T0 = 1774745999; // 2026-03-29T00:59:59Z

// A scratch manager with its storage folder, for every benchmark here.
struct Folder {
    Logics manager;
    std::string dir;
    Folder() {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        StateMachineWorker_Initialize();
        char pattern[] = "/tmp/ormu-bench-values-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        mkdir((dir + "/storage").c_str(), 0700);
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0) abort();
        wString_Set(&manager.storage, (dir + "/storage").c_str());
        setenv("TZ", ZONE, 1);
        tzset();
    }
    ~Folder() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind("/tmp/ormu-bench-values-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }
};

Folder& TheFolder() {
    static Folder folder;
    return folder;
}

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
    double base, step; // DEC: base + (k % 97) x step; BOOL: base; STRING: fixed text
};

struct BlockCase {
    int type;
    const char* name;
    const char* constants;
    std::vector<Input> inputs;
};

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

struct Single {
    Logic* logic = nullptr;
    LogicBlock* block = nullptr;
    const BlockCase* blockCase = nullptr;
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
        for (size_t i = 0; i < blockCase->inputs.size(); i++) {
            const Input& in = blockCase->inputs[i];
            void** slot = nullptr;
            if (!LogicBlock_GetInput(block, KindName(in.kind), in.name, &slot)) {
                error = std::string("no input ") + in.name;
                return;
            }
            if (in.kind == DEC) *slot = &decs[i];
            if (in.kind == BOOL) *slot = &bools[i];
            if (in.kind == STRING) {
                if (wString_Initialize(&strings[i], 16) != 0) abort();
                wString_Set(&strings[i], "1234.5");
                *slot = &strings[i];
            }
        }
        Set(0);
    }
    ~Single() {
        Logic_Dispose(logic);
        for (wString& s : strings)
            wString_Dispose(&s);
    }
    void Set(uint32_t k) {
        for (size_t i = 0; i < blockCase->inputs.size(); i++) {
            const Input& in = blockCase->inputs[i];
            if (in.kind == DEC) decs[i] = in.base + (double)(k % 97) * in.step;
            if (in.kind == BOOL) bools[i] = (uint8_t)in.base;
        }
    }
    double Dec(const char* name) {
        void* at = nullptr;
        return LogicBlock_GetOutput(block, "DEC", name, &at) ? *(double*)at : NAN;
    }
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
        LogicBlock_Work(s.block, (int32_t)(k & 0x3FFFFFFF) + 1, now += 1e-6);
    }
}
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

struct LuaPeer {
    lua_State* L = nullptr;
    int runRef = LUA_NOREF;
    std::string error;
    LuaPeer() {
        L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_loadstring(L, LUA_FORMULAS) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            error = std::string("Lua: ") + lua_tostring(L, -1);
            return;
        }
        runRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~LuaPeer() {
        if (L) lua_close(L);
    }
    // n passes from call k on; the first output after the last.
    double Run(int type, uint32_t k, int n) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, runRef);
        lua_pushinteger(L, type);
        lua_pushinteger(L, k);
        lua_pushinteger(L, n);
        lua_call(L, 3, 2);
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
    for (int i = 1; i <= n; i++) {
        s.Set(k + (uint32_t)i);
        LogicBlock_Work(s.block, -1, now += 1e-6);
    }
    return s.blockCase->type == 702 ? s.Bool("Output") : s.Dec("Output");
}

// Both engines over 500 single passes: the same output after each.
bool Agree(Single& s, std::string& error) {
    double now = 10.0;
    for (uint32_t k = 0; k < 500; k++) {
        double a = RunBlock(s, k, 1, now), b = ThePeer().Run(s.blockCase->type, k, 1);
        if (!(a == b || (std::isnan(a) && std::isnan(b)))) {
            error = std::string(s.blockCase->name) + " differs at call " + std::to_string(k) + ": " +
                    std::to_string(a) + " against Lua's " + std::to_string(b);
            return false;
        }
    }
    return true;
}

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
        k += BATCH;
    }
    PerCall(state);
}
BENCHMARK(BM_ValueBlock)->Arg(701)->Arg(702)->Arg(703)->Arg(707)->Unit(benchmark::kMicrosecond);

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

std::string MixDocument() {
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const auto& types = MixTypes();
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
            bool later = next() % 100 < 6;
            for (int tries = 0; tries < 40; tries++) {
                int from = later ? id + 1 + (int)(next() % 30) : id - 1 - (int)(next() % 30);
                if (from < 1 || from > BLOCKS) continue;
                const MixType& src = *nodes[from - 1];
                std::vector<const char*> fits;
                for (auto& [k, out] : src.outputs)
                    if (k == kind) fits.push_back(out);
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
    if (!logic || logic->blocks.count != BLOCKS)
        return state.SkipWithError("the mixed application did not load");
    uint64_t ms = 3000000;
    Stats all, ticks, writes;
    uint64_t overWithoutWrite = 0;
    for (auto _ : state) {
        int32_t tick = logic->tickCounter;
        double mark = FlushMark(logic);
        double t0 = NowUs();
        Logic_TaskWork(logic->task, ms += 20);
        double us = NowUs() - t0;
        all.Add(us);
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

// ==== Control and conditioning blocks ====
//
// - BM_ControlPass/<type>: one pass over 50 blocks of one type (sequencers,
//   dimmer, filter, scaler, damper, PID regulator, thermostat) through
//   Logic_Work, beside the same 50 blocks as Lua 5.4 closures called from one
//   chunk, in the same run: counters c_us and lua_us per pass and their
//   ratio lua_over_c. Inputs are driven from a stimulus table (demand sweeps,
//   button patterns, sines); the two sides are checked to give the same
//   outputs on 3000 passes before anything is timed.
// - BM_AnalogScalerLookup/<points> beside BM_GslInterpEval/<points>: curve
//   look-ups at 2, 10 and 50 points, GSL's linear gsl_interp_eval with an
//   accelerator on the same points and queries (libgsl-dev, scripts/setup bench).
#include "logics/Logics_AnalogScaler.h"

#include <gsl/gsl_interp.h>

#include <array>

namespace control_bench {

constexpr int INSTANCES = 50;
constexpr int STIM_PASSES = 4000;

struct Port {
    bool dec;
    const char* name;
};

// One block type of the comparison: its inputs (stimulus slots 0..3, DEC or
// BOOL), its outputs, the constants of instance i and the Lua New(i, base).
struct Kind {
    int type;
    const char* name;
    std::vector<Port> inputs;
    std::vector<Port> outputs;
    std::string (*constants)(int i);
    void (*stimulus)(int pass, double s[4]);
    const char* lua;
};

std::string NoConstants(int) {
    return "";
}

// ---- stimuli ----

void StimBinary(int p, double s[4]) {
    s[0] = std::fmod(p * 0.7, 130.0) - 15;
    s[1] = (p / 97) % 5 == 4;
}
void StimSequencer(int p, double s[4]) {
    s[0] = 50 + 50 * std::sin(p / 200.0);
    s[1] = (p / 600) % 4 != 3;
}
void StimDimmer(int p, double s[4]) {
    int q = p % 1000;
    s[0] = std::fmod(p * 1.3, 120.0) - 5;
    s[1] = q < 10 || (q >= 30 && q < 36) || (q >= 100 && q < 400) || (q >= 800 && q < 806);
    s[2] = q >= 500 && q < 503;
    s[3] = q >= 700 && q < 760;
}
void StimFilter(int p, double s[4]) {
    s[0] = 20 + 5 * std::sin(p / 30.0) + ((p / 200) % 2 ? 30 : 0);
    s[1] = p % 1000 > 950;
}
void StimScaler(int p, double s[4]) {
    s[0] = std::fmod(p * 0.37, 80.0) - 10;
}
void StimDamper(int p, double s[4]) {
    s[0] = (p / 150) % 2 ? 10 : -5;
    s[1] = p % 1000 == 999;
    s[2] = p % 500 >= 400 && p % 500 < 450;
}
void StimTemperature(int p, double s[4]) {
    s[0] = 20 + 3 * std::sin(p / 100.0);
}
void StimThermostat(int p, double s[4]) {
    s[0] = 20 + 3 * std::sin(p / 40.0);
}

// ---- the Lua side: each chunk defines New(i, base) returning the closure
// of instance i, which takes (now, s1, s2, s3, s4) and writes its outputs
// to v[base + 1 ...] (BOOL as 0 or 1).

const char* kLuaBinary = R"(
local function New(i, base)
  local n, typ = 2 + i % 3, i % 2
  local st = {0, 0, 0, 0}
  local eff, rem = 0, 0
  return function(now, a, dis)
    if dis == 1 or n <= 1 then
      st[1], st[2], st[3], st[4] = 0, 0, 0, 0 eff = 0 rem = 0
    elseif a >= 100 then
      for k = 1, 4 do st[k] = (k <= n) and 1 or 0 end eff = 100 rem = 0
    elseif not (a >= 0) then
      st[1], st[2], st[3], st[4] = 0, 0, 0, 0 eff = 0
      if typ == 1 then rem = eff - a else rem = a - eff end
    else
      local steps = 2.0 ^ n
      if typ == 1 then steps = steps - 1 end
      local width = 100 / steps
      local count = (typ == 1) and steps or steps + 1
      local d, j = 0, 0
      while j < count do
        if typ == 1 or j > 0 then d = d + 1 end
        if j * width <= a and a < (j + 1) * width then break end
        j = j + 1
      end
      for k = 1, 4 do st[k] = (d >> (k - 1)) & 1 end
      if typ == 1 then eff = d * width rem = eff - a else eff = d * 100 / (2.0 ^ n - 1) rem = a - eff end
    end
    v[base + 1], v[base + 2], v[base + 3], v[base + 4] = st[1], st[2], st[3], st[4]
    v[base + 5], v[base + 6] = eff, rem
  end
end
)";

const char* kLuaSequencer = R"(
local function New(i, base)
  local on, off, mode, st, hold = {}, {}, {}, {}, {}
  for k = 1, 6 do
    if k <= 4 then on[k] = 10 * k + i % 5 off[k] = on[k] - 5 else on[k] = 0 off[k] = 0 end
    mode[k] = (on[k] > off[k]) and 1 or ((on[k] < off[k]) and 2 or 0)
    st[k] = 0 hold[k] = 0
  end
  local minOn, minOff, dOn, dOff = 1, 1, 2, 1
  local nextOn, nextOff, enabled, count = 0, 0, 0, 0
  return function(now, a, en)
    if en == 0 then
      if enabled == 1 then
        for k = 1, 6 do st[k] = 0 hold[k] = 0 end
        enabled = 0 count = 0
      end
    else
      enabled = 1 count = 0
      for k = 1, 6 do
        local m = mode[k]
        if m ~= 0 then
          if hold[k] > 0 then
            if now >= hold[k] then hold[k] = 0 end
          elseif st[k] == 0 then
            local want
            if m == 1 then want = a >= on[k] else want = a < on[k] end
            if want and now >= nextOn then st[k] = 1 hold[k] = now + minOn nextOn = now + dOn end
          else
            local want
            if m == 1 then want = a < off[k] else want = a >= off[k] end
            if want and now >= nextOff then st[k] = 0 hold[k] = now + minOff nextOff = now + dOff end
          end
          count = count + st[k]
        end
      end
    end
    v[base + 1] = enabled
    for k = 1, 6 do v[base + 1 + k] = st[k] end
    v[base + 8] = count
  end
end
)";

const char* kLuaDimmer = R"(
local function New(i, base)
  local maxV, minV, offV, speedV, delayV = 100, 10, 0, 3 + i % 4, 1
  local out, active, atMax, atMin, delayLeft = 0, 0, 0, 0, 0
  local dir, press, window, endD, fade, last = 1, 0, 0, 0, 0, 0
  local upLatch, setLatch = 0, 0
  local mx, mn, off, speed, delay = 0, 0, 0, 0, 0
  local function Fade(d, now)
    if fade > 0 then
      local step = (mx - mn) / speed * (now - fade)
      if d == 0 then out = out + step else out = out - step end
    end
    fade = now
  end
  local function Switch()
    if out > off then last = out out = off else out = last end
  end
  local function WaitAtEnd(nxt, now)
    if endD == 0 then endD = now + delay end
    if now >= endD then delayLeft = 0 fade = 0 dir = nxt else delayLeft = endD - now end
  end
  return function(now, input, push, set, up)
    mx, mn, speed, delay, off = maxV, minV, speedV, delayV, offV
    if mn > last then last = mn end
    if speed < 0 then speed = 0 end
    if off > mn then mn = off end
    if mn > mx then mx = mn end
    if push == 1 then
      if window > 0 then window = 0 dir = (dir == 0) and 1 or 0 end
      if press == 0 then press = now + delay endD = 0 fade = 0
      elseif now < press then delayLeft = press - now
      else
        delayLeft = 0
        if dir == 0 then
          if out < mx then Fade(0, now) endD = 0 else WaitAtEnd(1, now) end
        else
          if out > mn then Fade(1, now) endD = 0 else WaitAtEnd(0, now) end
        end
      end
    else
      if window == 0 then
        if 0 < press and now < press then window = now + delay / 2 end
        delayLeft = 0
      elseif now >= window then window = 0 Switch()
      else delayLeft = window - now end
      press = 0
    end
    if up ~= 1 then upLatch = 0 else
      if upLatch == 0 then fade = 0 upLatch = 1 end
      Fade(0, now)
    end
    if set ~= 1 then setLatch = 0 elseif setLatch == 0 then setLatch = 1 out = input end
    if out ~= out then out = 0 end
    if out > mx then out = mx elseif out < off then out = off elseif out ~= off and out < mn then out = mn end
    v[base + 1], v[base + 2] = out, delayLeft
    v[base + 3] = (out ~= off) and 1 or 0
    v[base + 4] = (out == mx) and 1 or 0
    v[base + 5] = (out == mn) and 1 or 0
  end
end
)";

const char* kLuaFilter = R"(
local function New(i, base)
  local startup, level, threshold, aggr = 0.1, 10 + i % 3, 10, 10
  local out, strength, startD, lastT, lastIn = 0, 0, 0, 0, 0
  local huge = math.huge
  return function(now, x, bypass)
    if startD == 0 then startD = now + startup
    elseif now >= startD then
      if x == x and x ~= huge and x ~= -huge then
        if lastT == 0 then lastT = now lastIn = x end
        if bypass == 1 then out = x else
          local s = level
          if math.abs(x - out) < threshold then s = s + aggr end
          s = s * (1 + (now - lastT) / 1000)
          strength = s lastIn = x
          local nx = out + (x - out) / (1 + s)
          if nx == nx and nx ~= huge and nx ~= -huge then out = nx end
        end
      end
      lastT = now
    end
    v[base + 1], v[base + 2] = out, strength
  end
end
)";

const char* kLuaScaler = R"(
local function New(i, base)
  local o = i % 4
  local px = {0 + o, 10 + o, 20 + o, 40 + o, 60 + o}
  local py = {0, 100, 150, 160, 200}
  local n = #px
  local out, err, sh, sl = 0, 0, 0, 0
  return function(now, x)
    err, sh, sl = 0, 0, 0
    local lo, hi
    for k = 1, n do
      if px[k] >= x then hi = k break end
      if px[k] <= x then lo = k end
    end
    if not lo and not hi then err = 1
    elseif not lo then out = py[hi] sl = (x ~= px[hi]) and 1 or 0
    elseif not hi then out = py[lo] sh = 1
    elseif x == px[hi] then out = py[hi]
    else out = py[lo] + (x - px[lo]) / (px[hi] - px[lo]) * (py[hi] - py[lo]) end
    v[base + 1], v[base + 2], v[base + 3], v[base + 4] = out, err, sh, sl
  end
end
)";

const char* kLuaDamper = R"(
local function New(i, base)
  local span, time = 1 + i % 3, 1
  local rate = math.abs(span / time)
  local out, lastT = 0, 0
  return function(now, x, set, pause)
    if lastT == 0 then lastT = now
    else
      if set == 1 then
        if x == x then out = x end
        lastT = now
      elseif pause == 1 then lastT = now
      elseif span == 0 or time == 0 then
        if x == x then out = x end
        lastT = now
      else
        local step = rate * (now - lastT)
        if x == x and step == step then
          if x > out then out = out + step if out > x then out = x end
          else out = out - step if out < x then out = x end end
        end
        lastT = now
      end
    end
    if out ~= out then out = 0 end
    v[base + 1] = out
  end
end
)";

const char* kLuaPID = R"(
local function New(i, base)
  local sp, P, I, D, lo, hi = 20 + i % 3, 10, 300, 1, 0, 100
  local bias, errLimit, ts, deadZone, damping = 0, 0, 1, 0, 100
  -- the core
  local sum, lastErr, lastInt, lastCompute, rawOut, integrating, ctl = 0, 0, 0, 0, 0, false, 0
  local meas = 0
  local function Compute(now)
    local e = sp - meas
    local gain = (hi - lo) / P
    local pTerm = gain * e
    local integrates = I > 0 and math.abs(e) >= errLimit
    local candidate = sum
    if integrates then candidate = candidate + (lastInt + e) / 2 * ts * (gain / I) end
    local dTerm = D * ((e - lastErr) / ts)
    local u = bias + ((pTerm + candidate) + dTerm)
    local raw, s2, o, li, integ = u, candidate, u, integrates and e or 0, integrates
    if u > hi then
      if I > 0 then s2 = candidate - (u - hi) end
      o = hi raw = hi integ = false
    elseif u < lo then
      if I > 0 then s2 = candidate + (lo - u) end
      o = lo raw = lo integ = false
    end
    rawOut = raw sum = s2 lastInt = li integrating = integ lastErr = e lastCompute = now ctl = o
  end
  local computed = false
  local out, undamped, err, damped, lastDamp, rate = 0, 0, 0, 0, 0, (hi - lo) / damping
  return function(now, t)
    meas = t
    if not computed then Compute(now) computed = true
    elseif math.abs(meas - sp) > deadZone then
      if lastCompute == 0 then lastCompute = now
      elseif now - lastCompute >= ts then Compute(now) end
    end
    undamped = ctl
    if undamped > hi then undamped = hi elseif undamped < lo then undamped = lo end
    local dt = 0
    if lastDamp > 0 then dt = now - lastDamp end
    lastDamp = now
    if damped < lo then damped = lo elseif damped > hi then damped = hi end
    local step = rate * dt
    if undamped > damped then damped = damped + step if damped > undamped then damped = undamped end
    elseif damped > undamped then damped = damped - step if damped < undamped then damped = undamped end end
    local h = 100 * damped
    if h >= 0 then h = math.floor(h) else h = math.ceil(h) end
    out = h / 100
    err = meas - sp
    v[base + 1], v[base + 2], v[base + 3], v[base + 4] = out, undamped, rawOut, err
    v[base + 5] = integrating and 1 or 0
  end
end
)";

const char* kLuaThermostat = R"(
local function New(i, base)
  local sp, hyst, cooling = 20 + i % 3, 1 + (i % 2) * 0.5, i % 2
  local active = 0
  return function(now, t)
    local high, low = sp + hyst, sp - hyst
    if cooling == 1 then
      if t >= high then active = 1 elseif t <= low then active = 0 end
    else
      if t <= low then active = 1 elseif t >= high then active = 0 end
    end
    v[base + 1], v[base + 2] = active, 0
  end
end
)";

std::string ConstBinary(int i) {
    return "\"StageNumber\": " + std::to_string(2 + i % 3) + ", \"Type\": " + std::to_string(i % 2);
}
std::string ConstSequencer(int i) {
    std::string c;
    for (int k = 1; k <= 4; k++) {
        int on = 10 * k + i % 5;
        c += (k > 1 ? ", " : "") + std::string("\"Stage") + std::to_string(k) + "_ON\": " + std::to_string(on) +
             ", \"Stage" + std::to_string(k) + "_OFF\": " + std::to_string(on - 5);
    }
    return c;
}
std::string ConstDimmer(int i) {
    return "\"Speed\": " + std::to_string(3 + i % 4);
}
std::string ConstFilter(int i) {
    return "\"StartupTime\": 0.1, \"Level\": " + std::to_string(10 + i % 3);
}
std::string ConstScaler(int i) {
    int o = i % 4;
    return "\"Curve\": \"" + std::to_string(o) + ">0;" + std::to_string(10 + o) + ">100;" + std::to_string(20 + o) +
           ">150;" + std::to_string(40 + o) + ">160;" + std::to_string(60 + o) + ">200\"";
}
std::string ConstDamper(int i) {
    return "\"Span\": " + std::to_string(1 + i % 3);
}
std::string ConstPID(int i) {
    return "\"SetPoint\": " + std::to_string(20 + i % 3) + ", \"Proportional\": 10, \"Integral\": 300";
}
std::string ConstThermostat(int i) {
    return "\"SetPoint\": " + std::to_string(20 + i % 3) + ", \"Hysteresis\": " + (i % 2 ? "1.5" : "1") +
           ", \"Cooling\": " + (i % 2 ? "true" : "false");
}

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {306, "BinarySequencer", {{true, "Input"}, {false, "Disable"}},
         {{false, "Stage1"}, {false, "Stage2"}, {false, "Stage3"}, {false, "Stage4"}, {true, "Effective"},
          {true, "Remaining"}},
         ConstBinary, StimBinary, kLuaBinary},
        {310, "Sequencer", {{true, "Input"}, {false, "Enable"}},
         {{false, "Enabled"}, {false, "Stage1"}, {false, "Stage2"}, {false, "Stage3"}, {false, "Stage4"},
          {false, "Stage5"}, {false, "Stage6"}, {true, "StageCount"}},
         ConstSequencer, StimSequencer, kLuaSequencer},
        {307, "Dimmer", {{true, "Input"}, {false, "Push"}, {false, "SetInput"}, {false, "Up"}},
         {{true, "Output"}, {true, "Delay"}, {false, "Active"}, {false, "AtMax"}, {false, "AtMin"}}, ConstDimmer,
         StimDimmer, kLuaDimmer},
        {714, "AnalogFilter", {{true, "Input"}, {false, "Bypass"}}, {{true, "Output"}, {true, "Strength"}},
         ConstFilter, StimFilter, kLuaFilter},
        {710, "AnalogScaler", {{true, "Input"}},
         {{true, "Output"}, {false, "Error"}, {false, "SaturatedHigh"}, {false, "SaturatedLow"}}, ConstScaler,
         StimScaler, kLuaScaler},
        {709, "Damper", {{true, "Input"}, {false, "Set"}, {false, "Pause"}}, {{true, "Output"}}, ConstDamper,
         StimDamper, kLuaDamper},
        {1003, "PIDRegulator", {{true, "Temperature"}},
         {{true, "Output"}, {true, "Undamped"}, {true, "Raw"}, {true, "Error"}, {false, "IntegralActive"}}, ConstPID,
         StimTemperature, kLuaPID},
        {1001, "Thermostat", {{true, "Temperature"}}, {{false, "Active"}, {false, "Error"}}, ConstThermostat,
         StimThermostat, kLuaThermostat},
    };
    return kinds;
}

struct Pair {
    const Kind* kind = nullptr;
    Logics manager;
    std::string dir;
    Logic* logic = nullptr;
    double dec[4] = {};   // the stimulus as the blocks read it
    uint8_t bools[4] = {};
    std::vector<std::vector<void*>> outputs; // per instance, per output
    std::vector<std::array<double, 4>> stim; // STIM_PASSES rows
    lua_State* L = nullptr;
    int passRef = LUA_NOREF, valuesRef = LUA_NOREF;
    int pass = 0;
    bool ok = false;
    std::string error;

    explicit Pair(const Kind& k) : kind(&k) {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        char pattern[] = "/tmp/ormu-bench-control-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        if (dir.empty()) {
            error = "no scratch folder";
            return;
        }
        std::string storage = dir + "/storage";
        mkdir(storage.c_str(), 0700);
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0) abort();
        wString_Set(&manager.storage, storage.c_str());
        for (int p = 0; p < STIM_PASSES; p++) {
            std::array<double, 4> s{};
            k.stimulus(p, s.data());
            stim.push_back(s);
        }
        if (!LoadC() || !LoadLua()) return;
        ok = Compare();
    }
    ~Pair() {
        Logic_Dispose(logic);
        if (L) lua_close(L);
        wString_Dispose(&manager.storage);
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind("/tmp/ormu-bench-control-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }

    bool LoadC() {
        std::string text = "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-bbbbbbbbbbbb\", \"name\": \"Control\", "
                           "\"block\": [";
        for (int i = 1; i <= INSTANCES; i++)
            text += std::string(i > 1 ? ", " : "") + "{\"id\": " + std::to_string(i) + ", \"type\": " +
                    std::to_string(kind->type) + ", \"uuid\": \"" + BlockUuid(i) + "\", \"constant\": {" +
                    kind->constants(i) + "}}";
        text += "]}";
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        int rc = Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &logic);
        jansson_decref(doc);
        if (rc != 0 || logic->blocks.count != INSTANCES) {
            error = std::string(kind->name) + ": Logic_Initialize " + std::to_string(rc);
            return false;
        }
        for (int i = 1; i <= INSTANCES; i++) {
            LogicBlock* block = Logic_GetBlock(logic, i);
            for (size_t n = 0; n < kind->inputs.size(); n++) {
                const Port& in = kind->inputs[n];
                void** slot = nullptr;
                if (!LogicBlock_GetInput(block, in.dec ? "DEC" : "BOOL", in.name, &slot)) {
                    error = std::string(kind->name) + ": no input " + in.name;
                    return false;
                }
                *slot = in.dec ? (void*)&dec[n] : (void*)&bools[n];
            }
            std::vector<void*> outs;
            for (const Port& out : kind->outputs) {
                void* at = nullptr;
                if (!LogicBlock_GetOutput(block, out.dec ? "DEC" : "BOOL", out.name, &at)) {
                    error = std::string(kind->name) + ": no output " + out.name;
                    return false;
                }
                outs.push_back(at);
            }
            outputs.push_back(outs);
        }
        return true;
    }

    bool LoadLua() {
        L = luaL_newstate();
        luaL_openlibs(L);
        std::string chunk = "local v = {}\n" + std::string(kind->lua) + "local F = {}\nfor i = 1, " +
                            std::to_string(INSTANCES) + " do F[i] = New(i, (i - 1) * " +
                            std::to_string(kind->outputs.size()) +
                            ") end\nreturn function(now, s1, s2, s3, s4) for i = 1, " + std::to_string(INSTANCES) +
                            " do F[i](now, s1, s2, s3, s4) end end, v\n";
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 2, 0) != LUA_OK) {
            error = std::string(kind->name) + " Lua: " + lua_tostring(L, -1);
            return false;
        }
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        passRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return true;
    }

    double Now() const { return 1000.0 + pass * 0.02; }

    void PassC() {
        const std::array<double, 4>& s = stim[pass % STIM_PASSES];
        for (int n = 0; n < 4; n++) {
            dec[n] = s[n];
            bools[n] = s[n] != 0;
        }
        Logic_Work(logic, -1, Now());
    }
    void PassLua() {
        const std::array<double, 4>& s = stim[pass % STIM_PASSES];
        lua_rawgeti(L, LUA_REGISTRYINDEX, passRef);
        lua_pushnumber(L, Now());
        for (int n = 0; n < 4; n++) lua_pushnumber(L, s[n]);
        lua_call(L, 5, 0);
    }

    bool Compare() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        int values = lua_gettop(L);
        for (; pass < 3000; pass++) {
            PassC();
            PassLua();
            for (int i = 0; i < INSTANCES; i++)
                for (size_t k = 0; k < kind->outputs.size(); k++) {
                    lua_rawgeti(L, values, i * (int)kind->outputs.size() + (int)k + 1);
                    double lua = lua_tonumber(L, -1);
                    lua_pop(L, 1);
                    double c = kind->outputs[k].dec ? *(double*)outputs[i][k] : *(uint8_t*)outputs[i][k];
                    if (!(std::fabs(c - lua) <= 1e-9 * std::max(1.0, std::fabs(c)))) {
                        error = std::string(kind->name) + ": pass " + std::to_string(pass) + " block " +
                                std::to_string(i + 1) + " " + kind->outputs[k].name + ": " + std::to_string(c) +
                                " vs Lua " + std::to_string(lua);
                        lua_pop(L, 1);
                        return false;
                    }
                }
        }
        lua_pop(L, 1);
        return true;
    }
};

double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Ten passes of each engine per iteration, one after the other, over the
// same stimulus rows.
void BM_ControlPass(benchmark::State& state) {
    const Kind& kind = Kinds()[(size_t)state.range(0)];
    state.SetLabel(kind.name);
    if (!g_StateMachineWorker.table.buffer) StateMachineWorker_Initialize(); // once for every section
    {
        Pair pair(kind);
        if (!pair.ok) {
            state.SkipWithError(pair.error.c_str());
        } else {
            double c = 0, lua = 0;
            uint64_t passes = 0;
            for (auto _ : state) {
                int start = pair.pass;
                double t0 = NowSeconds();
                for (int i = 0; i < 10; i++, pair.pass++) pair.PassC();
                double t1 = NowSeconds();
                pair.pass = start;
                for (int i = 0; i < 10; i++, pair.pass++) pair.PassLua();
                double t2 = NowSeconds();
                c += t1 - t0;
                lua += t2 - t1;
                passes += 10;
                state.SetIterationTime((t1 - t0) / 10); // the time column: one C pass
            }
            state.counters["c_us"] = c / (double)passes * 1e6;
            state.counters["lua_us"] = lua / (double)passes * 1e6;
            state.counters["lua_over_c"] = c > 0 ? lua / c : 0;
            state.counters["blocks"] = INSTANCES;
        }
    }
}
// The manual time counts one C pass while an iteration runs ten of each
// engine (some 200 C passes' worth of time with Lua's): a short minimum
// keeps a repetition near ten seconds instead of minutes.
BENCHMARK(BM_ControlPass)->DenseRange(0, 7)->UseManualTime()->MinTime(0.05)->Unit(benchmark::kMicrosecond);

// ---- AnalogScaler look-ups beside GSL ----

struct Curve {
    std::vector<double> x, y, queries;
    std::string text;
    explicit Curve(int n) {
        uint32_t seed = 99;
        double at = -20;
        for (int i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            at += 0.5 + (seed >> 8) % 1000 / 500.0;
            x.push_back(at);
            y.push_back(std::sin(at / 7) * 50);
            char piece[64];
            snprintf(piece, sizeof piece, "%s%.17g>%.17g", i ? ";" : "", x.back(), y.back());
            text += piece;
        }
        for (int i = 0; i < 4096; i++) {
            seed = seed * 1103515245u + 12345u;
            queries.push_back(x.front() + (x.back() - x.front()) * ((seed >> 8) % 100000) / 100000.0);
        }
    }
};

// A scaler block of its own in an application of its own.
struct Scaler {
    Logics manager;
    std::string dir;
    Logic* logic = nullptr;
    Logics_AnalogScaler* scaler = nullptr;
    double input = 0;
    explicit Scaler(const Curve& curve) {
        char pattern[] = "/tmp/ormu-bench-scaler-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0) abort();
        wString_Set(&manager.storage, (dir + "/storage").c_str());
        std::string text = "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-cccccccccccc\", \"block\": [{\"id\": 1, "
                           "\"type\": 710, \"uuid\": \"" + std::string(BlockUuid(1)) + "\", \"constant\": {\"Curve\": \"" +
                           curve.text + "\"}}]}";
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        if (Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &logic) == 0) {
            LogicBlock* block = Logic_GetBlock(logic, 1);
            void** slot = nullptr;
            if (block && LogicBlock_GetInput(block, "DEC", "Input", &slot)) {
                *slot = &input;
                scaler = (Logics_AnalogScaler*)block->instance;
            }
        }
        jansson_decref(doc);
    }
    ~Scaler() {
        Logic_Dispose(logic);
        wString_Dispose(&manager.storage);
        if (!dir.empty()) rmdir(dir.c_str());
    }
    double Lookup(double x) {
        input = x;
        Logics_AnalogScaler_Work(scaler, -1, 0);
        return scaler->output;
    }
};

void BM_AnalogScalerLookup(benchmark::State& state) {
    Curve curve((int)state.range(0));
    if (!g_StateMachineWorker.table.buffer) StateMachineWorker_Initialize();
    {
        Scaler s(curve);
        if (!s.scaler || s.scaler->curveFault) {
            state.SkipWithError("the curve did not load");
        } else {
            // Same values as GSL on every query before timing.
            gsl_interp* interp = gsl_interp_alloc(gsl_interp_linear, curve.x.size());
            gsl_interp_accel* accel = gsl_interp_accel_alloc();
            gsl_interp_init(interp, curve.x.data(), curve.y.data(), curve.x.size());
            bool same = true;
            for (double q : curve.queries) {
                double g = gsl_interp_eval(interp, curve.x.data(), curve.y.data(), q, accel);
                same = same && std::fabs(s.Lookup(q) - g) <= 1e-9 * std::max(1.0, std::fabs(g));
            }
            gsl_interp_accel_free(accel);
            gsl_interp_free(interp);
            if (!same) {
                state.SkipWithError("the scaler and GSL differ");
            } else {
                size_t i = 0;
                for (auto _ : state) benchmark::DoNotOptimize(s.Lookup(curve.queries[i++ & 4095]));
                state.SetItemsProcessed(state.iterations());
            }
        }
    }
}
BENCHMARK(BM_AnalogScalerLookup)->Arg(2)->Arg(10)->Arg(50);

void BM_GslInterpEval(benchmark::State& state) {
    Curve curve((int)state.range(0));
    gsl_interp* interp = gsl_interp_alloc(gsl_interp_linear, curve.x.size());
    gsl_interp_accel* accel = gsl_interp_accel_alloc();
    gsl_interp_init(interp, curve.x.data(), curve.y.data(), curve.x.size());
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            gsl_interp_eval(interp, curve.x.data(), curve.y.data(), curve.queries[i++ & 4095], accel));
    state.SetItemsProcessed(state.iterations());
    gsl_interp_accel_free(accel);
    gsl_interp_free(interp);
}
BENCHMARK(BM_GslInterpEval)->Arg(2)->Arg(10)->Arg(50);

} // namespace control_bench

// ======================================================================
// Calendar, price and sun blocks.
//
// - BM_SelectorTick beside BM_SelectorTickLua: one tick of a SpotpriceSelector
//   (Quarters 20) whose two days of quarter-hour prices are complete, so no
//   day is fetched again: both days selected (by price, equal prices earliest
//   first), both maps built and compared, the next switching instants found;
//   the wall clock moves 7 s per tick through the day. The Lua 5.4 peer does
//   the same on two tables of 96 items (local midnight by os.date/os.time,
//   table.sort on an index, table.concat for the maps). Both are checked to
//   give the same maps and instants over the day before anything is timed.
// - BM_SolarVsEphem: Solar blocks' evaluations (sunset, sunrise, next of
//   each, night and day) for 8 places between 60 S and 60 N at 16 instants
//   of a year, beside python3-ephem's next_rising and next_setting of the
//   Sun for the same places and instants (an Observer per place, its date
//   set per instant, standard horizon -0:34 without refraction), timed
//   inside the Python process; counters: evaluations per second of each and
//   the ratio. First each block's sunrise and sunset of the instant's UTC day
//   are checked to be within 2 minutes of ephem's first rising and setting
//   after that day's 00:00 UTC.
//
// The series of prices and the block files live in a scratch folder; the
// wall clock is injected. Lua needs liblua5.4-dev, the sun peer
// python3-ephem (scripts/setup).
#include "core/OrmuCore.h"
#include "logics/Spotprice.h"
#include "points/TimeSeriesRegistry.h"

#include <chrono>
#include <iterator>
#include <sstream>

namespace calendarblocks {

constexpr char ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr uint64_t DAY0 = 1762124400000ULL; // 2025-11-03 00:00 local
constexpr uint64_t QUARTER = 900000;

uint64_t g_Wall = DAY0;
int Gettime(clockid_t id, timespec* ts) {
    uint64_t ms = id == CLOCK_REALTIME ? g_Wall : 5000000;
    ts->tv_sec = (time_t)(ms / 1000);
    ts->tv_nsec = (long)(ms % 1000) * 1000000L;
    return 0;
}

float Price(int day, int i) {
    return (float)(40 + (i * 37 + day * 11) % 96) + (i % 13 == 0 ? 0 : 0.25f * (float)(i % 3));
}

// The scratch folder (the working directory while it lives), the zone, the
// settings, the price series with two days stored, and a manager for the blocks.
struct World {
    std::string dir, old, error;
    Logics manager;
    int user = 0;
    World() {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        char pattern[] = "/tmp/ormu-bench-calendar-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : ".";
        if (dir.empty() || chdir(dir.c_str()) != 0) {
            error = "no scratch folder";
            return;
        }
        setenv("TZ", ZONE, 1);
        tzset();
        g_OrmuCore.timezoneSet = 1;
        g_OrmuCore.config = jansson_pack("{s:i, s:{s:s}}", "area", 3, "spotprice", "host", "");
        g_Portability_Platform.clock_gettime = Gettime;
        StateMachineWorker_Initialize();
        mkdir("storage", 0700);
        LinkedList_Initialize(&manager.applications);
        if (wString_Initialize(&manager.storage, 64) != 0 || TimeSeriesRegistry_Initialize() != 0 ||
            Spotprice_InitializeGlobal(&user) != 0 || !g_Spotprice->series) {
            error = "no price series";
            return;
        }
        wString_Set(&manager.storage, "storage");
        for (int day = 0; day < 2; day++) {
            std::string body = "[";
            for (int i = 0; i < 96; i++) {
                char item[128];
                snprintf(item, sizeof item, "%s{\"SEK_per_kWh\": %.4f, \"time_start\": \"2025-11-0%dT%02d:%02d:00+01:00\"}",
                         i ? "," : "", Price(day, i) / 100.0, 3 + day, i / 4, i % 4 * 15);
                body += item;
            }
            body += "]";
            if (Spotprice_StoreResponse(g_Spotprice, body.c_str(), 0, UINT64_MAX) != 96) error = "prices not stored";
        }
    }
    ~World() {
        if (chdir(old.c_str()) != 0) {
        }
        std::string cmd = "rm -rf '" + dir + "'";
        if (dir.rfind("/tmp/ormu-bench-calendar-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }
};

World& TheWorld() {
    static World world;
    return world;
}

Logic* Load(const std::string& blocks) {
    const std::string text = std::string("{\"version\": 3, \"id\": \"0b0b0b0b-0000-4000-8000-00000000a000\", \"block\": [") +
                             blocks + "]}";
    json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
    Logic* logic = nullptr;
    if (!doc || Logic_Initialize(&TheWorld().manager, nullptr, doc, nullptr, nullptr, &logic) != 0) logic = nullptr;
    jansson_decref(doc);
    return logic;
}

void* Output(LogicBlock* block, const char* kind, const char* name) {
    void* at = nullptr;
    return LogicBlock_GetOutput(block, kind, name, &at) ? at : nullptr;
}

// ---- the selector ----

const char* const SELECTOR_LUA = R"lua(
local N, Q = 96, 900
local days = {}
for d = 1, 2 do days[d] = {start = 0, price = {}, valid = {}, sel = {}, order = {}, map = ""} end
local function fill(day, start, prices)
  day.start = start
  for i = 1, N do day.price[i] = prices[i]; day.valid[i] = true end
end
local function complete(day, start)
  if day.start ~= start then return false end
  for i = 1, N do if not day.valid[i] then return false end end
  return true
end
local function select(day, count)
  local price, valid, sel, order = day.price, day.valid, day.sel, day.order
  for i = 1, N do order[i] = i end
  table.sort(order, function(a, b)
    local va, vb = valid[a], valid[b]
    if va ~= vb then return va end
    if va and price[a] ~= price[b] then return price[a] < price[b] end
    return a < b
  end)
  local taken = 0
  for k = 1, N do
    local i = order[k]
    if valid[i] and taken < count then sel[i] = true; taken = taken + 1 else sel[i] = false end
  end
  local chars = {}
  for i = 1, N do chars[i] = (not valid[i]) and "?" or (sel[i] and "1" or "0") end
  local map = table.concat(chars)
  if map ~= day.map then day.map = map end
end
local function nextOf(from, wanted)
  local t = days[1]
  for i = math.max(from, 1), N do
    if (t.valid[i] and t.sel[i]) == wanted then return t.start + (i - 1) * Q end
  end
  t = days[2]
  for i = 1, N do
    if (t.valid[i] and t.sel[i]) == wanted then return t.start + (i - 1) * Q end
  end
  return nil
end
local state = {}
-- One tick at `now` (epoch s): the maps, Output and the next instants.
local function tick(now, count, today, tomorrow)
  local t = os.date("*t", now)
  t.hour, t.min, t.sec = 0, 0, 0
  local midnight = os.time(t)
  t.day = t.day + 1
  local next = os.time(t)
  if not complete(days[1], midnight) then fill(days[1], midnight, today) end
  if not complete(days[2], next) then fill(days[2], next, tomorrow) end
  select(days[1], count)
  select(days[2], count)
  local current = (now - midnight) // Q + 1
  if current > N then current = N + 1 end
  local on, off = nextOf(current, true), nextOf(current, false)
  state.output = on ~= nil and now >= on
  state.nextOn = on or -1
  state.nextOff = off or -1
  state.timeToNextOn = on and (now < on and on - now or 0) or -1
  state.timeToNextOff = off and (now < off and off - now or 0) or -1
  return state, days[1].map, days[2].map
end
return tick
)lua";

struct LuaSelector {
    lua_State* L = nullptr;
    int tickRef = LUA_NOREF, todayRef = LUA_NOREF, tomorrowRef = LUA_NOREF;
    std::string error;
    LuaSelector() {
        L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_loadstring(L, SELECTOR_LUA) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            error = lua_tostring(L, -1);
            return;
        }
        tickRef = luaL_ref(L, LUA_REGISTRYINDEX);
        for (int day = 0; day < 2; day++) {
            lua_createtable(L, 96, 0);
            for (int i = 0; i < 96; i++) {
                lua_pushnumber(L, (double)Price(day, i));
                lua_rawseti(L, -2, i + 1);
            }
            (day ? tomorrowRef : todayRef) = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    }
    ~LuaSelector() {
        if (L) lua_close(L);
    }
    // One tick; leaves the state table and both maps on the stack when keep.
    void Tick(uint64_t nowS, int count, bool keep) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, tickRef);
        lua_pushinteger(L, (lua_Integer)nowS);
        lua_pushinteger(L, count);
        lua_rawgeti(L, LUA_REGISTRYINDEX, todayRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, tomorrowRef);
        lua_call(L, 4, keep ? 3 : 0);
    }
    double Field(int state, const char* name) {
        lua_getfield(L, state, name);
        double v = lua_isboolean(L, -1) ? (double)lua_toboolean(L, -1) : lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
};

constexpr int SELECTOR_QUARTERS = 20;
constexpr uint64_t SELECTOR_STEP_MS = 7000;

// The selector block and the Lua peer agree over a day: maps and instants.
std::string CompareSelector(LogicBlock* block, LuaSelector& lua) {
    int32_t tick = 0;
    for (uint64_t t = DAY0 + 1000; t < DAY0 + 86400000; t += 61000) {
        g_Wall = t;
        ++tick;
        LogicBlock_Work(block, tick, 100.0 + tick);
        lua.Tick(t / 1000, SELECTOR_QUARTERS, true);
        lua_State* L = lua.L;
        const int state = lua_gettop(L) - 2;
        const std::string today = lua_tostring(L, -2), tomorrow = lua_tostring(L, -1);
        const wString* ourToday = (const wString*)Output(block, "STRING", "MapToday");
        const wString* ourTomorrow = (const wString*)Output(block, "STRING", "MapTomorrow");
        bool same = ourToday && ourTomorrow && today == ourToday->buffer && tomorrow == ourTomorrow->buffer &&
                    lua.Field(state, "output") == (double)*(uint8_t*)Output(block, "BOOL", "Output");
        for (const char* name : {"NextOn", "NextOff", "TimeToNextOn", "TimeToNextOff"}) {
            std::string field = name;
            field[0] = (char)tolower(field[0]);
            same = same && lua.Field(state, field.c_str()) == *(double*)Output(block, "DEC", name);
        }
        lua_settop(L, 0);
        if (!same) return "the selector and its Lua peer differ at " + std::to_string(t / 1000);
    }
    return "";
}

void BM_SelectorTick(benchmark::State& state) {
    World& world = TheWorld();
    if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
    Logic* logic = Load(R"({"id": 1, "type": 1403, "uuid": "0b0b0b0b-0000-4000-8000-00000000b001",
                            "constant": {"Quarters": 20}})");
    LogicBlock* block = logic ? (LogicBlock*)LinkedList_GetFirst(&logic->blocks) : nullptr;
    if (!block) return state.SkipWithError("the selector did not load");
    LuaSelector lua;
    if (!lua.error.empty()) return state.SkipWithError(lua.error.c_str());
    const std::string differ = CompareSelector(block, lua);
    if (!differ.empty()) {
        Logic_Dispose(logic);
        return state.SkipWithError(differ.c_str());
    }
    int32_t tick = 0;
    uint64_t t = DAY0;
    for (auto _ : state) {
        t = DAY0 + (t - DAY0 + SELECTOR_STEP_MS) % 86400000;
        g_Wall = t;
        ++tick;
        LogicBlock_Work(block, tick, 100.0 + tick);
    }
    benchmark::DoNotOptimize(*(uint8_t*)Output(block, "BOOL", "Output"));
    Logic_Dispose(logic);
}
BENCHMARK(BM_SelectorTick)->Unit(benchmark::kMicrosecond);

void BM_SelectorTickLua(benchmark::State& state) {
    World& world = TheWorld();
    if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
    LuaSelector lua;
    if (!lua.error.empty()) return state.SkipWithError(lua.error.c_str());
    uint64_t t = DAY0;
    for (auto _ : state) {
        t = DAY0 + (t - DAY0 + SELECTOR_STEP_MS) % 86400000;
        lua.Tick(t / 1000, SELECTOR_QUARTERS, false);
    }
}
BENCHMARK(BM_SelectorTickLua)->Unit(benchmark::kMicrosecond);

// ---- the sun ----

struct Place {
    double lat, lon;
};
const Place PLACES[] = {{0, 0},      {59.3, 18.1},  {-33.9, 18.4}, {40.7, -74.0},
                        {60, 25},    {-60, -60},    {35.7, 139.7}, {-23.5, -46.6}};
constexpr uint64_t YEAR0 = 1735689600000ULL; // 2025-01-01 00:00 UTC
// 16 instants of 2025: 23 days apart, at various hours.
uint64_t Instant(int k) {
    return YEAR0 + (uint64_t)k * 23 * 86400000ULL + (uint64_t)(k * 5 % 24) * 3600000ULL;
}
constexpr int INSTANTS = 16;

// The ephem side: "check" prints the next rising and setting from 00:00 UTC
// of each case's day (epoch s); "time" prints the µs per evaluation over `rounds` rounds of all cases.
std::string EphemScript(int rounds) {
    std::string py = "import ephem, calendar, sys, time\ncases = [";
    for (const Place& p : PLACES)
        for (int k = 0; k < INSTANTS; k++) {
            char c[96];
            snprintf(c, sizeof c, "(%.4f, %.4f, %.1f),", p.lat, p.lon, (double)(Instant(k) / 1000));
            py += c;
        }
    py += "]\n"
          "obs = {}\n"
          "for lat, lon, _ in cases:\n"
          "    o = ephem.Observer(); o.lat = str(lat); o.lon = str(lon); o.pressure = 0; o.horizon = '-0:34'\n"
          "    obs[(lat, lon)] = o\n"
          "sun = ephem.Sun()\n"
          "epoch = ephem.Date('1970/1/1')\n"
          "def ev(lat, lon, t):\n"
          "    o = obs[(lat, lon)]\n"
          "    o.date = epoch + t / 86400.0\n"
          "    return o.next_rising(sun), o.next_setting(sun)\n"
          "if sys.argv[1] == 'check':\n"
          "    for lat, lon, t in cases:\n"
          "        r, s = ev(lat, lon, t - t % 86400)\n"
          "        print(round((r - epoch) * 86400), round((s - epoch) * 86400))\n"
          "else:\n"
          "    t0 = time.perf_counter()\n"
          "    for _ in range(" + std::to_string(rounds) + "):\n"
          "        for lat, lon, t in cases:\n"
          "            ev(lat, lon, t)\n"
          "    print((time.perf_counter() - t0) / (" + std::to_string(rounds) + " * len(cases)) * 1e6)\n";
    return py;
}

std::string RunPython(const std::string& script, const char* mode) {
    const std::string path = TheWorld().dir + "/sun.py";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    fputs(script.c_str(), f);
    fclose(f);
    FILE* pipe = popen(("/usr/bin/python3 " + path + " " + mode + " 2>/dev/null").c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    return pclose(pipe) == 0 ? out : "";
}

void BM_SolarVsEphem(benchmark::State& state) {
    World& world = TheWorld();
    if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
    std::string blocks;
    int id = 0;
    for (const Place& p : PLACES) {
        char b[200];
        snprintf(b, sizeof b,
                 R"(%s{"id": %d, "type": 609, "uuid": "0b0b0b0b-0000-4000-8000-0000000001%02d", "constant": {"Latitude": %.4f, "Longitude": %.4f}})",
                 id ? "," : "", id + 1, id, p.lat, p.lon);
        blocks += b;
        id++;
    }
    Logic* logic = Load(blocks);
    if (!logic || logic->blocks.count != (int)std::size(PLACES)) return state.SkipWithError("the Solar blocks did not load");
    std::vector<LogicBlock*> solar;
    for (LinkedList_Node* n = logic->blocks.head; n; n = n->next)
        solar.push_back((LogicBlock*)n->item);

    // The day's sunrise and sunset (UTC days, as the block counts them) beside
    // ephem's next rising and setting from the same midnight.
    const std::string check = RunPython(EphemScript(1), "check");
    if (check.empty()) {
        Logic_Dispose(logic);
        return state.SkipWithError("python3-ephem is not installed (scripts/setup)");
    }
    std::istringstream lines(check);
    int32_t tick = 0;
    double worst = 0;
    for (size_t p = 0; p < solar.size(); p++)
        for (int k = 0; k < INSTANTS; k++) {
            double rise = 0, set = 0;
            lines >> rise >> set;
            g_Wall = Instant(k) - Instant(k) % 86400000;
            ++tick;
            LogicBlock_Work(solar[p], tick, 1.0 + tick);
            worst = std::max({worst, std::fabs(*(double*)Output(solar[p], "DEC", "TodaysSunrise") - rise),
                              std::fabs(*(double*)Output(solar[p], "DEC", "TodaysSunset") - set)});
        }
    if (worst > 120) {
        Logic_Dispose(logic);
        return state.SkipWithError(("the sun times differ from ephem's by " + std::to_string(worst) + " s").c_str());
    }

    const std::string timed = RunPython(EphemScript(20), "time");
    const double ephemUs = atof(timed.c_str());
    uint64_t evaluations = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int k = 0; k < INSTANTS; k++) {
            g_Wall = Instant(k);
            ++tick;
            for (LogicBlock* b : solar)
                LogicBlock_Work(b, tick, 1.0 + tick);
        }
        evaluations += solar.size() * INSTANTS;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double ours = seconds > 0 ? (double)evaluations / seconds : 0;
    const double ephem = ephemUs > 0 ? 1e6 / ephemUs : 0;
    state.SetItemsProcessed((int64_t)evaluations);
    state.counters["ours_per_s"] = ours;
    state.counters["ephem_per_s"] = ephem;
    state.counters["ratio"] = ephem > 0 ? ours / ephem : 0;
    state.counters["worst_diff_s"] = worst;
    Logic_Dispose(logic);
}
BENCHMARK(BM_SolarVsEphem)->Unit(benchmark::kMicrosecond);

} // namespace calendarblocks

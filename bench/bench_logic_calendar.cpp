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


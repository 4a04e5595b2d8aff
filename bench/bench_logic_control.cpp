// Control and conditioning blocks.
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
#include "logics/Logics_AnalogScaler.h"

#include <gsl/gsl_interp.h>

#include <array>

namespace control_bench {

// Block ids and the Lua loop both run from 1 to this number, so block i and closure i form a pair.
// The constants vary with i % 2 to i % 5, which mixes several settings of one type in each pass.
constexpr int INSTANCES = 50;
// The pass number is taken modulo this count to pick a row. Compare uses rows 0 to 2999; the timed
// passes go on from row 3000 and wrap to row 0 after 3999, while the clock keeps rising.
constexpr int STIM_PASSES = 4000;

// One input or output of a block. dec selects a "DEC" port, read and written as a double;
// otherwise the port is "BOOL", held in a uint8_t.
struct Port {
    bool dec;
    const char* name;
};

// One block type of the comparison: its inputs (stimulus slots 0..3, DEC or
// BOOL), its outputs, the constants of instance i and the Lua New(i, base).
struct Kind {
    // The number written as "type" in the document that LoadC builds.
    int type;
    const char* name;
    // The position in this list is the stimulus slot: input n reads s[n], which the Lua closure
    // gets as its argument n + 1 after now. Pair keeps four slots, so four inputs are the limit.
    std::vector<Port> inputs;
    // The order must be that of the v[base + 1 ...] writes in the Lua closure. Compare pairs the
    // two by position, and the length of the list sets the distance between the bases of two
    // instances.
    std::vector<Port> outputs;
    // Returns the members of the "constant" object without its braces. They have to give instance
    // i the same parameters that New(i, base) works out for itself, or Compare fails.
    std::string (*constants)(int i);
    // Fills the slots the type uses; the others stay 0, because Pair hands in a zeroed row.
    // Conditions are stored as 0 or 1.
    void (*stimulus)(int pass, double s[4]);
    const char* lua;
};

std::string NoConstants(int) {
    return "";
}

// ---- stimuli ----

void StimBinary(int p, double s[4]) {
    // Sweeps from -15 to just below 115, so the branches below 0, within 0 to 100 and from 100 up
    // are all reached. Disable is set on the last 97 of every 485 passes (388 to 484 first).
    s[0] = std::fmod(p * 0.7, 130.0) - 15;
    s[1] = (p / 97) % 5 == 4;
}
void StimSequencer(int p, double s[4]) {
    // A sine from 0 to 100 that takes about 1257 passes, or 25 s at 20 ms per pass, slow enough
    // for the 1 s and 2 s stage delays to run out. Enable drops for passes 1800 to 2399 of every
    // 2400.
    s[0] = 50 + 50 * std::sin(p / 200.0);
    s[1] = (p / 600) % 4 != 3;
}
void StimDimmer(int p, double s[4]) {
    // A script of 1000 passes, or 20 s. Against the dimmer's delay of 1 s, the pushes of 10 and 6
    // passes (0.2 s and 0.12 s) are short and the one of 300 passes (6 s) is long enough to fade.
    int q = p % 1000;
    s[0] = std::fmod(p * 1.3, 120.0) - 5;
    // The second push starts 20 passes after the first ends, inside the 0.5 s window (25 passes),
    // so it reverses the direction. The push at 800 stands alone and toggles the output once its
    // window has run out.
    s[1] = q < 10 || (q >= 30 && q < 36) || (q >= 100 && q < 400) || (q >= 800 && q < 806);
    s[2] = q >= 500 && q < 503;
    s[3] = q >= 700 && q < 760;
}
void StimFilter(int p, double s[4]) {
    // The step of 30 every 200 passes is larger than the filter's threshold of 10, while the sine
    // alone moves slowly, so both the quick and the strong smoothing are used.
    s[0] = 20 + 5 * std::sin(p / 30.0) + ((p / 200) % 2 ? 30 : 0);
    s[1] = p % 1000 > 950;
}
void StimScaler(int p, double s[4]) {
    // Runs from -10 to just below 70, past both ends of the curves, whose first points lie at 0 to
    // 3 and last points at 60 to 63. Both saturation outputs are therefore exercised.
    s[0] = std::fmod(p * 0.37, 80.0) - 10;
}
void StimDamper(int p, double s[4]) {
    // The target flips every 150 passes (3 s), so ramps in both directions occur. Pause covers
    // passes 400 to 449 of every 500, and Set is a single pass at the end of every 1000.
    s[0] = (p / 150) % 2 ? 10 : -5;
    s[1] = p % 1000 == 999;
    s[2] = p % 500 >= 400 && p % 500 < 450;
}
void StimTemperature(int p, double s[4]) {
    // Swings between 17 and 23, around the set points 20 to 22, so the control error changes sign
    // for all three.
    s[0] = 20 + 3 * std::sin(p / 100.0);
}
void StimThermostat(int p, double s[4]) {
    // The same range as for the regulator but 2.5 times as fast, about 251 passes per cycle, which
    // gives many crossings of the switching points within the compared passes.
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

// Stages 5 and 6 have equal limits, hence mode 0, and are skipped. A pass that finds a hold
// expired only clears it; the level is tested again on the next pass. nextOn and nextOff are
// shared by all stages, so stages start one by one, lowest first: for i = 7 and input 35, stages 1
// to 3 (on at 12, 22, 32) start 2 s apart.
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

// Zero in press, window, endD and fade means "not running", which works because now starts at
// 1000. Direction 0 is up and 1 is down. The first Fade only stores the time; later ones move by
// the elapsed time, 90 / 3 * 0.02 = 0.6 per pass at speed 3. The clamp comes last and lifts a
// value between off and minimum: 4 becomes 10, while 0 stays 0.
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

// The output stays 0 until the startup time of 0.1 s, about five passes, is over. A change below
// the threshold adds aggr to the strength. At level 10 a move from 0 to 22 gives s = 10 and a step
// of 22 / 11 = 2; from 18 to 22 it gives s = 20 and a step of 4 / 21, about 0.19. NaN and infinite
// inputs leave the output as it is.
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

// The scan ends at the first point at or above x, so lo is the last point below it and an exact
// hit takes that point's value. With i = 4 and x = 15 the neighbours are 10 and 20, giving 100 +
// 0.5 * 50 = 125. NaN matches neither comparison, so both neighbours stay nil and err is set.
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

// The output moves towards the input by rate times elapsed time and stops at the target; i = 2 has
// span 3, so 0.06 per 20 ms pass. Set and Pause also advance lastT; otherwise the paused time
// would be made up in one jump on resuming.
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

// Compute runs on the first pass and then once per ts, every 50 passes or so. With set point 20
// and measurement 19, gain 10 gives 10, the first integral step 0.5 * 10 / 300 and the derivative
// 1, about 11.02 in all. At a limit the sum is pulled back by the excess, so it does not wind up.
// The output follows by 1 per second and is cut towards zero to two decimals.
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

// Between the two limits the state is kept. Odd instances cool: i = 1 has set point 21 and
// hysteresis 1.5, so it turns on at 22.5 and off at 19.5. Even ones heat: i = 2 turns on at 21 and
// off at 23.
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

// Mirrors n and typ of the Lua closure: i = 5 gives 4 stages of type 1.
std::string ConstBinary(int i) {
    return "\"StageNumber\": " + std::to_string(2 + i % 3) + ", \"Type\": " + std::to_string(i % 2);
}
// For i = 7 this yields the on/off pairs 12/7, 22/17, 32/27 and 42/37. Stages 5 and 6 get no
// constants; the Lua peer keeps them off with equal limits.
std::string ConstSequencer(int i) {
    std::string c;
    for (int k = 1; k <= 4; k++) {
        int on = 10 * k + i % 5;
        // The std::string has to stand right after the separator, since two plain character
        // pointers cannot be added.
        c += (k > 1 ? ", " : "") + std::string("\"Stage") + std::to_string(k) + "_ON\": " + std::to_string(on) +
             ", \"Stage" + std::to_string(k) + "_OFF\": " + std::to_string(on - 5);
    }
    return c;
}
// Only the speed, 3 to 6, is passed. The other settings are written out in the Lua closure (100,
// 10, 0 and a delay of 1), so the two sides agree only if the block uses the same values by
// default.
std::string ConstDimmer(int i) {
    return "\"Speed\": " + std::to_string(3 + i % 4);
}
// Level runs from 10 to 12. The threshold and the extra smoothing are not passed, so the Lua
// values of 10 have to equal the block's defaults.
std::string ConstFilter(int i) {
    return "\"StartupTime\": 0.1, \"Level\": " + std::to_string(10 + i % 3);
}
// Points are written as x>y, separated by semicolons, with x rising. For i = 5 the text is
// "1>0;11>100;21>150;41>160;61>200", the same points as px and py in Lua.
std::string ConstScaler(int i) {
    int o = i % 4;
    return "\"Curve\": \"" + std::to_string(o) + ">0;" + std::to_string(10 + o) + ">100;" + std::to_string(20 + o) +
           ">150;" + std::to_string(40 + o) + ">160;" + std::to_string(60 + o) + ">200\"";
}
// Span 1 to 3 with the time left out; the Lua peer divides by a time of 1, so the span is also the
// rate per second.
std::string ConstDamper(int i) {
    return "\"Span\": " + std::to_string(1 + i % 3);
}
// Derivative, output limits, cycle time, dead zone and damping are left to the block; the first
// local lines of the Lua chunk must hold the same values.
std::string ConstPID(int i) {
    return "\"SetPoint\": " + std::to_string(20 + i % 3) + ", \"Proportional\": 10, \"Integral\": 300";
}
// Set points 20 to 22. Odd instances get the wider hysteresis and cooling, as i % 2 does in Lua.
std::string ConstThermostat(int i) {
    return "\"SetPoint\": " + std::to_string(20 + i % 3) + ", \"Hysteresis\": " + (i % 2 ? "1.5" : "1") +
           ", \"Cooling\": " + (i % 2 ? "true" : "false");
}

// The index in this list is the benchmark's argument, so a new entry also needs a wider DenseRange
// below. The vector is built on the first call and stays in place, which lets Pair keep a pointer
// to an entry.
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

// One block type loaded into both engines, fed from the same rows and the same clock. The blocks
// hold the addresses of dec and bools, so a Pair must stay where it was built and must not be
// copied. When ok is false, error tells which step failed.
struct Pair {
    const Kind* kind = nullptr;
    Logics manager;
    std::string dir;
    Logic* logic = nullptr;
    double dec[4] = {};   // the stimulus as the blocks read it
    // The same four slots in BOOL form, 1 where the stimulus is not 0.
    uint8_t bools[4] = {};
    // Addresses inside the blocks, valid until the logic is disposed.
    std::vector<std::vector<void*>> outputs; // per instance, per output
    std::vector<std::array<double, 4>> stim; // STIM_PASSES rows
    lua_State* L = nullptr;
    // Registry references that keep the pass function and the value table v alive between calls.
    int passRef = LUA_NOREF, valuesRef = LUA_NOREF;
    // Gives both the stimulus row and the time. PassC and PassLua only read it; their callers move
    // it on.
    int pass = 0;
    bool ok = false;
    std::string error;

    explicit Pair(const Kind& k) : kind(&k) {
        NLog_SetGlobalLevel(NLOG_ERR + 1);
        char pattern[] = "/tmp/ormu-bench-control-XXXXXX";
        // mkdtemp writes the final name into pattern, which is why that is a local array and not a
        // literal.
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
        // The rows are worked out beforehand, so that the sines and remainders cost nothing inside
        // the timed passes.
        for (int p = 0; p < STIM_PASSES; p++) {
            std::array<double, 4> s{};
            k.stimulus(p, s.data());
            stim.push_back(s);
        }
        // A failed step has already set error; ok then stays false, and the C blocks and Lua state
        // are not run.
        if (!LoadC() || !LoadLua()) return;
        ok = Compare();
    }
    ~Pair() {
        // The logic goes first, while the manager it was created with and the input values its
        // blocks point at still exist.
        Logic_Dispose(logic);
        if (L) lua_close(L);
        wString_Dispose(&manager.storage);
        std::string cmd = "rm -rf '" + dir + "'";
        // The command runs only if the path begins with the prefix used above, so an empty dir
        // removes nothing.
        if (dir.rfind("/tmp/ormu-bench-control-", 0) == 0 && system(cmd.c_str()) != 0) {
        }
    }

    // Writes one document with all instances, loads it, then ties the inputs to the shared
    // stimulus and collects the output addresses. Returns false with error set if the logic does
    // not load in full or a port is not found.
    bool LoadC() {
        std::string text = "{\"version\": 3, \"id\": \"5e7a1c00-0000-4000-8000-bbbbbbbbbbbb\", \"name\": \"Control\", "
                           "\"block\": [";
        // Ids start at 1 to match the i that the Lua chunk hands to New.
        for (int i = 1; i <= INSTANCES; i++)
            text += std::string(i > 1 ? ", " : "") + "{\"id\": " + std::to_string(i) + ", \"type\": " +
                    std::to_string(kind->type) + ", \"uuid\": \"" + BlockUuid(i) + "\", \"constant\": {" +
                    kind->constants(i) + "}}";
        text += "]}";
        json_t* doc = jansson_loads(text.c_str(), 0, nullptr);
        int rc = Logic_Initialize(&manager, nullptr, doc, nullptr, nullptr, &logic);
        jansson_decref(doc);
        // The count is checked too, because the loop below looks up every id from 1 to INSTANCES.
        if (rc != 0 || logic->blocks.count != INSTANCES) {
            error = std::string(kind->name) + ": Logic_Initialize " + std::to_string(rc);
            return false;
        }
        for (int i = 1; i <= INSTANCES; i++) {
            LogicBlock* block = Logic_GetBlock(logic, i);
            for (size_t n = 0; n < kind->inputs.size(); n++) {
                const Port& in = kind->inputs[n];
                // The slot is the block's own input pointer. It is set to dec[n] or bools[n], so
                // all 50 instances read one value: the dimmer's Push, input 1, reads bools[1].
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
                // Looked up once here, so comparing a pass needs no search by name.
                outs.push_back(at);
            }
            outputs.push_back(outs);
        }
        return true;
    }

    // Joins v, the type's New and a loop over the instances into one chunk. As all of it is one
    // chunk, the closures reach v as an upvalue. Instance i gets base (i - 1) * outputs, so the
    // results lie side by side without overlap.
    bool LoadLua() {
        L = luaL_newstate();
        luaL_openlibs(L);
        std::string chunk = "local v = {}\n" + std::string(kind->lua) + "local F = {}\nfor i = 1, " +
                            std::to_string(INSTANCES) + " do F[i] = New(i, (i - 1) * " +
                            std::to_string(kind->outputs.size()) +
                            ") end\nreturn function(now, s1, s2, s3, s4) for i = 1, " + std::to_string(INSTANCES) +
                            " do F[i](now, s1, s2, s3, s4) end end, v\n";
        // Running the chunk builds the closures and leaves two results, the pass function and
        // above it v. On failure the message is on top of the stack instead.
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 2, 0) != LUA_OK) {
            error = std::string(kind->name) + " Lua: " + lua_tostring(L, -1);
            return false;
        }
        // luaL_ref takes the top of the stack, so v, returned last, must be stored first; the
        // other order would swap the two references.
        valuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        passRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return true;
    }

    // Time in seconds, 20 ms per pass: pass 3000 is 1060 s. It starts well above 0 because the Lua
    // closures use a time of 0 for "not set". Deriving it from pass gives both engines exactly the
    // same number.
    double Now() const { return 1000.0 + pass * 0.02; }

    // Copies the row into the values the blocks point at, in both forms, and runs the whole logic
    // once. The copying is part of the timed C pass, as pushing the arguments is part of the Lua
    // pass.
    void PassC() {
        const std::array<double, 4>& s = stim[pass % STIM_PASSES];
        for (int n = 0; n < 4; n++) {
            dec[n] = s[n];
            bools[n] = s[n] != 0;
        }
        Logic_Work(logic, -1, Now());
    }
    // The slots go over as numbers, which is why the closures test conditions with == 1 or == 0.
    // Nothing comes back on the stack; the results stay in v.
    void PassLua() {
        const std::array<double, 4>& s = stim[pass % STIM_PASSES];
        lua_rawgeti(L, LUA_REGISTRYINDEX, passRef);
        lua_pushnumber(L, Now());
        for (int n = 0; n < 4; n++) lua_pushnumber(L, s[n]);
        lua_call(L, 5, 0);
    }

    // Runs both engines through the first 3000 passes and stops at the first difference, naming
    // pass, block and output. On success pass is left at 3000, so timing goes on from the state
    // both sides have reached.
    bool Compare() {
        lua_rawgeti(L, LUA_REGISTRYINDEX, valuesRef);
        int values = lua_gettop(L);
        for (; pass < 3000; pass++) {
            PassC();
            PassLua();
            for (int i = 0; i < INSTANCES; i++)
                for (size_t k = 0; k < kind->outputs.size(); k++) {
                    // Lua counts from 1: for i = 2 and k = 1 with five outputs the index is 2 * 5
                    // + 1 + 1 = 12, which the third closure writes as v[base + 2] with base 10.
                    lua_rawgeti(L, values, i * (int)kind->outputs.size() + (int)k + 1);
                    double lua = lua_tonumber(L, -1);
                    lua_pop(L, 1);
                    double c = kind->outputs[k].dec ? *(double*)outputs[i][k] : *(uint8_t*)outputs[i][k];
                    // The tolerance is absolute up to 1 and relative above it. The test is written
                    // as "not within", so that a NaN on either side counts as a difference.
                    if (!(std::fabs(c - lua) <= 1e-9 * std::max(1.0, std::fabs(c)))) {
                        error = std::string(kind->name) + ": pass " + std::to_string(pass) + " block " +
                                std::to_string(i + 1) + " " + kind->outputs[k].name + ": " + std::to_string(c) +
                                " vs Lua " + std::to_string(lua);
                        // Takes the value table off again, so the stack is as it was before the
                        // call.
                        lua_pop(L, 1);
                        return false;
                    }
                }
        }
        lua_pop(L, 1);
        return true;
    }
};

// Uses the monotonic clock, so setting the system time during a run does not distort the
// differences.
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
        // Built anew on each call of the function, outside the timed loop. Google Benchmark may
        // call it several times while it settles the number of iterations, and each call repeats
        // loading and comparing.
        Pair pair(kind);
        if (!pair.ok) {
            state.SkipWithError(pair.error.c_str());
        } else {
            double c = 0, lua = 0;
            uint64_t passes = 0;
            for (auto _ : state) {
                // Both engines must see the same rows and times. From 3000, C runs passes 3000 to
                // 3009, pass is set back, Lua runs the same ten, and the next iteration starts at
                // 3010. Without the reset the two states would drift apart.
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
            // Above 1 means that Lua took longer: 3 stands for three times the C time.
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
    // Needs at least two points for GSL's linear interpolation. The seed is fixed, so both look-up
    // benchmarks get identical points and queries for the same n.
    explicit Curve(int n) {
        uint32_t seed = 99;
        double at = -20;
        for (int i = 0; i < n; i++) {
            // The unsigned product wraps modulo 2^32, so the sequence is the same everywhere. The
            // low 8 bits, which repeat soonest in such a generator, are dropped before use.
            seed = seed * 1103515245u + 12345u;
            // Steps lie between 0.5 and 2.498, so x rises strictly, as GSL requires.
            at += 0.5 + (seed >> 8) % 1000 / 500.0;
            x.push_back(at);
            y.push_back(std::sin(at / 7) * 50);
            char piece[64];
            // 17 significant digits bring a double back unchanged from text, so the block can work
            // with the same points as GSL. Two such numbers with their separators fit into 64
            // characters.
            snprintf(piece, sizeof piece, "%s%.17g>%.17g", i ? ";" : "", x.back(), y.back());
            text += piece;
        }
        for (int i = 0; i < 4096; i++) {
            seed = seed * 1103515245u + 12345u;
            // The fraction runs from 0 to 0.99999, so queries start at the first point and stay
            // below the last. GSL does not accept values outside the points, and the scaler is not
            // timed in saturation.
            queries.push_back(x.front() + (x.back() - x.front()) * ((seed >> 8) % 100000) / 100000.0);
        }
    }
};

// A scaler block of its own in an application of its own.
struct Scaler {
    Logics manager;
    std::string dir;
    Logic* logic = nullptr;
    // Stays null if the logic does not load or its input is not found; the benchmark checks this
    // before the first Lookup.
    Logics_AnalogScaler* scaler = nullptr;
    // The block's Input points here, so the object must not be moved or copied while the logic
    // exists.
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
                // The cast relies on type 710 in the document above being the analog scaler.
                scaler = (Logics_AnalogScaler*)block->instance;
            }
        }
        jansson_decref(doc);
    }
    ~Scaler() {
        Logic_Dispose(logic);
        wString_Dispose(&manager.storage);
        // rmdir removes only an empty folder, so one with contents is left in place.
        if (!dir.empty()) rmdir(dir.c_str());
    }
    // Writes the bound input and calls the block's own work function, not Logic_Work, so that the
    // timing holds one look-up without the pass around it.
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
            // The accelerator remembers the interval found last and tries it first on the next
            // query.
            gsl_interp_accel* accel = gsl_interp_accel_alloc();
            gsl_interp_init(interp, curve.x.data(), curve.y.data(), curve.x.size());
            bool same = true;
            for (double q : curve.queries) {
                double g = gsl_interp_eval(interp, curve.x.data(), curve.y.data(), q, accel);
                // Once a query differs, the remaining look-ups are skipped. A NaN fails the
                // comparison as well.
                same = same && std::fabs(s.Lookup(q) - g) <= 1e-9 * std::max(1.0, std::fabs(g));
            }
            gsl_interp_accel_free(accel);
            gsl_interp_free(interp);
            if (!same) {
                state.SkipWithError("the scaler and GSL differ");
            } else {
                size_t i = 0;
                // The mask walks through the 4096 queries and starts again, which works because
                // their number is a power of two.
                for (auto _ : state) benchmark::DoNotOptimize(s.Lookup(curve.queries[i++ & 4095]));
                state.SetItemsProcessed(state.iterations());
            }
        }
    }
}
// The sizes must be those of BM_GslInterpEval, so that each result has its counterpart.
BENCHMARK(BM_AnalogScalerLookup)->Arg(2)->Arg(10)->Arg(50);

// Builds the same curve as the scaler benchmark and makes its queries in the same order, one
// accelerator being kept through the whole loop.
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

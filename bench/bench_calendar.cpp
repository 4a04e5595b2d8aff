// Calendar, sun and PID figures, each beside a reference in the same run:
//   - sunrise and sunset of a day (sunTime twice) beside libnova's
//     ln_get_solar_rst for the same places and dates: days per second of
//     each and their ratio (goal: at least 1);
//   - Clock_Print beside gmtime_r + strftime on the same format and instants
//     (goal: at least 1);
//   - one PID2_compute beside the same formula written inline (goal: within 1.2x).
#include <benchmark/benchmark.h>
#include <libnova/julian_day.h>
#include <libnova/solar.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "logics/Clock.h"
#include "logics/PID2.h"
#include "logics/sun.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Case {
    double lat, lon;
    int year, month, day;
    double jd; // 00:00 UTC of the date
};

std::vector<Case> Cases() {
    // The zone change holds for the whole process, and tzset makes the C library take it up at
    // once.
    setenv("TZ", "UTC0", 1);
    tzset();
    std::vector<Case> cases;
    // Eight places by seven dates give 56 cases. All the places lie between the polar circles, so
    // the sun rises and sets on each date.
    const double places[][2] = {{59.3, 18.1}, {0, 0}, {-33.9, 151.2}, {40, 170}, {40, -170}, {51.5, -0.1}, {35.7, 139.7}, {-23.5, -46.6}};
    const int dates[][2] = {{1, 5}, {3, 20}, {5, 10}, {6, 21}, {8, 30}, {10, 15}, {12, 21}};
    for (auto& p : places)
        for (auto& d : dates) {
            struct tm tm = {};
            // Years count from 1900 here, so 125 is the 2025 stored in the case below; change the
            // two together.
            tm.tm_year = 125;
            tm.tm_mon = d[0] - 1;
            tm.tm_mday = d[1];
            // 2440587.5 is the Julian date of the Unix epoch. For 5 January 2025, day 20093 of
            // that epoch, this gives 2460680.5.
            double jd = (double)timegm(&tm) / 86400.0 + 2440587.5;
            cases.push_back({p[0], p[1], 2025, d[0], d[1], jd});
        }
    return cases;
}

// Both sides in one run, alternating batches so that load changes hit both alike.
template <typename A, typename B>
void Beside(benchmark::State& state, size_t perBatch, A ours, B theirs) {
    double tOurs = 0, tTheirs = 0;
    int64_t batches = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ours();
        tOurs += Since(t0);
        t0 = Clock::now();
        theirs();
        tTheirs += Since(t0);
        batches++;
    }
    // The rates hold only if perBatch equals the number of items each callable handles in one
    // call.
    double n = (double)batches * (double)perBatch;
    state.counters["ours_per_s"] = n / tOurs;
    state.counters["ref_per_s"] = n / tTheirs;
    state.counters["ours_ns"] = tOurs * 1e9 / n;
    state.counters["ref_ns"] = tTheirs * 1e9 / n;
    state.counters["speed_ratio"] = tTheirs / tOurs; // above 1: ours is faster
}

void BM_SunTimes_BesideLibnova(benchmark::State& state) {
    std::vector<Case> cases = Cases();
    g_Clock = Clock_State{};
    Beside(
        state, cases.size(),
        [&] {
            for (const Case& c : cases) {
                int h, m, s;
                // The two calls differ only in the fourth argument, so one item covers both events
                // of a day, as the single libnova call does.
                benchmark::DoNotOptimize(sunTime(c.year, c.month, c.day, 1, &h, &m, c.lat, c.lon, &s));
                benchmark::DoNotOptimize(sunTime(c.year, c.month, c.day, 0, &h, &m, c.lat, c.lon, &s));
                benchmark::DoNotOptimize(h + m + s);
            }
        },
        [&] {
            for (const Case& c : cases) {
                // libnova's position takes longitude first, then latitude, both in degrees.
                ln_lnlat_posn observer = {c.lon, c.lat};
                ln_rst_time rst;
                benchmark::DoNotOptimize(ln_get_solar_rst(c.jd, &observer, &rst));
                benchmark::DoNotOptimize(rst.rise + rst.set);
            }
        });
}

void BM_ClockPrint_BesideStrftime(benchmark::State& state) {
    const char* format = state.range(0) == 0 ? "%Y-%m-%d %H:%M:%S" : "%a %d %b %Y, %I:%M:%S %p";
    std::vector<time_t> instants;
    // Starts at 2025-01-01 00:00 UTC and steps 7919 minutes (5 days, 11 h 59 min), so date, hour
    // and minute vary up to November 2028 while the seconds stay 0.
    for (int i = 0; i < 256; i++)
        instants.push_back((time_t)1735689600 + (time_t)i * 7919 * 60);
    char text[64];
    Beside(
        state, instants.size(),
        [&] {
            for (time_t t : instants) {
                benchmark::DoNotOptimize(Clock_Print(text, sizeof text, format, 0, (double)t));
                benchmark::ClobberMemory();
            }
        },
        [&] {
            for (time_t t : instants) {
                struct tm tm;
                gmtime_r(&t, &tm);
                benchmark::DoNotOptimize(strftime(text, sizeof text, format, &tm));
                benchmark::ClobberMemory();
            }
        });
    state.SetLabel(format);
}

// The formula of PID2_compute written out inline, without the record's guards.
struct InlinePID {
    // Not owned: the caller's variables must outlive this object.
    double *input, *output, *setpoint;
    double raw = 0, P = 1, I = 1200, D = 0.5, max = 100, min = 0, limit = 0, bias = 0, sum = 0, lastIntegrated = 0,
           lastError = 0, lastTime = 0, sampleTime = 1;
    bool integrating = false;
    inline void Compute(double now) {
        double e = *setpoint - *input;
        // P divides the output span, so a smaller P means a stronger response: a span of 100 with
        // P = 1 gives a gain of 100.
        double gain = (max - min) / P;
        double pTerm = gain * e;
        double candidate = sum + sampleTime * e;
        double dTerm = D * ((e - lastError) / sampleTime);
        double u = bias + ((pTerm + candidate) + dTerm);
        raw = u;
        integrating = false;
        if (u > max) {
            // Takes the excess back out of the sum so that it can't wind up at the limit. From a
            // fresh state with error 1, u is 100 + 1 + 0.5 = 101.5, so the sum becomes 1 - 1.5 =
            // -0.5.
            sum = candidate - (u - max);
            *output = raw = max;
        } else if (u < min) {
            sum = candidate + (min - u);
            *output = raw = min;
        } else if (I > 0) {
            double m = std::fabs(e) >= limit ? e : 0;
            if (m != 0) {
                // Trapezoid rule: the mean of the last two integrated errors, scaled by gain / I.
                // Errors 0.5 and 0.49 add 0.99 * (100 / 1200) / 2 = 0.04125.
                sum = sum + (lastIntegrated + m) * (gain / I) / 2;
                u = bias + ((pTerm + sum) + dTerm);
                integrating = true;
            } else {
                sum = candidate;
            }
            // Updated only in this branch, so after clamped passes the next trapezoid starts from
            // the last error integrated before them.
            lastIntegrated = m;
            *output = u;
        } else {
            sum = candidate;
            *output = u;
        }
        lastError = e;
        lastTime = now;
    }
};

void BM_PID2Compute_BesideInline(benchmark::State& state) {
    constexpr int kBatch = 1024;
    // Inputs sweep 19.00 to 20.99 around the setpoint of 20, so the inline formula goes through
    // both limits as well as the integrating branch.
    double inputs[kBatch];
    for (int i = 0; i < kBatch; i++)
        inputs[i] = 19.0 + (i % 200) / 100.0;
    // Each side has its own input, output and time, so neither controller's state feeds the other;
    // the setpoint is shared and stays constant.
    double in = 0, out = 0, sp = 20, in2 = 0, out2 = 0;
    PID2 pid;
    PID2_init(&pid, &in, &out, &sp, 1, 1200, 0.5, 0, 0);
    // The tuning left at its defaults (1, 1200, 0.5) must match the arguments of PID2_init above,
    // or the two sides compute different things.
    InlinePID inl{&in2, &out2, &sp};
    double now = 1, now2 = 1;
    Beside(
        state, kBatch,
        [&] {
            for (int i = 0; i < kBatch; i++) {
                in = inputs[i];
                PID2_compute(&pid, now += 1);
                benchmark::DoNotOptimize(out);
            }
        },
        [&] {
            for (int i = 0; i < kBatch; i++) {
                in2 = inputs[i];
                inl.Compute(now2 += 1);
                benchmark::DoNotOptimize(out2);
            }
        });
    // Must follow Beside, which sets both counters. This is the inverse of speed_ratio: 100
    // million against 80 million per second gives 1.25, above the 1.2 goal.
    state.counters["ours_over_inline"] = state.counters["ref_per_s"] / state.counters["ours_per_s"];
}

} // namespace

BENCHMARK(BM_SunTimes_BesideLibnova)->MinTime(1.0);
BENCHMARK(BM_ClockPrint_BesideStrftime)->Arg(0)->Arg(1)->MinTime(1.0);
BENCHMARK(BM_PID2Compute_BesideInline)->MinTime(1.0);

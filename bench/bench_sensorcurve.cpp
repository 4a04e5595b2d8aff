// Sensor curve look-ups per second at 200 and 65535 samples, beside GSL's
// gsl_interp_linear (with its accelerator) on the same table: rising samples
// as x, start + i x step as y, the same pseudo-random queries inside the range.
#include "hardware/SensorCurve.h"

#include <benchmark/benchmark.h>
#include <gsl/gsl_interp.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Table {
    std::vector<float> samples;
    std::vector<double> x, y, queries;
    SensorCurve curve;
    explicit Table(uint32_t n) {
        std::mt19937 rnd(7);
        float v = 100.0f;
        for (uint32_t i = 0; i < n; i++) {
            samples.push_back(v);
            x.push_back(v);
            y.push_back(-50.0 + 0.5 * i);
            v += 0.25f + (float)(rnd() % 100) / 100.0f; // strictly rising, as GSL needs
        }
        for (int i = 0; i < 4096; i++)
            queries.push_back(x.front() + (x.back() - x.front()) * (double)(rnd() % 100000) / 100000.0);
        curve.start = -50.0f;
        curve.step = 0.5f;
        curve.count = (uint16_t)n;
        curve.samples = samples.data();
        curve.order = 1; // as SensorCurve_Parse finds it
    }
};

void BM_SensorCurve_Lookup(benchmark::State& state) {
    Table t((uint32_t)state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SensorCurve_Lookup(&t.curve, (float)t.queries[i++ & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GslInterpLinear(benchmark::State& state) {
    Table t((uint32_t)state.range(0));
    gsl_interp* interp = gsl_interp_alloc(gsl_interp_linear, t.x.size());
    gsl_interp_accel* accel = gsl_interp_accel_alloc();
    gsl_interp_init(interp, t.x.data(), t.y.data(), t.x.size());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gsl_interp_eval(interp, t.x.data(), t.y.data(), t.queries[i++ & 4095], accel));
    }
    state.SetItemsProcessed(state.iterations());
    gsl_interp_accel_free(accel);
    gsl_interp_free(interp);
}

} // namespace

BENCHMARK(BM_SensorCurve_Lookup)->Arg(200)->Arg(65535);
BENCHMARK(BM_GslInterpLinear)->Arg(200)->Arg(65535);

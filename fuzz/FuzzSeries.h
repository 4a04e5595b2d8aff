// Source series made once in the scratch folder: a small float series ("C",
// one slot a second, some slots empty) for the harnesses of the replay's
// readers, and the two sources of the metric and report harnesses.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ComValue.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

namespace fuzzseries {

constexpr char ID[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr uint64_t START = 1700000000000ULL;
constexpr uint64_t INTERVAL = 1000;
constexpr int SLOTS = 20;

// Writes the series and gives its id's 16 bytes.
inline void Make(uint8_t id[16]) {
    TimeSeries* w = nullptr;
    if (TimeSeriesRegistry_Acquire(ID, TIMESERIES_REGISTRY_WRITER, &w) != 1) abort();
    if (TimeSeries_Create(w, START, INTERVAL, COMVALUE_FLOAT) != 0 || TimeSeries_SetUnit(w, "C") != 0) abort();
    for (int i = 0; i < SLOTS; i += 1 + i % 3) {
        ComValue v;
        ComValue_Clear(&v);
        ComValue_SetFloat(&v, 1, (float)i / 4);
        uint64_t t = START + (uint64_t)i * INTERVAL;
        TimeSeries_SetValue(w, &t, &v, 1);
    }
    memcpy(id, w->uuid.data, 16);
    TimeSeriesRegistry_Release(ID, TIMESERIES_REGISTRY_WRITER);
}

// The two sources of the metric and report harnesses, held as their writers
// for the whole run: 40 days up to `now` (floored to the hour), hourly in the
// first, daily in the second, FLOAT values 0..6.
constexpr const char* SOURCES[] = {"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9", "11111111-2222-4333-8444-555555555555"};
inline void MakeSources(uint64_t now) {
    constexpr uint64_t HOUR = 3600000, DAY = 24 * HOUR;
    now = now / HOUR * HOUR;
    for (int s = 0; s < 2; s++) {
        TimeSeries* series = nullptr;
        uint64_t step = s == 0 ? HOUR : DAY;
        if (TimeSeriesRegistry_Acquire(SOURCES[s], TIMESERIES_REGISTRY_WRITER, &series) < 0 ||
            TimeSeries_Create(series, now - 40 * DAY, step, COMVALUE_FLOAT) != 0)
            abort();
        for (uint64_t t = now - 40 * DAY; t < now; t += step) {
            ComValue v;
            v.type = COMVALUE_FLOAT;
            v.length = 4;
            float x = (float)(t / step % 7);
            memcpy(v.content, &x, 4);
            uint64_t at = t;
            TimeSeries_SetValue(series, &at, &v, 1);
        }
    }
}

} // namespace fuzzseries

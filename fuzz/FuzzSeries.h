// A small float series ("C", one slot a second, some slots empty) made once
// in the scratch folder for the harnesses of the replay's readers.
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

} // namespace fuzzseries

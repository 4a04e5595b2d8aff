// MetricsAggregate: the statistics of one time slot [start, end) of a time
// series, as the source functions of MetricsExpression read them: first,
// last, minimum, maximum, sum, count and mean of the stored samples (single
// precision, in time order), the expected sample count, and a meter delta
// from the meter readings interpolated at the two slot edges (double
// precision, narrowed).
//
// Pure computation on series the caller holds: nothing is written to a
// series and nothing is kept between calls. The walks never go past the end
// of the stored blocks, so a slot or a meter search costs at most the slots
// the file holds in its range. Logs nothing.
#pragma once
#include <cstdint>

struct TimeSeries;

struct MetricsAggregate {
    float delta = 0;         // meter delta over the slot (0 unless hasDelta)
    float last = 0;          // last stored sample of the slot
    float first = 0;         // first stored sample
    float mean = 0;          // sum / count
    float min = 0;           // smallest sample
    float max = 0;           // largest sample
    float sum = 0;           // accumulated in single precision, in time order
    int32_t count = 0;       // samples found
    int32_t expected = 0;    // (end - start) / series interval; 0 when end <= start
    bool hasDelta = false;   // the meter delta was obtained
    bool hasData = false;    // count > 0
    bool incomplete = false; // count < expected
};

// Fills out[i] for series[i] (an entry may be null: its record stays
// cleared). 0 filled; 4 now < end + margin (nothing written); -1 no out array.
int MetricsAggregate_Slot(TimeSeries* const* series, int32_t count, uint64_t start, uint64_t end, uint64_t now,
                          uint64_t margin, MetricsAggregate* out);
// The meter reading at `at`: 1 and *reading, or 0 when none can be had
// (interval 0, nothing stored, or no stored value at or after `at` up to now).
int MetricsAggregate_InterpolateMeter(TimeSeries* series, uint64_t at, uint64_t now, uint64_t interval,
                                      float* reading);

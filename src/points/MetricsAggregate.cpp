// MetricsAggregate: per-source statistics of one slot and the meter reading
// at a slot edge, read from series the caller holds (as readers or writer).
// Owns nothing; runs inside the caller's task step.
#include "points/MetricsAggregate.h"

#include "core/ComValue.h"
#include "points/TimeSeries.h"

namespace {

constexpr float kFloatMax = 3.4028235e38f;

// The first time start + k x interval at or after `at` (start itself when it
// is later); UINT64_MAX when there is none below 2^64.
uint64_t FirstGridTimeAtOrAfter(uint64_t start, uint64_t interval, uint64_t at) {
    if (start >= at) return start;
    const uint64_t gap = at - start;
    const uint64_t k = gap / interval + (gap % interval != 0);
    uint64_t offset = 0, t = 0;
    if (__builtin_mul_overflow(k, interval, &offset) || __builtin_add_overflow(start, offset, &t)) return UINT64_MAX;
    return t;
}

constexpr uint32_t kChunk = 64; // slots read at a time

// The exact reading at an edge that lies on the series grid and whose slot
// holds a value: then the value before and the value after it are both that
// slot's, and the reading is its value.
struct Edge {
    bool known = false;
    float value = 0;
};

void AggregateOne(TimeSeries* series, uint64_t start, uint64_t end, uint64_t now, MetricsAggregate* out) {
    *out = MetricsAggregate{};
    if (!series || series->interval == 0) return;
    const uint64_t interval = series->interval;
    // Samples are looked up at start, start + interval, ... below end; only
    // those inside the stored range can hold a value. The slot at `end` is
    // read with them for the meter reading there.
    const uint64_t storedEnd = TimeSeries_GetEndTime(series);
    uint64_t t = start;
    if (t < series->start) t = FirstGridTimeAtOrAfter(start, interval, series->start);
    const uint64_t stop = end < storedEnd ? end : storedEnd;
    const bool startOnGrid = start >= series->start && (start - series->start) % interval == 0;
    const bool endOnGrid = end >= series->start && (end - series->start) % interval == 0;
    Edge atStart, atEnd;
    float first = 0, last = 0, min = kFloatMax, max = -kFloatMax, sum = 0;
    int32_t count = 0;
    float values[kChunk];
    uint8_t stored[kChunk];
    while (t < stop) {
        const uint64_t gap = stop - t;
        uint64_t n = gap / interval + (gap % interval != 0);
        // The slot at `end` comes with the last chunk when it follows right after.
        bool withEnd = false;
        if (n < kChunk && endOnGrid && end - t == n * interval && end < storedEnd) {
            n++;
            withEnd = true;
        }
        const uint32_t chunk = n < kChunk ? (uint32_t)n : kChunk;
        if (TimeSeries_ReadNumbers(series, t, chunk, values, stored) != (int)chunk) break;
        const uint32_t samples = withEnd && chunk == n ? chunk - 1 : chunk;
        for (uint32_t i = 0; i < samples; i++) {
            if (!stored[i]) continue;
            const float x = values[i];
            if (t + i * interval == start) atStart = {true, x};
            if (count == 0) first = x;
            last = x;
            if (x < min) min = x;
            if (x > max) max = x;
            sum += x;
            count++;
        }
        if (samples < chunk && stored[samples]) atEnd = {true, values[samples]};
        if (t > UINT64_MAX - (uint64_t)chunk * interval) break;
        t += (uint64_t)chunk * interval;
    }
    if (count > 0) {
        out->hasData = true;
        out->first = first;
        out->last = last;
        out->min = min;
        out->max = max;
        out->sum = sum;
        out->count = count;
        out->mean = sum / (float)count;
    }
    if (end > start) {
        uint64_t expected = (end - start) / interval;
        out->expected = expected > INT32_MAX ? INT32_MAX : (int32_t)expected;
    }
    out->incomplete = out->count < out->expected;

    float readingEnd = atEnd.value, readingStart = atStart.value;
    if (!startOnGrid) atStart.known = false;
    if ((atEnd.known || MetricsAggregate_InterpolateMeter(series, end, now, interval, &readingEnd)) &&
        (atStart.known || MetricsAggregate_InterpolateMeter(series, start, now, interval, &readingStart))) {
        out->delta = readingEnd - readingStart;
        out->hasDelta = true;
    }
}

} // namespace

int MetricsAggregate_Slot(TimeSeries* const* series, int32_t count, uint64_t start, uint64_t end, uint64_t now,
                          uint64_t margin, MetricsAggregate* out) {
    if (!out || (count > 0 && !series)) return -1;
    if (now < end + margin) return 4;
    for (int32_t i = 0; i < count; i++)
        AggregateOne(series[i], start, end, now, &out[i]);
    return 0;
}

int MetricsAggregate_InterpolateMeter(TimeSeries* series, uint64_t at, uint64_t now, uint64_t interval,
                                      float* reading) {
    if (!series || interval == 0 || !reading) return 0;
    ComValue before;
    uint64_t tB = at;
    bool haveBefore = TimeSeries_GetValue(series, &tB, &before, 1) == 0;

    // The first stored value at or after `at`, on the series grid, up to now;
    // nothing lies beyond the stored blocks, so the walk ends there.
    const uint64_t storedEnd = TimeSeries_GetEndTime(series);
    uint64_t tA = FirstGridTimeAtOrAfter(series->start, interval, at);
    bool haveAfter = false;
    float after = 0;
    float values[kChunk];
    uint8_t stored[kChunk];
    while (!haveAfter && tA <= now && tA < storedEnd) {
        const uint64_t last = now < storedEnd - 1 ? now : storedEnd - 1;
        const uint64_t n = (last - tA) / interval + 1;
        const uint32_t chunk = n < kChunk ? (uint32_t)n : kChunk;
        if (TimeSeries_ReadNumbers(series, tA, chunk, values, stored) != (int)chunk) break;
        uint32_t i = 0;
        while (i < chunk && !stored[i])
            i++;
        if (i < chunk) {
            after = values[i];
            tA += (uint64_t)i * interval;
            haveAfter = true;
        } else {
            if (tA > UINT64_MAX - (uint64_t)chunk * interval) break;
            tA += (uint64_t)chunk * interval;
        }
    }
    if (!haveAfter) return 0;
    if (!haveBefore) {
        *reading = after;
        return 1;
    }
    const float b = ComValue_ToFloat(&before);
    if (tB >= tA) {
        *reading = b;
        return 1;
    }
    const double a = after;
    *reading = (float)((double)b + (a - (double)b) * (double)(at - tB) / (double)(tA - tB));
    return 1;
}

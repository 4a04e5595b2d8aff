// MetricsAggregate: per-source statistics of one slot and the meter reading
// at a slot edge, read from series the caller holds (as readers or writer).
// Owns nothing; runs inside the caller's task step.
#include "points/MetricsAggregate.h"

#include "core/ComValue.h"
#include "points/TimeSeries.h"

namespace {

constexpr float kFloatMax = 3.4028235e38f;

// The first time start + k x interval at or after `at` (start itself when it is later).
uint64_t FirstGridTimeAtOrAfter(uint64_t start, uint64_t interval, uint64_t at) {
    if (start >= at) return start;
    uint64_t k = (at - start + interval - 1) / interval;
    return start + k * interval;
}

void AggregateOne(TimeSeries* series, uint64_t start, uint64_t end, uint64_t now, MetricsAggregate* out) {
    *out = MetricsAggregate{};
    if (!series || series->interval == 0) return;
    const uint64_t interval = series->interval;
    // Samples are looked up at start, start + interval, ... below end; only
    // those inside the stored range can hold a value.
    const uint64_t storedEnd = TimeSeries_GetEndTime(series);
    uint64_t t = start;
    if (t < series->start) t = FirstGridTimeAtOrAfter(start, interval, series->start);
    const uint64_t stop = end < storedEnd ? end : storedEnd;
    float first = 0, last = 0, min = kFloatMax, max = -kFloatMax, sum = 0;
    int32_t count = 0;
    for (; t < stop; t += interval) {
        uint64_t at = t;
        ComValue value;
        if (TimeSeries_GetValue(series, &at, &value, 0) != 0) continue;
        float x = ComValue_ToFloat(&value);
        if (count == 0) first = x;
        last = x;
        if (x < min) min = x;
        if (x > max) max = x;
        sum += x;
        count++;
        if (t > UINT64_MAX - interval) break;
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

    float atEnd = 0, atStart = 0;
    if (MetricsAggregate_InterpolateMeter(series, end, now, interval, &atEnd) &&
        MetricsAggregate_InterpolateMeter(series, start, now, interval, &atStart)) {
        out->delta = atEnd - atStart;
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
    ComValue before, after;
    uint64_t tB = at;
    bool haveBefore = TimeSeries_GetValue(series, &tB, &before, 1) == 0;

    // The first stored value at or after `at`, on the series grid, up to now;
    // nothing lies beyond the stored blocks, so the walk ends there.
    const uint64_t storedEnd = TimeSeries_GetEndTime(series);
    uint64_t tA = FirstGridTimeAtOrAfter(series->start, interval, at);
    bool haveAfter = false;
    for (; tA <= now && tA < storedEnd; tA += interval) {
        uint64_t slot = tA;
        if (TimeSeries_GetValue(series, &slot, &after, 0) == 0) {
            tA = slot;
            haveAfter = true;
            break;
        }
        if (tA > UINT64_MAX - interval) break;
    }
    if (!haveAfter) return 0;
    if (!haveBefore) {
        *reading = ComValue_ToFloat(&after);
        return 1;
    }
    const float b = ComValue_ToFloat(&before);
    if (tB >= tA) {
        *reading = b;
        return 1;
    }
    const double a = ComValue_ToFloat(&after);
    *reading = (float)((double)b + (a - (double)b) * (double)(at - tB) / (double)(tA - tB));
    return 1;
}

// MetricsDefinition: loading, saving and views of one metric, its output
// series and the per-poll slot computation. Records are owned by the metrics
// engine's list and polled from the metrics service's work callback on the
// worker thread; the live and trigger points they refer to belong to the
// metrics device (the engine binds and forgets them).
#include "points/MetricsDefinition.h"

#include "points/DefinitionEngine.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/CalendarInterval.h"
#include "Libs/DateTimeMS.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

static const char LOG_TAG[] = "MetricsDefinition";

namespace {

uint64_t SatAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
uint64_t SatMul(uint64_t a, uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

void FreeText(char** text) {
    if (*text) WAllocator_Free(*text);
    *text = nullptr;
}

const char* NameOf(const MetricsDefinition* d) {
    return d && d->name ? d->name : METRICSDEFINITION_UNNAMED;
}

// Slot values as numbers: a BOOL slot reads 1 or 0.
double SlotNumber(const ComValue* value) {
    if (value->type == COMVALUE_BOOL) return value->content[0] ? 1.0 : 0.0;
    return ComValue_ToDouble(value);
}

int ReadSources(MetricsDefinition* d, const json_t* array) {
    size_t n = jansson_array_size(array);
    if (n > (size_t)INT32_MAX / sizeof(MetricsSource)) return -7;
    void* block = WAllocator_Calloc((uint32_t)(n * sizeof(MetricsSource)));
    if (!block) return -7;
    d->sources = (MetricsSource*)block;
    for (size_t i = 0; i < n; i++)
        new (&d->sources[i]) MetricsSource{};
    d->sourceCount = (int32_t)n;
    for (size_t i = 0; i < n; i++) {
        const json_t* element = jansson_array_get(array, i);
        if (!jansson_is_object(element)) continue;
        const char* id = js_getString(element, "id");
        const char* address = js_getString(element, "source");
        if (id && !(d->sources[i].id = strdup_(id))) return -7;
        if (address && !(d->sources[i].address = strdup_(address))) return -7;
    }
    return 0;
}

// Fails the load: frees what was taken, leaves the caller its JSON.
int Refuse(MetricsDefinition* d, int code) {
    MetricsDefinition_FreeSources(d);
    MetricsExpression_Dispose(d->expression);
    FreeText(&d->expressionText);
    FreeText(&d->name);
    *d = MetricsDefinition{};
    return code;
}

bool TriggerLevel(const VirtualPoint* point) {
    const ComValue* v = &point->received;
    if (v->type == COMVALUE_BOOL) return v->content[0] != 0;
    if (ComValue_IsNumber(v)) return ComValue_ToDouble(v) != 0;
    return ComValue_ToBool(v);
}

// Resolves one source entry: true when it holds its series.
bool ResolveSource(MetricsDefinition* d, int32_t i) {
    MetricsSource* s = &d->sources[i];
    if (s->series) return true;
    if (!s->address) {
        LOG_WRN("MetricsDefinition '%s': Source[%i] has no address", NameOf(d), i);
        return false;
    }
    ::uuid series;
    if (strlen(s->address) > (size_t)UUID_TEXT_LENGTH && s->address[UUID_TEXT_LENGTH] == '.') {
        VirtualPoint* point = nullptr;
        int rc = VirtualManager_GetPoint(s->address, &point);
        if (rc != 0 || !point) {
            LOG_WRN("MetricsDefinition '%s': Source[%i] '%s' not found (err=%i)", NameOf(d), i, s->address, rc);
            return false;
        }
        if (!point->logging || !point->log) {
            LOG_WRN("MetricsDefinition '%s': Source[%i] '%s' has no TimeSeries log", NameOf(d), i, s->address);
            return false;
        }
        uuid_Copy(&series, &point->logUUID);
    } else if (!uuid_Validate(s->address) || uuid_Parse(&series, s->address) != 0) {
        // Only a series UUID itself names a series: nothing else reaches the registry.
        LOG_WRN("MetricsDefinition '%s': Source[%i] '%s' is neither a point address nor a series UUID", NameOf(d),
                i, s->address);
        return false;
    }
    int rc = MetricsSource_Acquire(s, series.text);
    if (rc == 1)
        LOG_DBG("MetricsDefinition '%s': Source[%i] '%s' not created yet (upstream writer pending); will retry",
                NameOf(d), i, s->address);
    else if (rc < 0)
        LOG_ERR("MetricsDefinition '%s': Source[%i] '%s' acquire failed (%i)", NameOf(d), i, s->address, rc);
    return rc == 0;
}

void ReleaseOutput(MetricsDefinition* d) {
    if (d->outputHeld) {
        if (d->output) TimeSeries_Sync(d->output);
        TimeSeriesRegistry_Release(d->outputUuid.text, TIMESERIES_REGISTRY_WRITER);
    }
    d->output = nullptr;
    d->outputHeld = false;
}

uint64_t MaxSourceInterval(const MetricsDefinition* d) {
    uint64_t max = 0;
    for (int32_t i = 0; i < d->sourceCount; i++)
        if (d->sources[i].series && d->sources[i].series->interval > max) max = d->sources[i].series->interval;
    return max;
}

// The computed slots of one work call, stored together (TimeSeries_SetValues).
static_assert(METRICSDEFINITION_CATCHUP_SLOTS <= TIMESERIES_BATCH_MAX, "a call's slots share one flush sequence");
struct Batch {
    uint64_t times[METRICSDEFINITION_CATCHUP_SLOTS];
    ComValue values[METRICSDEFINITION_CATCHUP_SLOTS];
    float x[METRICSDEFINITION_CATCHUP_SLOTS]; // as computed (after the NaN rule)
    uint32_t count = 0;
};

// Adds one computed slot: 0; -1 its value has no form in the series' type.
int AddSlot(MetricsDefinition* d, Batch* batch, uint64_t start, float x) {
    if (std::isnan(x) || std::isinf(x)) x = 0;
    // The series keeps its type when only the output type changed (no reset):
    // the value is stored as the series holds it.
    const uint32_t k = batch->count;
    if (MetricsDefinition_ConvertOutput(x, d->output->type, &batch->values[k]) != 0) return -1;
    batch->times[k] = start;
    batch->x[k] = x;
    batch->count++;
    return 0;
}

// Stores the batch with one flush sequence: 0, or the series' refusal.
int StoreBatch(MetricsDefinition* d, Batch* batch) {
    if (batch->count == 0) return 0;
    int rc = TimeSeries_SetValues(d->output, batch->times, batch->values, batch->count);
    if (rc < 0) return rc;
    for (uint32_t k = 0; k < batch->count; k++)
        LOG_DBG("MetricsDefinition '%s': Wrote slot starting at %" PRIu64 ": %f", NameOf(d), batch->times[k],
                (double)batch->x[k]);
    d->lastValue = batch->x[batch->count - 1];
    d->hasLast = true;
    batch->count = 0;
    return 0;
}

// Source slots a slot computation reads (its samples over every source).
uint64_t SlotReads(const MetricsDefinition* d, uint64_t start, uint64_t end) {
    uint64_t reads = 0;
    for (int32_t i = 0; i < d->sourceCount; i++)
        if (d->sources[i].series && d->sources[i].series->interval)
            reads = SatAdd(reads, (end - start) / d->sources[i].series->interval + 1);
    return reads;
}

// Slots one work call may compute: a metric reading its own output sees
// each slot stored before the next is computed.
uint32_t SlotsPerCall(const MetricsDefinition* d) {
    for (int32_t i = 0; i < d->sourceCount; i++)
        if (d->sources[i].series && d->sources[i].series == d->output) return 1;
    return METRICSDEFINITION_CATCHUP_SLOTS;
}

void Trigger(MetricsDefinition* d, uint64_t now) {
    if (!d->triggerPoint) return;
    bool level = TriggerLevel(d->triggerPoint);
    if (level && (!d->lastTriggerValid || !d->lastTrigger)) {
        if (d->lastTriggerTime != 0 && now >= d->lastTriggerTime && now - d->lastTriggerTime < d->pollInterval) {
            LOG_DBG("MetricsDefinition '%s': trigger edge ignored (within debounce window)", NameOf(d));
        } else {
            uint64_t anchor = d->startTime ? d->startTime : d->output ? d->output->start : now;
            d->nextSlotStart = d->output ? MetricsDefinition_FirstSlotFrom(d, anchor)
                                         : MetricsDefinition_AlignSlotStart(d, anchor);
            d->hasLast = false;
            d->lastValue = 0;
            d->lastTriggerTime = now;
            ComValue off; // BOOL false: the next true is a new edge
            off.type = COMVALUE_BOOL;
            off.length = 1;
            VirtualPoint_ReceivedValue(d->triggerPoint, &off);
            LOG_INF("MetricsDefinition '%s': trigger rising edge — local rebuild from anchor %" PRIu64
                    " (nextSlotStart=%" PRIu64 ")",
                    NameOf(d), anchor, d->nextSlotStart);
        }
    }
    d->lastTrigger = level;
    d->lastTriggerValid = true;
}

struct SlotData {
    MetricsAggregate* list = nullptr;
    int32_t count = 0;
};

bool AllocateSlot(const MetricsDefinition* d, SlotData* slot) {
    int32_t n = d->sourceCount > 0 ? d->sourceCount : 1;
    void* block = WAllocator_Calloc((uint32_t)((size_t)n * sizeof(MetricsAggregate)));
    if (!block) return false;
    slot->list = (MetricsAggregate*)block;
    for (int32_t i = 0; i < n; i++)
        new (&slot->list[i]) MetricsAggregate{};
    slot->count = d->sourceCount;
    return true;
}

// Done: the slot is computed (its value added to the batch) or left as a
// gap; Stop ends the slot loop of the call.
enum class SlotStep { Done, Stop };

SlotStep ComputeSlot(MetricsDefinition* d, SlotData* slot, uint64_t start, uint64_t end, uint64_t now,
                     uint64_t maxInterval, Batch* batch) {
    if (!slot->list && !AllocateSlot(d, slot)) {
        LOG_ERR("MetricsDefinition '%s': Failed to allocate slot data. Will retry.", NameOf(d));
        return SlotStep::Stop;
    }
    if (MetricsDefinition_AggregateSlot(d, start, end, now, slot->list) != 0) return SlotStep::Stop;
    if (MetricsExpression_CanEvaluate(d->expression, slot->list, slot->count)) {
        LOG_DBG("MetricsDefinition '%s': Slot starting at %" PRIu64 " is ready to compute", NameOf(d), start);
        float x = MetricsExpression_Evaluate(d->expression, slot->list, slot->count);
        if (AddSlot(d, batch, start, x) != 0) {
            LOG_ERR("MetricsDefinition '%s': TimeSeries_SetValue failed (%i)", NameOf(d), -1);
            return SlotStep::Stop;
        }
        return SlotStep::Done;
    }
    uint64_t grace = SatMul(d->maxLatenessIntervals, maxInterval);
    if (now < SatAdd(end, grace)) {
        LOG_DBG("MetricsDefinition '%s': Slot starting at %" PRIu64
                " not computable yet (missing data); within grace. Will retry.",
                NameOf(d), start);
        return SlotStep::Stop;
    }
    LOG_INF("MetricsDefinition '%s': Slot starting at %" PRIu64 " uncomputable after grace (%" PRIu64
            " ingest intervals) — leaving gap, advancing",
            NameOf(d), start, d->maxLatenessIntervals);
    return SlotStep::Done;
}

void LiveValue(MetricsDefinition* d, uint64_t now) {
    uint64_t start = d->nextSlotStart;
    if (!(start < now && now < MetricsDefinition_NextSlotBoundary(d, start))) return;
    SlotData slot;
    if (!AllocateSlot(d, &slot)) return;
    if (MetricsDefinition_AggregateSlot(d, start, now, now, slot.list) == 0 &&
        MetricsExpression_CanEvaluate(d->expression, slot.list, slot.count)) {
        d->lastValue = MetricsExpression_Evaluate(d->expression, slot.list, slot.count);
        d->hasLast = true;
    }
    MetricsDefinition_FreeSlotData(&slot.list, &slot.count);
}

} // namespace

// ---- life ----

int MetricsDefinition_Initialize(MetricsDefinition* d, json_t* json) {
    if (!d || !json) return -1;
    *d = MetricsDefinition{};

    const char* idText = js_getString(json, "id");
    if (!idText) {
        LOG_ERR("MetricsDefinition: Missing 'id' field");
        return Refuse(d, -2);
    }
    if (!uuid_Validate(idText) || uuid_Parse(&d->id, idText) != 0) {
        LOG_ERR("MetricsDefinition: Invalid id '%s'", idText);
        return Refuse(d, -3);
    }

    const char* name = js_getString(json, "name");
    d->name = strdup_(name ? name : METRICSDEFINITION_UNNAMED);
    if (!d->name) return Refuse(d, -7);
    const json_t* enabled = jansson_object_get(json, "enabled");
    d->enabled = enabled ? Service_IsTrueLike(enabled) : true;
    uint64_t poll = METRICSDEFINITION_POLL_MS;
    DefinitionEngine_ReadMs(jansson_object_get(json, "pollInterval"), &poll);

    const json_t* interval = jansson_object_get(json, "interval");
    if (!interval) {
        d->intervalKind = CalendarInterval_FIXED;
        d->intervalMs = METRICSDEFINITION_INTERVAL_MS;
    } else if (CalendarInterval_Parse(interval, &d->intervalKind, &d->intervalMs) != 0) {
        LOG_ERR("MetricsDefinition '%s': Failed to parse interval", d->name);
        return Refuse(d, -4);
    } else if (d->intervalKind == CalendarInterval_FIXED && d->intervalMs == 0) {
        LOG_DBG("MetricsDefinition: interval must be > 0");
        return Refuse(d, -4);
    }
    d->pollInterval = poll ? poll : METRICSDEFINITION_POLL_MS;

    const uint64_t startTime = DefinitionEngine_ReadStartTime(jansson_object_get(json, "startTime"));

    DefinitionEngine_ReadMs(jansson_object_get(json, "maxLatenessIntervals"), &d->maxLatenessIntervals);
    DefinitionEngine_ReadMs(jansson_object_get(json, "scheduleOffsetMs"), &d->scheduleOffsetMs);

    const json_t* sources = nullptr;
    int rc = DefinitionEngine_RequireArray(json, "sources", LOG_TAG, d->name, -5, -6, &sources);
    if (rc != 0) return Refuse(d, rc);
    if (ReadSources(d, sources) != 0) return Refuse(d, -7);

    const char* expression = js_getString(json, "expression");
    if (!expression) {
        LOG_ERR("MetricsDefinition '%s': Missing 'expression'", d->name);
        return Refuse(d, -8);
    }
    d->expressionText = strdup_(expression);
    if (!d->expressionText) return Refuse(d, -7);
    d->expression = MetricsExpression_Parse(expression, d->sources, d->sourceCount);
    if (!d->expression) {
        LOG_ERR("MetricsDefinition '%s': Failed to parse expression \"%s\"", d->name, expression);
        return Refuse(d, -9);
    }

    const json_t* output = jansson_object_get(json, "output");
    d->outputType = COMVALUE_FLOAT;
    if (jansson_is_object(output)) {
        if (const char* unit = js_getString(output, "unit")) snprintf(d->unit, sizeof d->unit, "%s", unit);
        d->outputType = ParseComValueType(js_getString(output, "type"));
    }

    // From here on nothing fails: the record takes the JSON.
    d->json = json;
    if (startTime) {
        uint64_t floored = MetricsDefinition_AlignSlotStart(d, startTime);
        if (floored != startTime)
            LOG_INF("MetricsDefinition '%s': startTime floored to interval (%" PRIu64 " -> %" PRIu64 ")", d->name,
                    startTime, floored);
        d->startTime = floored;
        DefinitionEngine_HoldStartTime(d->json, d->startTime);
    }
    char hashText[8 + UUID_TEXT_LENGTH + 1];
    snprintf(hashText, sizeof hashText, "metric:%s", d->id.text);
    uuid_GenerateHash(&d->outputUuid, hashText);

    if (d->intervalKind != CalendarInterval_FIXED)
        LOG_INF("MetricsDefinition: Loaded \"%s\" (id=%s, interval=%s, %i sources)", d->name, d->id.text,
                CalendarInterval_TypeName(d->intervalKind), d->sourceCount);
    else
        LOG_INF("MetricsDefinition: Loaded \"%s\" (id=%s, interval=%" PRIu64 "ms, %i sources)", d->name, d->id.text,
                d->intervalMs, d->sourceCount);
    return 0;
}

int MetricsDefinition_InitializePtr(json_t* json, MetricsDefinition** out) {
    return DefinitionEngine_NewRecord(json, out, MetricsDefinition_Initialize);
}

void MetricsDefinition_Dispose(MetricsDefinition* d) {
    if (!d) return;
    ReleaseOutput(d);
    MetricsExpression_Dispose(d->expression);
    d->expression = nullptr;
    FreeText(&d->expressionText);
    MetricsDefinition_FreeSources(d);
    FreeText(&d->name);
    d->livePoint = nullptr;
    d->triggerPoint = nullptr;
    jansson_decrefp(&d->json);
    d->ready = false;
}

void MetricsDefinition_DisposePtr(MetricsDefinition** slot) {
    DefinitionEngine_DeleteRecord(slot, MetricsDefinition_Dispose);
}

int MetricsDefinition_Save(MetricsDefinition* d) {
    return MetricsDefinition_SaveAs(d, nullptr);
}

int MetricsDefinition_SaveAs(MetricsDefinition* d, const char* given) {
    if (!d || !d->json) return -1;
    char own[sizeof METRICSDEFINITION_FOLDER + UUID_TEXT_LENGTH + 8];
    snprintf(own, sizeof own, "%s/%s.json", METRICSDEFINITION_FOLDER, d->id.text);
    const char* path = given ? given : own;
    if (jansson_dump_file(d->json, path, METRICSDEFINITION_DUMP_FLAGS) != 0) {
        LOG_ERR("MetricsDefinition_Save: Failed to write %s", path);
        return -2;
    }
    return 0;
}

void MetricsDefinition_FreeSources(MetricsDefinition* d) {
    if (d) MetricsSource_FreeList(&d->sources, &d->sourceCount);
}

int MetricsDefinition_DefaultStartTime(MetricsDefinition* d, uint64_t now) {
    if (!d || d->startTime) return 0;
    d->startTime = MetricsDefinition_AlignSlotStart(d, now);
    if (d->json) DefinitionEngine_HoldStartTime(d->json, d->startTime);
    return 1;
}

// ---- slots ----

uint64_t MetricsDefinition_OutputInterval(const MetricsDefinition* d) {
    if (!d) return 0;
    // An hour (calendar kinds) or the fixed interval, made finer only where the
    // zone's offset has minutes, so that every slot start is a slot of the series.
    uint64_t base = d->intervalKind == CalendarInterval_FIXED ? d->intervalMs : METRICSDEFINITION_CALENDAR_OUTPUT_MS;
    return CalendarInterval_EpochGrid(base, SystemTimeMS());
}

uint64_t MetricsDefinition_AlignSlotStart(const MetricsDefinition* d, uint64_t t) {
    return d ? CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, t) : t;
}

uint64_t MetricsDefinition_NextSlotBoundary(const MetricsDefinition* d, uint64_t t) {
    return d ? CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, t) : t;
}

uint64_t MetricsDefinition_FirstSlotFrom(const MetricsDefinition* d, uint64_t t) {
    if (!d) return t;
    uint64_t start = MetricsDefinition_AlignSlotStart(d, t);
    if (start < t) start = MetricsDefinition_NextSlotBoundary(d, start);
    return start < d->startTime ? d->startTime : start;
}

// ---- start-up steps ----

int MetricsDefinition_ResolveSources(MetricsDefinition* d) {
    if (!d) return 0;
    int resolved = 0;
    for (int32_t i = 0; i < d->sourceCount; i++)
        resolved += ResolveSource(d, i) ? 1 : 0;
    return resolved;
}

int MetricsDefinition_OpenOutput(MetricsDefinition* d) {
    if (!d) return -1;
    const char* id = d->outputUuid.text;
    if (!d->outputHeld) {
        TimeSeries* series = nullptr;
        int rc = TimeSeriesRegistry_Acquire(id, TIMESERIES_REGISTRY_WRITER, &series);
        if (rc < 0 || !series) {
            LOG_ERR("MetricsDefinition '%s': TimeSeriesRegistry_Acquire failed (%i)", NameOf(d), rc);
            return -1;
        }
        d->output = series;
        d->outputHeld = true;
    }
    TimeSeries* series = d->output;
    const uint64_t now = SystemTimeMS();
    const uint64_t wantedStart = MetricsDefinition_AlignSlotStart(d, d->startTime ? d->startTime : now);
    const uint64_t wantedInterval = MetricsDefinition_OutputInterval(d);
    bool created = false;
    if (series->interval == 0) {
        if (TimeSeries_Create(series, wantedStart, wantedInterval, d->outputType) != 0) {
            LOG_ERR("MetricsDefinition '%s': TimeSeries_Create failed (%i)", NameOf(d), -1);
            ReleaseOutput(d);
            return -2;
        }
        created = true;
    } else if (series->interval != wantedInterval || (d->startTime && series->start != wantedStart)) {
        uint64_t newStart = d->startTime ? wantedStart : MetricsDefinition_AlignSlotStart(d, series->start);
        LOG_INF("MetricsDefinition '%s': %s changed, resetting output TimeSeries (start %" PRIu64 " -> %" PRIu64
                ", interval %" PRIu64 " -> %" PRIu64 ")",
                NameOf(d), series->interval != wantedInterval ? "interval" : "startTime", series->start, newStart,
                series->interval, wantedInterval);
        if (TimeSeries_Create(series, newStart, wantedInterval, d->outputType) != 0) {
            LOG_ERR("MetricsDefinition '%s': TimeSeries_Create (reset) failed (%i)", NameOf(d), -1);
            ReleaseOutput(d);
            return -2;
        }
        d->hasLast = false;
        d->lastValue = 0;
        created = true;
    }
    if (created) TimeSeries_SetUnit(series, d->unit);
    TimeSeriesMeta_Set(id, NameOf(d), d->expressionText);
    return 0;
}

int MetricsDefinition_DetermineNextSlot(MetricsDefinition* d) {
    if (!d || !d->output) return -1;
    const uint64_t now = SystemTimeMS();
    uint64_t dataEnd = TimeSeries_GetEndTime(d->output);
    uint64_t t = MetricsDefinition_AlignSlotStart(d, now);
    if (dataEnd > t) t = dataEnd;
    ComValue value;
    uint64_t found = t;
    int rc = TimeSeries_GetValue(d->output, &found, &value, 1);
    if (rc == 0) {
        d->nextSlotStart = MetricsDefinition_NextSlotBoundary(d, MetricsDefinition_AlignSlotStart(d, found));
        d->lastValue = (float)SlotNumber(&value);
        d->hasLast = true;
    } else {
        // The first whole slot of the series, never one before the start time.
        d->nextSlotStart = d->output->start ? MetricsDefinition_FirstSlotFrom(d, d->output->start)
                                            : MetricsDefinition_AlignSlotStart(d, now);
    }
    if (d->nextSlotStart < d->startTime) d->nextSlotStart = d->startTime;
    LOG_INF("MetricsDefinition '%s': resume now=%" PRIu64 " dataEnd=%" PRIu64 " found=%i -> nextSlotStart=%" PRIu64,
            NameOf(d), now, dataEnd, rc, d->nextSlotStart);
    return 0;
}

// ---- the poll ----

void MetricsDefinition_Work(MetricsDefinition* d, uint64_t nowMono) {
    if (!d || !d->enabled || !g_SystemTimeMS_IsSet || nowMono < d->nextPoll) return;
    d->nextPoll = nowMono + d->pollInterval;
    if (!d->ready) {
        if (MetricsDefinition_ResolveSources(d) != d->sourceCount) return;
        if (MetricsDefinition_OpenOutput(d) != 0) return;
        if (MetricsDefinition_DetermineNextSlot(d) != 0) return;
        d->ready = true;
    }
    const uint64_t now = SystemTimeMS();
    Trigger(d, now);
    const uint64_t maxInterval = MaxSourceInterval(d);
    // A backlog is caught up in bounded calls: up to SlotsPerCall slots, and
    // no further slot once the call has read the catch-up budget of source
    // slots; their values go to the output with one flush sequence.
    const uint32_t most = SlotsPerCall(d);
    uint32_t done = 0;
    uint64_t reads = 0;
    uint64_t cursor = d->nextSlotStart;
    SlotData slot;
    Batch batch;
    for (;;) {
        const uint64_t start = cursor;
        const uint64_t end = MetricsDefinition_NextSlotBoundary(d, start);
        if (!(start < now && now >= SatAdd(end, d->scheduleOffsetMs))) break;
        if (done >= most || (done > 0 && reads >= METRICSDEFINITION_CATCHUP_READS)) {
            d->nextPoll = nowMono; // catching up: the next slots at the next work pass
            break;
        }
        if (ComputeSlot(d, &slot, start, end, now, maxInterval, &batch) == SlotStep::Stop) break;
        reads = SatAdd(reads, SlotReads(d, start, end));
        cursor = end;
        done++;
        if (batch.count == 0) d->nextSlotStart = cursor; // gaps before any value: passed
    }
    MetricsDefinition_FreeSlotData(&slot.list, &slot.count);
    if (batch.count > 0) {
        int rc = StoreBatch(d, &batch);
        if (rc < 0) {
            // Tried again from the first computed slot at the next poll.
            LOG_ERR("MetricsDefinition '%s': TimeSeries_SetValue failed (%i)", NameOf(d), rc);
            d->nextSlotStart = batch.times[0];
            d->nextPoll = nowMono + d->pollInterval;
        } else {
            d->nextSlotStart = cursor;
        }
    }
    LiveValue(d, now);
    MetricsDefinition_PublishValue(d);
}

int MetricsDefinition_AggregateSlot(MetricsDefinition* d, uint64_t start, uint64_t end, uint64_t now,
                                    MetricsAggregate* aggregates) {
    if (!d || !aggregates) return -1;
    TimeSeries* inline_[METRICSDEFINITION_INLINE_SOURCES];
    TimeSeries** series = inline_;
    if (d->sourceCount > METRICSDEFINITION_INLINE_SOURCES) {
        series = (TimeSeries**)WAllocator_Alloc((uint32_t)((size_t)d->sourceCount * sizeof(TimeSeries*)));
        if (!series) return 3;
    }
    int rc = 0;
    for (int32_t i = 0; i < d->sourceCount && rc == 0; i++) {
        series[i] = d->sources[i].series;
        if (!series[i]) rc = 1;
        else if (series[i]->interval == 0) rc = 2;
    }
    if (rc == 0) rc = MetricsAggregate_Slot(series, d->sourceCount, start, end, now, 0, aggregates);
    if (series != inline_) WAllocator_Free(series);
    return rc;
}

void MetricsDefinition_FreeSlotData(MetricsAggregate** aggregates, int32_t* count) {
    if (aggregates && *aggregates) {
        WAllocator_Free(*aggregates);
        *aggregates = nullptr;
    }
    if (count) *count = 0;
}

void MetricsDefinition_PublishValue(MetricsDefinition* d) {
    if (!d || !d->livePoint || !d->hasLast) return;
    ComValue value;
    ComValue_SetDouble(&value, 1, (double)d->lastValue);
    value.length = 8;
    VirtualPoint_SetValue(d->livePoint, &value);
}

int MetricsDefinition_ConvertOutput(float x, uint8_t type, ComValue* out) {
    if (!out) return -1;
    ComValue_Clear(out);
    if (std::isnan(x)) x = 0;
    // Truncation toward zero into the intermediate width, held to its range
    // (a float beyond it has no defined conversion), then cut to the type.
    auto toI32 = [](float v) -> int32_t {
        if (v >= 2147483648.0f) return INT32_MAX;
        if (v <= -2147483648.0f) return INT32_MIN;
        return (int32_t)v;
    };
    auto toI64 = [](float v) -> int64_t {
        if (v >= 9223372036854775808.0f) return INT64_MAX;
        if (v <= -9223372036854775808.0f) return INT64_MIN;
        return (int64_t)v;
    };
    auto toU64 = [](float v) -> uint64_t {
        if (!(v > 0)) return 0;
        if (v >= 18446744073709551616.0f) return UINT64_MAX;
        return (uint64_t)v;
    };
    auto put = [out](uint8_t t, auto number) {
        out->type = t;
        out->length = (uint8_t)sizeof number;
        memcpy(out->content, &number, sizeof number);
    };
    switch (type) {
    case COMVALUE_UI8: put(COMVALUE_UI8, (uint8_t)toI32(x)); return 0;
    case COMVALUE_I8: put(COMVALUE_I8, (int8_t)(uint8_t)toI32(x)); return 0;
    case COMVALUE_UI16: put(COMVALUE_UI16, (uint16_t)toI32(x)); return 0;
    case COMVALUE_I16: put(COMVALUE_I16, (int16_t)(uint16_t)toI32(x)); return 0;
    case COMVALUE_UI32: put(COMVALUE_UI32, (uint32_t)toI64(x)); return 0;
    case COMVALUE_UI64: put(COMVALUE_UI64, toU64(x)); return 0;
    case COMVALUE_I32: put(COMVALUE_I32, toI32(x)); return 0;
    case COMVALUE_I64: put(COMVALUE_I64, toI64(x)); return 0;
    case COMVALUE_FLOAT: put(COMVALUE_FLOAT, x); return 0;
    case COMVALUE_DOUBLE: put(COMVALUE_DOUBLE, (double)x); return 0;
    case COMVALUE_BOOL:
        out->type = COMVALUE_BOOL;
        out->length = 1;
        out->content[0] = x != 0 ? 1 : 0;
        return 0;
    default: return -1;
    }
}

// ---- views ----

json_t* MetricsDefinition_ToSummaryJSON(MetricsDefinition* d) {
    if (!d) return nullptr;
    json_t* o = jansson_object();
    if (!o) return nullptr;
    jansson_object_set_new(o, "id", jansson_string(d->id.text));
    jansson_object_set_new(o, "name", jansson_string(d->name ? d->name : ""));
    jansson_object_set_new(o, "enabled", jansson_boolean(d->enabled));
    if (d->intervalKind != CalendarInterval_FIXED)
        jansson_object_set_new(o, "interval", jansson_string(CalendarInterval_TypeName(d->intervalKind)));
    else
        jansson_object_set_new(o, "interval", jansson_integer((json_int_t)d->intervalMs));
    if (d->output) {
        uint64_t t = SystemTimeMS();
        ComValue value;
        if (TimeSeries_GetValue(d->output, &t, &value, 1) == 0) {
            jansson_object_set_new(o, "lastValue", jansson_real(SlotNumber(&value)));
            jansson_object_set_new(o, "lastTime", jansson_integer((json_int_t)t));
        }
    }
    return o;
}

json_t* MetricsDefinition_ToDetailsJSON(MetricsDefinition* d, int32_t history) {
    if (!d) return nullptr;
    json_t* o = jansson_object();
    if (!o) return nullptr;
    jansson_object_set(o, "definition", d->json ? d->json : jansson_null());
    if (!d->output || history <= 0) return o;
    json_t* list = jansson_array();
    uint64_t t = MetricsDefinition_AlignSlotStart(d, SystemTimeMS());
    while ((int32_t)jansson_array_size(list) < history && t >= d->output->start) {
        uint64_t at = t;
        ComValue value;
        if (TimeSeries_GetValue(d->output, &at, &value, 1) != 0) break;
        jansson_array_append_new(list, jansson_pack("{s:I, s:f}", "time", (json_int_t)at, "value", SlotNumber(&value)));
        if (at == 0) break;
        uint64_t earlier = MetricsDefinition_AlignSlotStart(d, at - 1);
        if (earlier == at) break;
        t = earlier;
    }
    jansson_object_set_new(o, "history", list);
    return o;
}

void MetricsDefinition_Sync(MetricsDefinition* d) {
    if (d && d->output) TimeSeries_Sync(d->output);
}

int MetricsDefinition_DeleteOutput(MetricsDefinition* d) {
    if (!d) return -1;
    if (!d->outputHeld) {
        // Not opened yet (the metric never became ready): its file from an
        // earlier run goes all the same.
        TimeSeries* series = nullptr;
        if (TimeSeriesRegistry_Acquire(d->outputUuid.text, TIMESERIES_REGISTRY_WRITER, &series) < 0 || !series)
            return -1;
        d->output = series;
        d->outputHeld = true;
    }
    int rc = TimeSeries_Delete(d->output);
    TimeSeriesRegistry_Release(d->outputUuid.text, TIMESERIES_REGISTRY_WRITER);
    d->output = nullptr;
    d->outputHeld = false;
    d->ready = false;
    return rc;
}

// ---- names ----

const char* MetricsDefinition_PointBaseName(const MetricsDefinition* d) {
    if (!d) return "";
    return d->name && *d->name ? d->name : d->id.text;
}

static void PointName(const MetricsDefinition* d, const char* role, char* buffer, int size) {
    DefinitionEngine_PointName(METRICSDEFINITION_FOLDER, d ? MetricsDefinition_PointBaseName(d) : nullptr, role,
                               buffer, size);
}

void MetricsDefinition_LivePointName(const MetricsDefinition* d, char* buffer, int size) {
    PointName(d, "live", buffer, size);
}

void MetricsDefinition_TriggerPointName(const MetricsDefinition* d, char* buffer, int size) {
    PointName(d, "trigger", buffer, size);
}

uint8_t ParseComValueType(const char* text) {
    struct Row {
        const char* text;
        uint8_t type;
    };
    static constexpr Row kTypes[] = {
        {"FLOAT", COMVALUE_FLOAT}, {"DOUBLE", COMVALUE_DOUBLE}, {"INT8", COMVALUE_I8},    {"INT16", COMVALUE_I16},
        {"INT32", COMVALUE_I32},   {"INT64", COMVALUE_I64},     {"UINT8", COMVALUE_UI8},  {"UINT16", COMVALUE_UI16},
        {"UINT32", COMVALUE_UI32}, {"UINT64", COMVALUE_UI64},   {"BOOL", COMVALUE_BOOL},
    };
    if (text)
        for (const Row& row : kTypes)
            if (strcmp(row.text, text) == 0) return row.type;
    return COMVALUE_FLOAT;
}

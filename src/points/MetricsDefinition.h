// MetricsDefinition: one metric. It computes one number per time slot from
// source time series with an expression (MetricsExpression over
// MetricsAggregate) and logs it into an output series of its own,
// hash("metric:<id>"); it shows a live value on one point and recomputes from
// its start on a rising edge of another (both points belong to the metrics
// device, see MetricsEngine).
//
// Definition file "metrics/<id>.json", written whole with two TABs per level
// (atomically); keys as read:
//   "id"                   UUID text, required
//   "name"                 text, default "(unnamed)"; names the metric's points
//   "enabled"              true/false or a number (> 0 is true); default true
//   "pollInterval"         ms, integer or real; default (and for 0) 60000
//   "interval"             ms (integer > 0), or "daily", "weekly", "monthly",
//                          "yearly" (local calendar slots); default 900000
//   "startTime"            local "YYYY-MM-DD[ HH:MM[:SS]]" or epoch ms > 0; held
//                          floored to its slot, rewritten in the same form
//   "maxLatenessIntervals" source intervals a slot lacking data is waited for; 0
//   "scheduleOffsetMs"     how long after its end a slot is computed; 0
//   "sources"              [{"id": name in the expression, "source": address}],
//                          an address being "<device uuid>.<point name>" (the
//                          point's log) or a series UUID; required, not empty
//   "expression"           text, required
//   "output"               {"unit": first 8 bytes, "type": "FLOAT" (default),
//                          "DOUBLE", "INT8".."INT64", "UINT8".."UINT64", "BOOL"}
// Other keys are kept and written back.
//
// The record belongs to the metrics engine's list and is polled from the
// metrics service's work (MetricsDefinition_Work). A backlog is caught up in
// bounded calls: at most METRICSDEFINITION_CATCHUP_SLOTS slots per call (one
// when a source is the metric's own output), and no slot after the first
// once the call has read METRICSDEFINITION_CATCHUP_READS source slots; the
// slots of a call are stored with one flush sequence (TimeSeries_SetValues),
// so none is marked stored before its value is on the device.
// Log tag "MetricsDefinition".
#pragma once
#include <cstddef>
#include <cstdint>

#include "Libs/uuid.h"
#include "points/MetricsAggregate.h"
#include "points/MetricsExpression.h"

struct TimeSeries;
struct VirtualPoint;
struct ComValue;
typedef struct json_t json_t;

constexpr char METRICSDEFINITION_FOLDER[] = "metrics";
constexpr char METRICSDEFINITION_UNNAMED[] = "(unnamed)";
constexpr uint64_t METRICSDEFINITION_POLL_MS = 60000;        // default poll interval
constexpr uint64_t METRICSDEFINITION_INTERVAL_MS = 900000;   // default slot length
constexpr uint64_t METRICSDEFINITION_CALENDAR_OUTPUT_MS = 3600000; // output interval of calendar kinds
constexpr int METRICSDEFINITION_UNIT_MAX = 8;                // bytes of unit text
constexpr int METRICSDEFINITION_POINT_NAME_SIZE = 128;       // buffer of a point name
constexpr int METRICSDEFINITION_INLINE_SOURCES = 8;          // series references held without allocation
constexpr size_t METRICSDEFINITION_DUMP_FLAGS = 2;           // indentation 2: two TABs per level
constexpr uint32_t METRICSDEFINITION_CATCHUP_SLOTS = 64;     // slots one work call computes at most
constexpr uint64_t METRICSDEFINITION_CATCHUP_READS = 16384;  // source slots after which a call takes no further slot

struct MetricsDefinition {
    ::uuid id;                           // from "id"; its text names the file
    char* name = nullptr;                // owned
    bool enabled = true;
    int intervalKind = 0;                // CalendarInterval type
    uint64_t intervalMs = 0;             // fixed slot length
    uint64_t pollInterval = METRICSDEFINITION_POLL_MS;
    uint64_t nextPoll = 0;               // monotonic ms
    uint64_t startTime = 0;              // epoch ms, floored; 0 not set
    uint64_t maxLatenessIntervals = 0;
    uint64_t scheduleOffsetMs = 0;
    MetricsSource* sources = nullptr;    // owned array
    int32_t sourceCount = 0;
    MetricsExpression* expression = nullptr; // owned tree
    char* expressionText = nullptr;      // owned copy
    TimeSeries* output = nullptr;        // held as writer while outputHeld
    ::uuid outputUuid;                   // hash("metric:<id>")
    bool outputHeld = false;
    uint8_t outputType = 10;             // ComValue type, FLOAT by default
    char unit[METRICSDEFINITION_UNIT_MAX + 1] = {};
    uint64_t nextSlotStart = 0;          // epoch ms
    bool ready = false;                  // sources resolved, output open, next slot found
    VirtualPoint* livePoint = nullptr;   // owned by the metrics device
    VirtualPoint* triggerPoint = nullptr;
    float lastValue = 0;
    bool hasLast = false;
    bool lastTrigger = false;            // level seen at the last poll
    bool lastTriggerValid = false;
    uint64_t lastTriggerTime = 0;        // epoch ms of the last accepted edge; 0 none
    json_t* json = nullptr;              // one reference
};

// ---- life ----
// 0; -1 no record or JSON; -2 "id" missing; -3 "id" not a UUID; -4 interval
// unreadable or 0; -5 "sources" not an array; -6 empty; -7 no memory; -8 no
// "expression"; -9 it does not parse. On 0 the record holds the caller's
// reference to the JSON; on failure the caller keeps it and nothing is held.
int MetricsDefinition_Initialize(MetricsDefinition* definition, json_t* json);
// -1 no memory, else MetricsDefinition_Initialize's result (the record freed on failure).
int MetricsDefinition_InitializePtr(json_t* json, MetricsDefinition** out);
// Flushes and gives up the output series, releases the sources, frees the
// texts and the tree, forgets the points (not destroyed), drops the JSON.
void MetricsDefinition_Dispose(MetricsDefinition* definition);
void MetricsDefinition_DisposePtr(MetricsDefinition** definition); // and frees it, clears the slot
// "metrics/<id>.json", whole: 0; -1 no JSON; -2 the write failed.
int MetricsDefinition_Save(MetricsDefinition* definition);
// The same into the file `path` (the file the definition was loaded from);
// null: "metrics/<id>.json".
int MetricsDefinition_SaveAs(MetricsDefinition* definition, const char* path);

// Without a start time: the start of the slot holding `now` becomes it (also
// in the JSON). 1 when it was set, 0 when one was set already.
int MetricsDefinition_DefaultStartTime(MetricsDefinition* definition, uint64_t now);

// ---- slots ----
// The output series' interval: one hour for calendar kinds, else the fixed
// interval; finer in a zone whose offset has minutes, where slot starts fall
// between those (30 min for an hour in UTC+5:30; CalendarInterval_EpochGrid).
uint64_t MetricsDefinition_OutputInterval(const MetricsDefinition* definition);
// The start of the slot holding t, and the start of the slot after the one
// starting at t; t itself for no record.
uint64_t MetricsDefinition_AlignSlotStart(const MetricsDefinition* definition, uint64_t t);
uint64_t MetricsDefinition_NextSlotBoundary(const MetricsDefinition* definition, uint64_t t);
// The first slot start at or after t, and not before the start time.
uint64_t MetricsDefinition_FirstSlotFrom(const MetricsDefinition* definition, uint64_t t);

// ---- start-up steps of the poll ----
int MetricsDefinition_ResolveSources(MetricsDefinition* definition); // the number of resolved sources
// 0; -1 the writer role cannot be had; -2 the series cannot be (re)created.
int MetricsDefinition_OpenOutput(MetricsDefinition* definition);
int MetricsDefinition_DetermineNextSlot(MetricsDefinition* definition); // 0; -1 no output

// ---- the poll ----
void MetricsDefinition_Work(MetricsDefinition* definition, uint64_t now);
// Aggregates [start, end) of every source into aggregates (one per source):
// MetricsAggregate_Slot's result; 1 a source holds no series; 2 a source
// series has interval 0; 3 no memory; -1 no aggregates.
int MetricsDefinition_AggregateSlot(MetricsDefinition* definition, uint64_t start, uint64_t end, uint64_t now,
                                    MetricsAggregate* aggregates);
void MetricsDefinition_FreeSlotData(MetricsAggregate** aggregates, int32_t* count);
void MetricsDefinition_PublishValue(MetricsDefinition* definition); // the last value to the live point
// The computed value as a slot of the given type: integers from x truncated
// toward zero, held to the 32- or 64-bit range first, then cut to their width
// (UI8 300.7 is 44); FLOAT as is, DOUBLE widened; BOOL(x != 0). 0; -1 another type.
int MetricsDefinition_ConvertOutput(float x, uint8_t type, ComValue* out);

// ---- views, files, names ----
json_t* MetricsDefinition_ToSummaryJSON(MetricsDefinition* definition); // new object
// {"definition", "history": newest first, at most `history` entries}; new object.
json_t* MetricsDefinition_ToDetailsJSON(MetricsDefinition* definition, int32_t history);
void MetricsDefinition_Sync(MetricsDefinition* definition);
// Removes the output series file and its sidecar (opening the series for it
// when it is not open) and forgets the series: TimeSeries_Delete's result; -1
// the series cannot be had.
int MetricsDefinition_DeleteOutput(MetricsDefinition* definition);
void MetricsDefinition_FreeSources(MetricsDefinition* definition);
const char* MetricsDefinition_PointBaseName(const MetricsDefinition* definition); // name, or the id text
// "metrics/<base>/live" and "metrics/<base>/trigger", cut to size; "" for no record.
void MetricsDefinition_LivePointName(const MetricsDefinition* definition, char* buffer, int size);
void MetricsDefinition_TriggerPointName(const MetricsDefinition* definition, char* buffer, int size);

// The value type of an output "type" text; FLOAT for any other text or none.
uint8_t ParseComValueType(const char* text);

// ReportDefinition: one report, a table of periods by columns. Each column is
// an expression (MetricsExpression) over the report's source series, computed
// from the aggregates (MetricsAggregate) of one period. The report writes one
// snapshot file per anchor period holding the last `periods` periods up to and
// including the anchor's, at every period boundary (delayed by the schedule
// offset), after a trigger, and when catching up from its start time.
//
// Definition file "reports/<id>.json", written whole with two TABs per level
// (atomically); keys as read:
//   "id"                UUID text, required
//   "name"              text, default "(unnamed)"; names the report's points
//   "enabled"           true/false or a number (> 0 is true); default true
//   "interval"          ms (integer > 0) or "daily", "weekly", "monthly",
//                       "yearly" (local calendar periods); default "monthly"
//   "periods"           periods per snapshot, integer or real (truncated),
//                       held to 1..1000; default 12
//   "startTime"         local "YYYY-MM-DD[ HH:MM[:SS]]" or epoch ms > 0; held
//                       floored to its period, written back in the same form
//   "scheduleOffsetMs"  how long after a boundary its snapshot is written; 0
//   "sources"           [{"id": name in the expressions, "ts": series UUID}],
//                       required, not empty
//   "columns"           [{"id", "label", "unit", "expression"}], required, not
//                       empty; every column needs an expression that parses
// Other keys are kept and written back.
//
// Snapshots: "reports/output/<id>/<local anchor>.json", the anchor's local
// date and time with "_" for the blank and "-" for the colons
// ("2025-02-01_00-00-00.json"), or "<epoch ms>.json" while the time zone is
// not set and for an anchor whose local name an earlier instant already had
// (the hour repeated when summer time ends). Members in this order: id, name,
// generated, startTime (when set), interval, periods, columns, rows
// ({period: {start, end}, state, values}), state ("open", "incomplete" or
// "closed"). A scheduled snapshot's file is written by the write-back writer
// (temporary file, device sync, rename, folder sync: old or new after a
// crash); the snapshot counts as written (last generated, its point, the DBG
// line) at the first pass that finds the file in place. A failed snapshot
// write is tried again at the next generation step (1000 ms later); the walk
// does not move past it.
//
// The record belongs to the report engine's list and is stepped from the
// report service's work (ReportDefinition_Work); its trigger and
// last-generated points belong to the engine's device. Log tag "ReportDefinition".
#pragma once
#include <cstddef>
#include <cstdint>

#include "Libs/uuid.h"
#include "points/DefinitionEngine.h"
#include "points/MetricsExpression.h"

struct VirtualPoint;
typedef struct json_t json_t;

constexpr char REPORTDEFINITION_FOLDER[] = "reports";
constexpr char REPORTDEFINITION_OUTPUT_FOLDER[] = "reports/output";
constexpr char REPORTDEFINITION_UNNAMED[] = "(unnamed)";
constexpr int32_t REPORTDEFINITION_PERIODS_DEFAULT = 12;
constexpr int32_t REPORTDEFINITION_PERIODS_MAX = 1000;
constexpr uint64_t REPORTDEFINITION_PACING_MS = 1000;   // between generation steps
constexpr int32_t REPORTDEFINITION_PERIODS_PER_PASS = 16; // periods of a snapshot one scheduled pass adds
constexpr uint64_t REPORTDEFINITION_DEBOUNCE_MS = 1000; // between accepted triggers (wall clock)
constexpr int REPORTDEFINITION_INLINE_SOURCES = 8;      // series references held without allocation
constexpr int REPORTDEFINITION_PATH_SIZE = 512;         // buffers of the paths below
constexpr int REPORTDEFINITION_POINT_NAME_SIZE = 160;   // buffer of a point name
constexpr int REPORTDEFINITION_NAME_MAX = 127;          // characters of a snapshot name compared
// The shortest fixed interval: snapshot names resolve whole seconds, so two
// anchors of a shorter interval could share one file.
constexpr uint64_t REPORTDEFINITION_INTERVAL_MIN_MS = 1000;
constexpr size_t REPORTDEFINITION_DUMP_FLAGS = 2;       // two TABs per level

struct ReportColumn {
    char* id = nullptr;                   // owned; null when not given
    char* label = nullptr;
    char* unit = nullptr;
    char* expression = nullptr;
    MetricsExpression* tree = nullptr;    // owned
};

struct ReportGeneration; // a snapshot being built over several passes (ReportDefinition.cpp)

struct ReportDefinition {
    ::uuid id;                            // from "id"; its text names the files
    char* name = nullptr;                 // owned
    bool enabled = true;
    int intervalKind = 3;                 // CalendarInterval type, monthly by default
    uint64_t intervalMs = 0;              // fixed period length
    int32_t periods = REPORTDEFINITION_PERIODS_DEFAULT;
    uint64_t startTime = 0;               // epoch ms, floored; 0 not set
    uint64_t scheduleOffsetMs = 0;
    MetricsSource* sources = nullptr;     // owned; address holds "ts" as given
    int32_t sourceCount = 0;
    ReportColumn* columns = nullptr;      // owned
    int32_t columnCount = 0;
    bool ready = false;                   // sources resolved, schedule set up
    uint64_t nextBoundary = 0;            // epoch ms: end of the period of the last boundary check
    uint64_t lastGenerated = 0;           // epoch ms of the last snapshot written; 0 none since load
    uint64_t cursor = 0;                  // epoch ms: start of the next period whose snapshot is due
    bool caughtUp = false;
    uint64_t nextRun = 0;                 // monotonic ms before which no generation step runs
    VirtualPoint* triggerPoint = nullptr; // owned by the reports device
    VirtualPoint* lastGeneratedPoint = nullptr;
    DefinitionTrigger trigger;            // level memory and last accepted edge
    json_t* json = nullptr;               // one reference
    ReportGeneration* generation = nullptr; // owned; the scheduled snapshot under way, or null
};

// ---- life ----
// 0; -1 no record or JSON; -2 "id" missing; -3 "id" not a UUID; -4 interval
// unreadable; -5 fixed interval 0; -6 "sources" not an array; -7 empty; -8 no
// memory for them; -9 "columns" not an array; -10 empty; -11 no memory for
// them; -12 a column without an expression or one that does not parse; -13 a
// fixed interval under REPORTDEFINITION_INTERVAL_MIN_MS. On 0
// the record holds the caller's reference to the JSON; on failure the caller
// keeps it and nothing is held.
int ReportDefinition_Initialize(ReportDefinition* definition, json_t* json);
int ReportDefinition_InitializePtr(json_t* json, ReportDefinition** out); // -1 no memory, else as above
// What a refused create or update is told for a load code of its own: a text,
// or null where the engine's general text serves.
const char* ReportDefinition_RefusalText(int code);
void ReportDefinition_Dispose(ReportDefinition* definition); // sources released, points forgotten
void ReportDefinition_DisposePtr(ReportDefinition** definition);
// "reports/<id>.json", whole: 0; -1 no JSON; -2 no path; -3 the write failed.
int ReportDefinition_Save(ReportDefinition* definition);
// The same into the file `path` (the file the definition was loaded from);
// null: "reports/<id>.json".
int ReportDefinition_SaveAs(ReportDefinition* definition, const char* path);

// ---- scheduling ----
void ReportDefinition_Work(ReportDefinition* definition, uint64_t now);
void ReportDefinition_Invalidate(ReportDefinition* definition); // set up again at the next step (a snapshot under way dropped; one being written waited for)
// Writes the snapshot whose last period starts at the anchor: 0; -1 no record;
// -2, -3 no memory; -4 the output folder cannot be made; -5 the file cannot be written.
int ReportDefinition_GenerateBoundary(ReportDefinition* definition, uint64_t anchor);
// The same snapshot built a bounded number of periods per call (the
// scheduled passes use it), its text put together in a call of its own when
// it holds more rows than one call adds, and the file handed to the
// write-back writer: 1 more to go (call again with the same anchor), else
// GenerateBoundary's result, given once the file is in place (renamed and
// its folder synced), so that it is there to be found when it counts as
// written. Another anchor drops the one under way (a file being written is
// waited for and counts).
int ReportDefinition_StepBoundary(ReportDefinition* definition, uint64_t anchor, int32_t periods);
// A snapshot's file is with the write-back writer, not yet in place.
bool ReportDefinition_Writing(const ReportDefinition* definition);
int ReportDefinition_Generate(ReportDefinition* definition); // for the period holding now
// The snapshot of the anchor exists, parses and its "state" is "closed".
bool ReportDefinition_SnapshotIsFinalized(ReportDefinition* definition, uint64_t anchor);

// ---- internal steps, named for the tests ----
int ReportDefinition_ParseColumnExpressions(ReportDefinition* definition); // 0; -12
int ReportDefinition_ResolveSources(ReportDefinition* definition);         // sources resolved
// Fills aggregates (one per source) for [start, end): MetricsAggregate_Slot's
// result; 3 no memory; -1 no record or array.
int ReportDefinition_AggregatePeriod(ReportDefinition* definition, uint64_t start, uint64_t end, uint64_t now,
                                     MetricsAggregate* aggregates);
void ReportDefinition_ComputeNeededSources(const ReportDefinition* definition, uint8_t* flags); // sourceCount flags
const char* ReportDefinition_RowState(const ReportDefinition* definition, const uint8_t* needed,
                                      const MetricsAggregate* aggregates, uint64_t end, uint64_t now);
uint64_t ReportDefinition_EffectiveStart(const ReportDefinition* definition, uint64_t periodStart);
// Local "YYYY-MM-DD HH:MM:SS" (DateTime) or date-or-date-time (Date) under
// the key, or the epoch ms as an integer when it cannot be formatted.
void ReportDefinition_SetJsonDateTime(json_t* object, const char* key, uint64_t epochMS);
void ReportDefinition_SetJsonDate(json_t* object, const char* key, uint64_t epochMS);
void ReportDefinition_FreeSources(ReportDefinition* definition);
void ReportDefinition_FreeColumns(ReportDefinition* definition);

// ---- files ----
// 0; -1 a missing record or buffer, a size <= 0 or a path that does not fit.
int ReportDefinition_DefinitionPath(const ReportDefinition* definition, char* buffer, int size);
int ReportDefinition_OutputDir(const ReportDefinition* definition, char* buffer, int size);
int ReportDefinition_PeriodPath(const ReportDefinition* definition, uint64_t anchor, char* buffer, int size);
// The newest snapshot ("<dir>/<name>"), the one of the latest anchor whether
// named by local time or by epoch ms: 0; -1 bad arguments (also an id that
// is not a UUID); -3 the folder cannot be opened; -4 no snapshot. The id is
// used in its canonical form.
int ReportDefinition_LatestOutputPathForId(const char* id, char* buffer, int size);
int ReportDefinition_LatestOutputPath(const ReportDefinition* definition, char* buffer, int size);
// Removes the snapshot folder with its files (a link in its place is removed,
// never followed): 0; -1 no record; -2 no path.
int ReportDefinition_DeleteOutput(ReportDefinition* definition);

// ---- views and points ----
json_t* ReportDefinition_ToSummaryJSON(ReportDefinition* definition); // new object
json_t* ReportDefinition_ToDetailsJSON(ReportDefinition* definition); // new object
const char* ReportDefinition_PointBaseName(const ReportDefinition* definition); // name, or the id text
// "reports/<base>/trigger" and "reports/<base>/lastGenerated", cut to size; "" for no record.
void ReportDefinition_TriggerPointName(const ReportDefinition* definition, char* buffer, int size);
void ReportDefinition_LastGeneratedPointName(const ReportDefinition* definition, char* buffer, int size);
void ReportDefinition_PublishLastGenerated(ReportDefinition* definition); // UI64 last generated

// ReportDefinition: loading, saving, views and the snapshot schedule of one
// report. Records are owned by the report engine's list and stepped from the
// report service's work callback on the worker thread; the trigger and
// last-generated points they refer to belong to the reports device (the
// engine binds and forgets them). Source series are held as registry readers.
#include "points/ReportDefinition.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "Libs/CalendarInterval.h"
#include "Libs/DateTimeMS.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "Libs/WriteBack.h"
#include "Libs/wString.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/MetricsAggregate.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualPoint.h"

#include <sys/stat.h>
#include <unistd.h>

static const char LOG_TAG[] = "ReportDefinition";

namespace {

uint64_t SatAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

void FreeText(char** text) {
    if (*text) WAllocator_Free(*text);
    *text = nullptr;
}

// A copy of the string member, or null when it is not a string; false when
// memory is short.
bool CopyMember(const json_t* object, const char* key, char** out) {
    const char* text = js_getString(object, key);
    if (!text) return true;
    *out = strdup_(text);
    return *out != nullptr;
}

const char* NameOf(const ReportDefinition* d) {
    return d && d->name ? d->name : REPORTDEFINITION_UNNAMED;
}

uint64_t AlignStart(const ReportDefinition* d, uint64_t t) {
    return CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, t);
}
uint64_t NextBoundary(const ReportDefinition* d, uint64_t t) {
    return CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, t);
}

int32_t ReadPeriods(const json_t* value) {
    if (!jansson_is_number(value)) return REPORTDEFINITION_PERIODS_DEFAULT;
    double x = jansson_is_integer(value) ? (double)jansson_integer_value(value) : jansson_real_value(value);
    if (!(x >= 1)) return 1;
    if (x >= REPORTDEFINITION_PERIODS_MAX) return REPORTDEFINITION_PERIODS_MAX;
    return (int32_t)x;
}

int ReadSources(ReportDefinition* d, const json_t* array) {
    size_t n = jansson_array_size(array);
    if (n > (size_t)INT32_MAX / sizeof(MetricsSource)) return -8;
    void* block = WAllocator_Calloc((uint32_t)(n * sizeof(MetricsSource)));
    if (!block) return -8;
    d->sources = (MetricsSource*)block;
    for (size_t i = 0; i < n; i++)
        new (&d->sources[i]) MetricsSource{};
    d->sourceCount = (int32_t)n;
    for (size_t i = 0; i < n; i++) {
        const json_t* element = jansson_array_get(array, i);
        if (!jansson_is_object(element)) continue;
        if (!CopyMember(element, "id", &d->sources[i].id) || !CopyMember(element, "ts", &d->sources[i].address))
            return -8;
    }
    return 0;
}

int ReadColumns(ReportDefinition* d, const json_t* array) {
    size_t n = jansson_array_size(array);
    if (n > (size_t)INT32_MAX / sizeof(ReportColumn)) return -11;
    void* block = WAllocator_Calloc((uint32_t)(n * sizeof(ReportColumn)));
    if (!block) return -11;
    d->columns = (ReportColumn*)block;
    for (size_t i = 0; i < n; i++)
        new (&d->columns[i]) ReportColumn{};
    d->columnCount = (int32_t)n;
    for (size_t i = 0; i < n; i++) {
        const json_t* element = jansson_array_get(array, i);
        if (!jansson_is_object(element)) continue;
        ReportColumn* c = &d->columns[i];
        if (!CopyMember(element, "id", &c->id) || !CopyMember(element, "label", &c->label) ||
            !CopyMember(element, "unit", &c->unit) || !CopyMember(element, "expression", &c->expression))
            return -11;
    }
    return 0;
}

// Fails the load: frees what was taken, leaves the caller its JSON.
int Refuse(ReportDefinition* d, int code) {
    ReportDefinition_FreeColumns(d);
    ReportDefinition_FreeSources(d);
    FreeText(&d->name);
    *d = ReportDefinition{};
    return code;
}

// Resolves one source entry: true when it holds its series. Only a series
// UUID names a series; it reaches the registry in its canonical form.
bool ResolveSource(ReportDefinition* d, int32_t i) {
    MetricsSource* s = &d->sources[i];
    if (s->series) return true;
    if (!s->address) {
        LOG_WRN("'%s': Source[%i] has no ts UUID", NameOf(d), i);
        return false;
    }
    ::uuid series;
    int rc = !uuid_Validate(s->address) || uuid_Parse(&series, s->address) != 0 ? -1
                                                                               : MetricsSource_Acquire(s, series.text);
    if (rc < 0) LOG_ERR("'%s': Source[%i] '%s' acquire failed (%i)", NameOf(d), i, s->address, rc);
    return rc == 0;
}

// The local text of the moment, "_" for the blank and "-" for the colons, or
// false when it cannot be formatted or an earlier instant has the same local
// time (the hour repeated when summer time ends): such anchors are named by
// their epoch ms, so two anchors never share a file.
bool LocalFileName(uint64_t anchor, char* out, size_t size) {
    char text[32];
    if (DateTimeMS_FormatLocalDateTime(anchor, text, sizeof text) != 0 || !text[0]) return false;
    time_t seconds = (time_t)(anchor / 1000u);
    time_t before = seconds - 3 * 3600; // past any change that could repeat this local time
    struct tm now, earlier;
    if (localtime_r(&seconds, &now) && localtime_r(&before, &earlier) && earlier.tm_gmtoff > now.tm_gmtoff) {
        // An earlier instant with this wall time lies (offset difference) before it.
        time_t twin = seconds - (earlier.tm_gmtoff - now.tm_gmtoff);
        struct tm at;
        if (localtime_r(&twin, &at) && at.tm_gmtoff == earlier.tm_gmtoff) return false;
    }
    for (char* c = text; *c; c++) {
        if (*c == ' ') *c = '_';
        else if (*c == ':') *c = '-';
    }
    return snprintf(out, size, "%s", text) < (int)size;
}

// The anchor a snapshot's file name stands for (the name without ".json"):
// its epoch ms, or its local date and time. A local name in the hour repeated
// when summer time ends is the earlier instant (LocalFileName names the later
// one by its epoch ms). False for any other name.
bool AnchorOfName(const char* name, size_t length, uint64_t* anchor) {
    if (length == 0) return false;
    if (strspn(name, "0123456789") >= length) {
        if (length > 20) return false;
        uint64_t value = 0;
        for (size_t i = 0; i < length; i++) {
            uint64_t digit = (uint64_t)(name[i] - '0');
            if (value > (UINT64_MAX - digit) / 10) return false;
            value = value * 10 + digit;
        }
        *anchor = value;
        return true;
    }
    struct tm want = {};
    int used = 0;
    if (length != 19 || sscanf(name, "%4d-%2d-%2d_%2d-%2d-%2d%n", &want.tm_year, &want.tm_mon, &want.tm_mday,
                               &want.tm_hour, &want.tm_min, &want.tm_sec, &used) != 6 ||
        used != 19)
        return false;
    want.tm_year -= 1900;
    want.tm_mon -= 1;
    bool found = false;
    for (int summer : {0, 1}) {
        struct tm t = want;
        t.tm_isdst = summer;
        time_t seconds = mktime(&t);
        struct tm back;
        if (seconds < 0 || !localtime_r(&seconds, &back)) continue;
        if (back.tm_year != want.tm_year || back.tm_mon != want.tm_mon || back.tm_mday != want.tm_mday ||
            back.tm_hour != want.tm_hour || back.tm_min != want.tm_min || back.tm_sec != want.tm_sec)
            continue;
        uint64_t ms = (uint64_t)seconds * 1000u;
        if (!found || ms < *anchor) *anchor = ms;
        found = true;
    }
    return found;
}

bool Fits(int written, int size) {
    return written >= 0 && written < size;
}

bool BadBuffer(const ReportDefinition* d, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return !d || !buffer || size <= 0;
}

bool IsOpenState(const char* state) {
    return strcmp(state, "open") == 0;
}

// The series of the sources in source order (an unresolved one as null).
struct SeriesList {
    TimeSeries* inline_[REPORTDEFINITION_INLINE_SOURCES];
    TimeSeries** list = inline_;
    ~SeriesList() {
        if (list != inline_) WAllocator_Free(list);
    }
    bool Fill(const ReportDefinition* d) {
        if (d->sourceCount > REPORTDEFINITION_INLINE_SOURCES) {
            list = (TimeSeries**)WAllocator_Alloc((uint32_t)((size_t)d->sourceCount * sizeof(TimeSeries*)));
            if (!list) {
                list = inline_;
                return false;
            }
        }
        for (int32_t i = 0; i < d->sourceCount; i++)
            list[i] = d->sources[i].series;
        return true;
    }
};

json_t* ColumnsJSON(const ReportDefinition* d) {
    json_t* columns = jansson_array();
    for (int32_t c = 0; c < d->columnCount; c++) {
        const ReportColumn& col = d->columns[c];
        jansson_array_append_new(columns, jansson_pack("{s:s, s:s, s:s}", "id", col.id ? col.id : "", "label",
                                                        col.label ? col.label : "", "unit",
                                                        col.unit ? col.unit : ""));
    }
    return columns;
}

json_t* IntervalJSON(const ReportDefinition* d) {
    if (d->intervalKind != CalendarInterval_FIXED)
        return jansson_string(CalendarInterval_TypeName(d->intervalKind));
    return jansson_integer((json_int_t)d->intervalMs);
}

} // namespace

// ---- life ----

int ReportDefinition_Initialize(ReportDefinition* d, json_t* json) {
    if (!d || !json) return -1;
    *d = ReportDefinition{};

    int head = DefinitionEngine_ReadHead(json, LOG_TAG, &d->id, &d->name, &d->enabled, &d->intervalKind,
                                         &d->intervalMs);
    if (head != 0) return Refuse(d, head);
    if (d->intervalKind == CalendarInterval_FIXED && d->intervalMs < REPORTDEFINITION_INTERVAL_MIN_MS) {
        LOG_ERR("ReportDefinition '%s': Fixed interval %" PRIu64 " ms is under %" PRIu64 " ms", d->name, d->intervalMs,
                REPORTDEFINITION_INTERVAL_MIN_MS);
        return Refuse(d, -13);
    }
    d->periods = ReadPeriods(jansson_object_get(json, "periods"));
    const uint64_t startTime = DefinitionEngine_ReadStartTime(jansson_object_get(json, "startTime"));
    DefinitionEngine_ReadMs(jansson_object_get(json, "scheduleOffsetMs"), &d->scheduleOffsetMs);

    const json_t* sources = nullptr;
    const json_t* columns = nullptr;
    int rc = DefinitionEngine_RequireArray(json, "sources", LOG_TAG, d->name, -6, -7, &sources);
    if (rc != 0) return Refuse(d, rc);
    if (ReadSources(d, sources) != 0) return Refuse(d, -8);
    rc = DefinitionEngine_RequireArray(json, "columns", LOG_TAG, d->name, -9, -10, &columns);
    if (rc != 0) return Refuse(d, rc);
    if (ReadColumns(d, columns) != 0) return Refuse(d, -11);
    if (ReportDefinition_ParseColumnExpressions(d) != 0) return Refuse(d, -12);

    // From here on nothing fails: the record takes the JSON.
    d->json = json;
    if (startTime) {
        uint64_t floored = AlignStart(d, startTime);
        if (floored != startTime)
            LOG_INF("ReportDefinition '%s': startTime floored to interval (%" PRIu64 " -> %" PRIu64 ")", d->name,
                    startTime, floored);
        d->startTime = floored;
        DefinitionEngine_HoldStartTime(d->json, d->startTime);
    }
    if (d->intervalKind != CalendarInterval_FIXED)
        LOG_INF("Loaded \"%s\" (id=%s, interval=%s, periods=%i, sources=%i, columns=%i)", d->name, d->id.text,
                CalendarInterval_TypeName(d->intervalKind), d->periods, d->sourceCount, d->columnCount);
    else
        LOG_INF("Loaded \"%s\" (id=%s, interval=%" PRIu64 "ms, periods=%i, sources=%i, columns=%i)", d->name,
                d->id.text, d->intervalMs, d->periods, d->sourceCount, d->columnCount);
    return 0;
}

int ReportDefinition_InitializePtr(json_t* json, ReportDefinition** out) {
    return DefinitionEngine_NewRecord(json, out, ReportDefinition_Initialize);
}

const char* ReportDefinition_RefusalText(int code) {
    return code == -13 ? "a fixed interval must be at least 1000 ms" : nullptr;
}

void ReportDefinition_Dispose(ReportDefinition* d) {
    if (!d) return;
    ReportDefinition_Invalidate(d); // a snapshot under way goes too
    ReportDefinition_FreeColumns(d);
    ReportDefinition_FreeSources(d);
    d->triggerPoint = nullptr;
    d->lastGeneratedPoint = nullptr;
    FreeText(&d->name);
    jansson_decrefp(&d->json);
    d->ready = false;
}

void ReportDefinition_DisposePtr(ReportDefinition** slot) {
    DefinitionEngine_DeleteRecord(slot, ReportDefinition_Dispose);
}

int ReportDefinition_Save(ReportDefinition* d) {
    return ReportDefinition_SaveAs(d, nullptr);
}

int ReportDefinition_SaveAs(ReportDefinition* d, const char* given) {
    if (!d || !d->json) return -1;
    char own[REPORTDEFINITION_PATH_SIZE];
    if (!given && ReportDefinition_DefinitionPath(d, own, sizeof own) != 0) return -2;
    const char* path = given ? given : own;
    if (jansson_dump_file(d->json, path, REPORTDEFINITION_DUMP_FLAGS) != 0) {
        LOG_ERR("ReportDefinition_Save: Failed to write %s", path);
        return -3;
    }
    return 0;
}

void ReportDefinition_FreeSources(ReportDefinition* d) {
    if (d) MetricsSource_FreeList(&d->sources, &d->sourceCount);
}

void ReportDefinition_FreeColumns(ReportDefinition* d) {
    if (!d || !d->columns) return;
    for (int32_t c = 0; c < d->columnCount; c++) {
        ReportColumn* col = &d->columns[c];
        MetricsExpression_Dispose(col->tree);
        col->tree = nullptr;
        FreeText(&col->id);
        FreeText(&col->label);
        FreeText(&col->unit);
        FreeText(&col->expression);
    }
    WAllocator_Free(d->columns);
    d->columns = nullptr;
    d->columnCount = 0;
}

int ReportDefinition_ParseColumnExpressions(ReportDefinition* d) {
    if (!d) return -12;
    for (int32_t c = 0; c < d->columnCount; c++) {
        ReportColumn* col = &d->columns[c];
        if (!col->expression || !col->expression[0]) {
            LOG_ERR("'%s': Column[%i] missing expression", NameOf(d), c);
            return -12;
        }
        col->tree = MetricsExpression_Parse(col->expression, d->sources, d->sourceCount);
        if (!col->tree) {
            LOG_ERR("'%s': Failed to parse column[%i] expression \"%s\"", NameOf(d), c, col->expression);
            return -12;
        }
    }
    return 0;
}

int ReportDefinition_ResolveSources(ReportDefinition* d) {
    if (!d) return 0;
    int resolved = 0;
    for (int32_t i = 0; i < d->sourceCount; i++)
        resolved += ResolveSource(d, i) ? 1 : 0;
    return resolved;
}

uint64_t ReportDefinition_EffectiveStart(const ReportDefinition* d, uint64_t periodStart) {
    return d && d->startTime ? d->startTime : periodStart;
}

static void FreeGeneration(ReportDefinition* d);

void ReportDefinition_Invalidate(ReportDefinition* d) {
    if (!d) return;
    FreeGeneration(d);
    d->ready = false;
    d->nextBoundary = 0;
    d->cursor = 0;
    d->caughtUp = false;
    d->nextRun = 0;
}

// ---- snapshots ----

void ReportDefinition_ComputeNeededSources(const ReportDefinition* d, uint8_t* flags) {
    if (!d || !flags) return;
    memset(flags, 0, (size_t)d->sourceCount);
    for (int32_t c = 0; c < d->columnCount; c++)
        MetricsExpression_CollectSources(d->columns[c].tree, flags, d->sourceCount);
}

int ReportDefinition_AggregatePeriod(ReportDefinition* d, uint64_t start, uint64_t end, uint64_t now,
                                     MetricsAggregate* aggregates) {
    if (!d || !aggregates) return -1;
    SeriesList series;
    if (!series.Fill(d)) return 3;
    for (int32_t i = 0; i < d->sourceCount; i++)
        aggregates[i] = MetricsAggregate{};
    return MetricsAggregate_Slot(series.list, d->sourceCount, start, end, now, 0, aggregates);
}

const char* ReportDefinition_RowState(const ReportDefinition* d, const uint8_t* needed,
                                      const MetricsAggregate* aggregates, uint64_t end, uint64_t now) {
    if (now < end) return "open";
    if (d && needed && aggregates)
        for (int32_t i = 0; i < d->sourceCount; i++)
            if (needed[i] && (!d->sources[i].series || aggregates[i].incomplete)) return "incomplete";
    return "closed";
}

void ReportDefinition_SetJsonDateTime(json_t* object, const char* key, uint64_t epochMS) {
    char text[32];
    if (DateTimeMS_FormatLocalDateTime(epochMS, text, sizeof text) == 0 && text[0])
        jansson_object_set_new(object, key, jansson_string(text));
    else
        jansson_object_set_new(object, key, jansson_integer((json_int_t)epochMS));
}

void ReportDefinition_SetJsonDate(json_t* object, const char* key, uint64_t epochMS) {
    char text[32];
    if (DateTimeMS_FormatLocalDateOrDateTime(epochMS, text, sizeof text) == 0 && text[0])
        jansson_object_set_new(object, key, jansson_string(text));
    else
        jansson_object_set_new(object, key, jansson_integer((json_int_t)epochMS));
}

// A snapshot under way: the period bounds, the rows so far and what the
// state needs, with the time it is made at.
struct ReportGeneration {
    uint64_t anchor = 0;
    uint64_t now = 0;
    int32_t next = 0; // the next period to add
    uint64_t* bounds = nullptr;
    uint8_t* needed = nullptr;
    MetricsAggregate* aggregates = nullptr;
    wString rows{}; // the rows' text so far, each as it stands in the file's "rows" array
    int32_t rowCount = 0;
    bool anyOpen = false, anyIncomplete = false;
    // Once every row is in: the file handed to the write-back writer, counted
    // as written when the writer has put it in place.
    bool writing = false;
    uint64_t ticket = 0;
    const char* state = "";
    char path[REPORTDEFINITION_PATH_SIZE] = {};
};

static int CollectWrite(ReportDefinition* d, bool wait);

static void FreeGeneration(ReportDefinition* d) {
    ReportGeneration* g = d->generation;
    if (!g) return;
    // A file under way lands before anything else happens to the report
    // (a new snapshot, the output's removal), and counts as written.
    if (g->writing) CollectWrite(d, true);
    if (g->bounds) WAllocator_Free(g->bounds);
    if (g->needed) WAllocator_Free(g->needed);
    if (g->aggregates) WAllocator_Free(g->aggregates);
    wString_Dispose(&g->rows);
    g->~ReportGeneration();
    WAllocator_Free(g);
    d->generation = nullptr;
}

// 0 set up; -2, -3 no memory (nothing held).
static int BeginGeneration(ReportDefinition* d, uint64_t anchor) {
    void* memory = WAllocator_Alloc(sizeof(ReportGeneration));
    if (!memory) return -2;
    ReportGeneration* g = new (memory) ReportGeneration{};
    d->generation = g;
    g->anchor = anchor;
    g->now = SystemTimeMS();
    const int32_t P = d->periods;
    g->bounds = (uint64_t*)WAllocator_Alloc((uint32_t)(((size_t)P + 1) * sizeof(uint64_t)));
    if (!g->bounds) {
        FreeGeneration(d);
        return -2;
    }
    const size_t n = d->sourceCount > 0 ? (size_t)d->sourceCount : 1;
    g->needed = (uint8_t*)WAllocator_Calloc((uint32_t)n);
    g->aggregates = (MetricsAggregate*)WAllocator_Alloc((uint32_t)(n * sizeof(MetricsAggregate)));
    if (!g->needed || !g->aggregates || wString_Initialize(&g->rows, 4096) != 0) {
        FreeGeneration(d);
        return -3;
    }
    // b[P] ends the anchor's period; each earlier boundary starts the period
    // holding the one after it (less 1 ms); zero stays zero.
    g->bounds[P] = NextBoundary(d, anchor);
    for (int32_t i = P - 1; i >= 0; i--)
        g->bounds[i] = g->bounds[i + 1] == 0 ? 0 : AlignStart(d, g->bounds[i + 1] - 1);
    ReportDefinition_ComputeNeededSources(d, g->needed);
    return 0;
}

// A row's text at its place in the file: after the array's opening or the
// previous row, at the depth of the rows (two levels: four TABs), as the
// whole snapshot's dump would put it. 0, -3 no memory.
static int AppendRow(ReportGeneration* g, json_t* row) {
    char* text = jansson_dumps(row, REPORTDEFINITION_DUMP_FLAGS);
    if (!text) return -3;
    static const char kIndent[] = "\n\t\t\t\t";
    int rc = wString_Put(&g->rows, g->rowCount ? "," : "");
    rc = rc == 0 ? wString_Put(&g->rows, kIndent) : rc;
    for (const char* p = text; rc == 0 && *p; p++) {
        const char* line = strchr(p, '\n');
        uint32_t n = (uint32_t)(line ? line - p : strlen(p));
        if (n) rc = wString_Append(&g->rows, p, n);
        if (!line) break;
        if (rc == 0) rc = wString_Put(&g->rows, kIndent);
        p = line;
    }
    jansson_free_text(text);
    if (rc != 0) return -3;
    g->rowCount++;
    return 0;
}

// Up to `count` more rows: 0, -3 no memory.
static int AddRows(ReportDefinition* d, int32_t count) {
    ReportGeneration* g = d->generation;
    SeriesList series;
    if (!series.Fill(d)) return -3;
    const size_t n = d->sourceCount > 0 ? (size_t)d->sourceCount : 1;
    const uint64_t now = g->now;
    for (; g->next < d->periods && count > 0; g->next++) {
        const int32_t i = g->next;
        const uint64_t start = g->bounds[i], end = g->bounds[i + 1];
        if (d->startTime && start < d->startTime) continue;
        count--;
        uint64_t slotEnd = end < now ? end : now;
        if (slotEnd < start) slotEnd = start;
        for (size_t k = 0; k < n; k++)
            g->aggregates[k] = MetricsAggregate{};
        MetricsAggregate_Slot(series.list, d->sourceCount, start, slotEnd, now, 0, g->aggregates);
        const char* state = ReportDefinition_RowState(d, g->needed, g->aggregates, end, now);
        g->anyOpen |= IsOpenState(state);
        g->anyIncomplete |= strcmp(state, "incomplete") == 0;

        json_t* period = jansson_object();
        ReportDefinition_SetJsonDateTime(period, "start", start);
        ReportDefinition_SetJsonDateTime(period, "end", end);
        json_t* values = jansson_array();
        for (int32_t c = 0; c < d->columnCount; c++) {
            const MetricsExpression* tree = d->columns[c].tree;
            if (!tree || !MetricsExpression_CanEvaluate(tree, g->aggregates, d->sourceCount)) {
                jansson_array_append_new(values, jansson_null());
                continue;
            }
            float x = MetricsExpression_Evaluate(tree, g->aggregates, d->sourceCount);
            if (std::isnan(x) || std::isinf(x)) x = 0;
            jansson_array_append_new(values, jansson_real((double)x));
        }
        json_t* row = jansson_object();
        jansson_object_set_new(row, "period", period);
        jansson_object_set_new(row, "state", jansson_string(state));
        jansson_object_set_new(row, "values", values);
        int rc = AppendRow(g, row);
        jansson_decref(row);
        if (rc != 0) return rc;
    }
    return 0;
}

// The snapshot's text into `text` (set up by the caller): its members dumped
// with an empty "rows", the rows' text put in its place. false when out of memory.
static bool SnapshotText(ReportGeneration* g, json_t* snapshot, wString* text) {
    char* skeleton = jansson_dumps(snapshot, REPORTDEFINITION_DUMP_FLAGS);
    if (!skeleton) return false;
    static const char kEmpty[] = "\"rows\": []"; // a key's quotes are never escaped: the only such run
    const char* at = g->rowCount ? strstr(skeleton, kEmpty) : nullptr;
    bool ok = at ? wString_Append(text, skeleton, (uint32_t)(at - skeleton)) == 0 &&
                       wString_Put(text, "\"rows\": [") == 0 && wString_Concat(text, &g->rows) == 0 &&
                       wString_Put(text, "\n\t\t]") == 0 && wString_Put(text, at + sizeof kEmpty - 1) == 0
                 : wString_Put(text, skeleton) == 0;
    jansson_free_text(skeleton);
    return ok;
}

// The snapshot counted as written: its time, the point and the line.
static void Written(ReportDefinition* d, const char* state, const char* path) {
    ReportGeneration* g = d->generation;
    d->lastGenerated = g->now;
    ReportDefinition_PublishLastGenerated(d);
    LOG_DBG("'%s': Generated snapshot %" PRIu64 " (state=%s) -> %s", NameOf(d), g->anchor, state, path);
}

// The outcome of the file handed to the writer: 1 still being written (only
// without `wait`), 0 in place and counted, -5 the write failed.
static int CollectWrite(ReportDefinition* d, bool wait) {
    ReportGeneration* g = d->generation;
    int rc = WriteBack_Outcome(g->ticket, wait);
    if (rc == 1) return 1;
    g->writing = false;
    if (rc != 0) {
        LOG_ERR("ReportDefinition '%s': Failed to write %s", NameOf(d), g->path);
        return -5;
    }
    Written(d, g->state, g->path);
    return 0;
}

// The snapshot of a finished generation written in place (`later` false), or
// handed to the write-back writer (1, the generation kept until it is in
// place): 0, 1, -3 no memory, -4, -5.
static int FinishGeneration(ReportDefinition* d, bool later) {
    ReportGeneration* g = d->generation;
    const uint64_t now = g->now, anchor = g->anchor;
    const int32_t P = d->periods;
    json_t* snapshot = jansson_object();
    if (!snapshot) return -3;
    const char* state = g->anyIncomplete ? "incomplete" : g->anyOpen ? "open" : "closed";
    jansson_object_set_new(snapshot, "id", jansson_string(d->id.text));
    jansson_object_set_new(snapshot, "name", jansson_string(NameOf(d)));
    ReportDefinition_SetJsonDateTime(snapshot, "generated", now);
    if (d->startTime) {
        json_t* held = d->json ? jansson_object_get(d->json, "startTime") : nullptr;
        if (held)
            jansson_object_set(snapshot, "startTime", held);
        else
            ReportDefinition_SetJsonDate(snapshot, "startTime", d->startTime);
    }
    jansson_object_set_new(snapshot, "interval", IntervalJSON(d));
    jansson_object_set_new(snapshot, "periods", jansson_integer(P));
    jansson_object_set_new(snapshot, "columns", ColumnsJSON(d));
    jansson_object_set_new(snapshot, "rows", jansson_array()); // the rows' text goes in at the dump
    jansson_object_set_new(snapshot, "state", jansson_string(state));

    char dir[REPORTDEFINITION_PATH_SIZE], path[REPORTDEFINITION_PATH_SIZE];
    struct stat st;
    if (ReportDefinition_OutputDir(d, dir, sizeof dir) != 0 ||
        ReportDefinition_PeriodPath(d, anchor, path, sizeof path) != 0 || Folder_CreateRecursive(dir) != 0 ||
        !Folder_GetFullPath(dir) || lstat(Folder_GetFullPath(dir), &st) != 0 || !S_ISDIR(st.st_mode)) {
        LOG_ERR("ReportDefinition '%s': Failed to create output dir %s", NameOf(d), dir);
        jansson_decref(snapshot);
        return -4;
    }
    wString text{};
    bool made = wString_Initialize(&text, g->rows.length + 4096) == 0 && SnapshotText(g, snapshot, &text);
    jansson_decref(snapshot);
    int written = !made                  ? -1
                  : later ? WriteBack_SubmitTracked(path, text.buffer, text.length, &g->ticket)
                          : File_WriteAtomic(path, text.buffer, text.length);
    wString_Dispose(&text);
    if (written != 0) {
        LOG_ERR("ReportDefinition '%s': Failed to write %s", NameOf(d), path);
        return -5;
    }
    if (!later) {
        Written(d, state, path);
        return 0;
    }
    g->writing = true;
    g->state = state;
    memcpy(g->path, path, sizeof g->path);
    wString_Dispose(&g->rows); // the writer holds its own copy
    return 1;
}

// A step of the snapshot of `anchor`: rows, then the file written in place
// (`later` false) or handed to the writer and, at later calls, its outcome.
// The text of a snapshot longer than one step's rows is put together in a
// step of its own.
static int Step(ReportDefinition* d, uint64_t anchor, int32_t periods, bool later) {
    if (!d) return -1;
    if (d->generation && d->generation->anchor != anchor) FreeGeneration(d);
    if (!d->generation) {
        int rc = BeginGeneration(d, anchor);
        if (rc != 0) return rc;
    }
    ReportGeneration* g = d->generation;
    const int32_t share = periods > 0 ? periods : 1;
    int rc = 0;
    if (g->writing) {
        rc = CollectWrite(d, false);
    } else {
        const bool rowsLeft = g->next < d->periods;
        if (rowsLeft) rc = AddRows(d, share);
        if (rc == 0 && g->next < d->periods) return 1;
        if (rc == 0 && later && rowsLeft && g->rowCount > share) return 1;
        if (rc == 0) rc = FinishGeneration(d, later);
    }
    if (rc == 1) return 1;
    FreeGeneration(d); // done; a failure starts the snapshot afresh at the next try
    return rc;
}

int ReportDefinition_StepBoundary(ReportDefinition* d, uint64_t anchor, int32_t periods) {
    return Step(d, anchor, periods, true);
}

int ReportDefinition_GenerateBoundary(ReportDefinition* d, uint64_t anchor) {
    if (!d) return -1;
    FreeGeneration(d); // a call of its own, whole: what was under way starts again
    return Step(d, anchor, INT32_MAX, false);
}

bool ReportDefinition_Writing(const ReportDefinition* d) {
    return d && d->generation && d->generation->writing;
}

int ReportDefinition_Generate(ReportDefinition* d) {
    if (!d) return -1;
    return ReportDefinition_GenerateBoundary(d, AlignStart(d, SystemTimeMS()));
}

bool ReportDefinition_SnapshotIsFinalized(ReportDefinition* d, uint64_t anchor) {
    char path[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_PeriodPath(d, anchor, path, sizeof path) != 0) return false;
    if (!Folder_GetFullPath(path) || access(Folder_GetFullPath(path), F_OK) != 0) return false;
    json_t* file = jansson_load_file(path, 0, nullptr);
    const char* state = js_getString(file, "state");
    bool closed = state && strcmp(state, "closed") == 0;
    jansson_decref(file);
    return closed;
}

// ---- scheduling ----

void ReportDefinition_Work(ReportDefinition* d, uint64_t m) {
    if (!d || !d->enabled || !g_SystemTimeMS_IsSet) return;
    const uint64_t now = SystemTimeMS();
    // The start of the period holding now, found only when a step needs it.
    uint64_t cur = 0;
    bool curKnown = false;
    auto Cur = [&] {
        if (!curKnown) cur = AlignStart(d, now), curKnown = true;
        return cur;
    };
    if (!d->ready) {
        // Sources are looked for at the generation pacing, not at every pass:
        // one that never resolves logs once a second, not at the pass rate.
        if (m < d->nextRun) return;
        d->nextRun = m + REPORTDEFINITION_PACING_MS;
        if (ReportDefinition_ResolveSources(d) != d->sourceCount) return;
        d->nextBoundary = NextBoundary(d, Cur());
        d->cursor = ReportDefinition_EffectiveStart(d, Cur());
        d->caughtUp = false;
        d->nextRun = m;
        d->ready = true;
    }
    int edge = DefinitionTrigger_Read(&d->trigger, d->triggerPoint, now, REPORTDEFINITION_DEBOUNCE_MS);
    if (edge == DefinitionTrigger_DEBOUNCED) {
        LOG_DBG("ReportDefinition '%s': trigger edge ignored (within debounce window)", NameOf(d));
    } else if (edge == DefinitionTrigger_ACCEPTED) {
        LOG_INF("ReportDefinition '%s': trigger rising edge \xe2\x80\x94 full refill from P(startTime)", NameOf(d));
        d->cursor = ReportDefinition_EffectiveStart(d, Cur());
        d->caughtUp = false;
        d->nextRun = m;
    }
    if (now >= SatAdd(d->nextBoundary, d->scheduleOffsetMs)) {
        // The first boundary b of the period sequence with now < b + offset:
        // the end of the period holding now - offset.
        d->nextBoundary = NextBoundary(d, AlignStart(d, now - d->scheduleOffsetMs));
        d->cursor = ReportDefinition_EffectiveStart(d, Cur());
        d->caughtUp = false;
        d->nextRun = m;
    }
    if (m < d->nextRun) return;
    d->nextRun = m + REPORTDEFINITION_PACING_MS;
    // A trigger or a boundary moved the walk while a snapshot's file was
    // being written: that file lands (and counts) before the walk goes on.
    if (ReportDefinition_Writing(d) && d->generation->anchor != d->cursor &&
        ReportDefinition_StepBoundary(d, d->generation->anchor, REPORTDEFINITION_PERIODS_PER_PASS) == 1) {
        d->nextRun = m;
        return;
    }
    if (d->caughtUp) return;
    bool stepped = false;
    if (d->cursor <= Cur()) {
        int rc = 0;
        // A long snapshot is built over passes, a bounded number of periods each.
        bool underWay = d->generation && d->generation->anchor == d->cursor;
        if (underWay || d->cursor == cur || !ReportDefinition_SnapshotIsFinalized(d, d->cursor))
            rc = ReportDefinition_StepBoundary(d, d->cursor, REPORTDEFINITION_PERIODS_PER_PASS);
        if (rc == 1) {
            d->nextRun = m; // the same snapshot goes on at the next pass
            return;
        }
        // A failed write keeps the cursor: the same snapshot is tried at the next step.
        if (rc == 0) {
            uint64_t next = NextBoundary(d, d->cursor);
            d->cursor = next > d->cursor ? next : UINT64_MAX;
            stepped = true;
        }
    }
    if (cur < d->cursor) d->caughtUp = true;
    if (stepped && !d->caughtUp) d->nextRun = m;
}

// ---- files ----

int ReportDefinition_DefinitionPath(const ReportDefinition* d, char* buffer, int size) {
    if (BadBuffer(d, buffer, size)) return -1;
    return Fits(snprintf(buffer, (size_t)size, "%s/%s.json", REPORTDEFINITION_FOLDER, d->id.text), size) ? 0 : -1;
}

int ReportDefinition_OutputDir(const ReportDefinition* d, char* buffer, int size) {
    if (BadBuffer(d, buffer, size)) return -1;
    return Fits(snprintf(buffer, (size_t)size, "%s/%s", REPORTDEFINITION_OUTPUT_FOLDER, d->id.text), size) ? 0
                                                                                                            : -1;
}

int ReportDefinition_PeriodPath(const ReportDefinition* d, uint64_t anchor, char* buffer, int size) {
    if (BadBuffer(d, buffer, size)) return -1;
    char name[40];
    int n;
    if (LocalFileName(anchor, name, sizeof name))
        n = snprintf(buffer, (size_t)size, "%s/%s/%s.json", REPORTDEFINITION_OUTPUT_FOLDER, d->id.text, name);
    else
        n = snprintf(buffer, (size_t)size, "%s/%s/%" PRIu64 ".json", REPORTDEFINITION_OUTPUT_FOLDER, d->id.text,
                     anchor);
    return Fits(n, size) ? 0 : -1;
}

int ReportDefinition_LatestOutputPathForId(const char* id, char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    buffer[0] = 0;
    ::uuid parsed;
    if (!id || !uuid_Validate(id) || uuid_Parse(&parsed, id) != 0) return -1;
    char dir[REPORTDEFINITION_PATH_SIZE];
    snprintf(dir, sizeof dir, "%s/%s", REPORTDEFINITION_OUTPUT_FOLDER, parsed.text);
    FolderListing listing;
    if (Folder_Open(&listing, dir) != 0) return -3;
    // Newest is the latest anchor, whatever form its name has (local time, or
    // epoch ms before the zone was set and in the repeated hour); one anchor
    // under both forms gives the name sorting last. Names that are no anchor
    // count only where no snapshot is found, the last by bytes.
    char best[REPORTDEFINITION_NAME_MAX + 1] = {};
    bool bestIsAnchor = false;
    uint64_t bestAnchor = 0;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        // Snapshots are plain files of the folder: links and folders are passed over.
        if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory || item.isSymlink) continue;
        const char* dot = strrchr(item.name, '.');
        if (!dot || strcmp(dot, ".json") != 0) continue;
        char name[REPORTDEFINITION_NAME_MAX + 1] = {};
        memcpy(name, item.name, strnlen(item.name, REPORTDEFINITION_NAME_MAX)); // the name's first 127 characters
        uint64_t anchor = 0;
        bool isAnchor = AnchorOfName(item.name, (size_t)(dot - item.name), &anchor);
        bool newer;
        if (isAnchor != bestIsAnchor) newer = isAnchor;
        else if (isAnchor && anchor != bestAnchor) newer = anchor > bestAnchor;
        else newer = strcmp(name, best) > 0;
        if (!newer) continue;
        memcpy(best, name, sizeof best);
        bestIsAnchor = isAnchor;
        bestAnchor = anchor;
    }
    Folder_Close(&listing);
    if (!best[0]) return -4;
    return Fits(snprintf(buffer, (size_t)size, "%s/%s", dir, best), size) ? 0 : -1;
}

int ReportDefinition_LatestOutputPath(const ReportDefinition* d, char* buffer, int size) {
    if (!d) return -1;
    return ReportDefinition_LatestOutputPathForId(d->id.text, buffer, size);
}

int ReportDefinition_DeleteOutput(ReportDefinition* d) {
    if (!d) return -1;
    FreeGeneration(d); // a file being written lands first, or it would outlive the folder
    char dir[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_OutputDir(d, dir, sizeof dir) != 0) return -2;
    // Folder_Remove removes a link in the folder's place without following it.
    if (Folder_GetFullPath(dir)) {
        struct stat st;
        if (lstat(Folder_GetFullPath(dir), &st) == 0) Folder_Remove(dir);
    }
    return 0;
}

// ---- views and points ----

json_t* ReportDefinition_ToSummaryJSON(ReportDefinition* d) {
    if (!d) return nullptr;
    json_t* o = jansson_object();
    if (!o) return nullptr;
    jansson_object_set_new(o, "id", jansson_string(d->id.text));
    jansson_object_set_new(o, "name", jansson_string(NameOf(d)));
    jansson_object_set_new(o, "enabled", jansson_boolean(d->enabled));
    jansson_object_set_new(o, "interval", IntervalJSON(d));
    jansson_object_set_new(o, "periods", jansson_integer(d->periods));
    jansson_object_set_new(o, "lastGenerated", jansson_integer((json_int_t)d->lastGenerated));
    return o;
}

json_t* ReportDefinition_ToDetailsJSON(ReportDefinition* d) {
    if (!d) return nullptr;
    json_t* o = jansson_object();
    if (!o) return nullptr;
    jansson_object_set(o, "definition", d->json ? d->json : jansson_null());
    jansson_object_set_new(o, "lastGenerated", jansson_integer((json_int_t)d->lastGenerated));
    char path[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_LatestOutputPath(d, path, sizeof path) == 0)
        if (json_t* output = jansson_load_file(path, 0, nullptr)) jansson_object_set_new(o, "output", output);
    return o;
}

const char* ReportDefinition_PointBaseName(const ReportDefinition* d) {
    if (!d) return "";
    return d->name && *d->name ? d->name : d->id.text;
}

static void PointName(const ReportDefinition* d, const char* role, char* buffer, int size) {
    DefinitionEngine_PointName(REPORTDEFINITION_FOLDER, d ? ReportDefinition_PointBaseName(d) : nullptr, role,
                               buffer, size);
}

void ReportDefinition_TriggerPointName(const ReportDefinition* d, char* buffer, int size) {
    PointName(d, "trigger", buffer, size);
}

void ReportDefinition_LastGeneratedPointName(const ReportDefinition* d, char* buffer, int size) {
    PointName(d, "lastGenerated", buffer, size);
}

void ReportDefinition_PublishLastGenerated(ReportDefinition* d) {
    if (!d || !d->lastGeneratedPoint || d->lastGenerated == 0) return;
    ComValue value;
    value.type = COMVALUE_UI64;
    value.length = 8;
    memcpy(value.content, &d->lastGenerated, 8);
    VirtualPoint_SetValue(d->lastGeneratedPoint, &value);
}

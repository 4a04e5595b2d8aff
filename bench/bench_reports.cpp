// Reports: one snapshot of a long daily report beside sqlite3 computing the
// same table, and the HTML table of a snapshot beside ctemplate.
//
// - BM_SnapshotOurs: a daily report of 1,000 periods over ten 15-minute
//   series (96,000 stored samples each), one column "sum(sN)" per series,
//   loaded and worked as the report service does until its snapshot is
//   written (its file in place, synced by the write-back writer); counters:
//   the longest work call (ms), against the 2 ms a pass's step may take, the
//   work calls and rows. One run per repetition; the timed part is the work
//   calls from the first to the one that counts the snapshot, with the
//   passes 0.1 ms apart while the file is with the writer.
// - BM_SnapshotSqlite: the same samples in one sqlite3 table (series, t, v)
//   with a covering index on (series, t, v), and the same table computed by
//   "SELECT series, t / 86400000, sum(v) ... GROUP BY series, day" over the
//   same 1,000 days up to the same wall clock, rows read out; one run per
//   repetition. Both sides are checked to give the same sums first.
// - BM_HtmlOurs / BM_HtmlCtemplate: the HTML table of a 12-period snapshot of
//   8 columns (the last period open, one null cell, a negative value and a
//   label that needs escaping), one rendering per iteration from the parsed
//   snapshot; ctemplate expands a template of the same markup from a
//   dictionary filled from the same JSON (scales and bar widths computed as
//   ours are). Both outputs are checked to be byte-identical first.
//
// Run with --benchmark_repetitions=5 for medians. sqlite3 comes from
// libsqlite3-dev and ctemplate from libctemplate-dev (scripts/setup bench).
// ORMU_BENCH_DISK names the folder of the series and the database (default:
// the current folder).
#include "BenchSeries.h"

#include "Libs/File.h"
#include "Libs/jansson.h"
#include "Libs/wString.h"
#include "core/OrmuCore.h"
#include "core/portability.h"
#include "points/NotificationReport.h"
#include "points/ReportDefinition.h"
#include "points/TimeSeriesRegistry.h"

#include <benchmark/benchmark.h>
#include <ctemplate/template.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchseries::Now;

constexpr uint64_t kDay = 86400000;
constexpr uint64_t kQuarter = 900000;
constexpr uint64_t kFirstDay = 1640995200000; // 2022-01-01 00:00 UTC
constexpr int kPeriods = 1000;
constexpr int kSeries = 10;
constexpr uint64_t kSamples = kPeriods * (kDay / kQuarter);
// Noon of the 1,000th day: that period is the open one.
constexpr uint64_t kWall = kFirstDay + (kPeriods - 1) * kDay + kDay / 2;
constexpr char kReport[] = "c0ffee00-0000-4000-8000-0000000000bb";

float SampleAt(int series, uint64_t k) {
    return (float)series + (float)(k % 96) * 0.5f;
}

std::string SeriesId(int s) {
    char id[40];
    snprintf(id, sizeof id, "0a1b2c3d-4e5f-4061-8283-%012d", s);
    return id;
}

// The ten series, every slot stored, written as whole blocks into series held
// as their writer (as the recorder holds them).
bool MakeSeries(int s) {
    TimeSeries* series = nullptr;
    if (TimeSeriesRegistry_Acquire(SeriesId(s).c_str(), TIMESERIES_REGISTRY_WRITER, &series) < 0 ||
        TimeSeries_Create(series, kFirstDay, kQuarter, COMVALUE_FLOAT) != 0)
        return false;
    std::vector<uint8_t> bytes =
        benchseries::FloatBlocks(kSamples, [s](uint64_t k) { return SampleAt(s, k); });
    return TimeSeriesFile_Write(&series->file, TIMESERIES_HEADER_SIZE, bytes.data(), (uint32_t)bytes.size()) ==
           (int)bytes.size();
}

std::string ReportText() {
    std::string text = std::string("{\"id\":\"") + kReport + "\",\"name\":\"Bench\",\"interval\":\"daily\",\"periods\":" +
                       std::to_string(kPeriods) + ",\"sources\":[";
    for (int s = 0; s < kSeries; s++)
        text += std::string(s ? "," : "") + "{\"id\":\"s" + std::to_string(s) + "\",\"ts\":\"" + SeriesId(s) + "\"}";
    text += "],\"columns\":[";
    for (int s = 0; s < kSeries; s++)
        text += std::string(s ? "," : "") + "{\"label\":\"S" + std::to_string(s) + "\",\"expression\":\"sum(s" +
                std::to_string(s) + ")\"}";
    return text + "]}";
}

// The scratch folder with the series (and, for sqlite, the database), made
// once for all benchmarks of the program.
struct Ground {
    benchseries::Scratch scratch;
    bool ok = false;
    bool tried = false;
    sqlite3* db = nullptr;
    std::vector<double> reference; // sqlite's sums, day-major: [day * kSeries + series]

    bool Make() {
        if (tried) return ok;
        tried = true;
        benchseries::Quiet();
        g_File_Platform.fsync = benchseries::NoSync;
        g_Portability_Platform.clock_gettime = benchseries::FakeWallClock;
        benchseries::g_Wall = kWall;
        setenv("TZ", "UTC0", 1);
        tzset();
        g_OrmuCore.timezoneSet = 1;
        g_SystemTimeMS_IsSet = 1;
        if (!scratch.Enter(benchseries::DiskBase()) || TimeSeriesRegistry_Initialize() != 0) return false;
        for (int s = 0; s < kSeries; s++)
            if (!MakeSeries(s)) return false;
        ok = MakeDatabase();
        return ok;
    }
    bool MakeDatabase() {
        if (sqlite3_open("samples.db", &db) != SQLITE_OK) return false;
        if (sqlite3_exec(db, "CREATE TABLE samples(series INTEGER, t INTEGER, v REAL);BEGIN", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            return false;
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO samples VALUES(?,?,?)", -1, &insert, nullptr);
        for (int s = 0; s < kSeries; s++)
            for (uint64_t k = 0; k < kSamples; k++) {
                sqlite3_bind_int(insert, 1, s);
                sqlite3_bind_int64(insert, 2, (sqlite3_int64)(kFirstDay + k * kQuarter));
                sqlite3_bind_double(insert, 3, SampleAt(s, k));
                if (sqlite3_step(insert) != SQLITE_DONE) return false;
                sqlite3_reset(insert);
            }
        sqlite3_finalize(insert);
        return sqlite3_exec(db, "COMMIT;CREATE INDEX samples_by_time ON samples(series, t, v);ANALYZE", nullptr,
                            nullptr, nullptr) == SQLITE_OK;
    }
    ~Ground() {
        if (db) sqlite3_close(db);
        if (tried) TimeSeriesRegistry_Dispose();
        scratch.Leave();
        g_Portability_Platform.clock_gettime = nullptr;
        g_File_Platform = {};
    }
} g_Ground;

// The table by GROUP BY: rows of (series, day, sum) over the report's days,
// samples up to the wall clock as the report reads them.
bool SqliteTable(std::vector<double>* sums) {
    static const char kQuery[] = "SELECT series, t / 86400000 AS day, sum(v) FROM samples "
                                 "WHERE series >= 0 AND series < ?1 AND t >= ?2 AND t < ?3 GROUP BY series, day";
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(g_Ground.db, kQuery, -1, &query, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_int(query, 1, kSeries);
    sqlite3_bind_int64(query, 2, (sqlite3_int64)kFirstDay);
    sqlite3_bind_int64(query, 3, (sqlite3_int64)kWall);
    sums->assign((size_t)kPeriods * kSeries, 0);
    const sqlite3_int64 firstDay = (sqlite3_int64)(kFirstDay / kDay);
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
        int series = sqlite3_column_int(query, 0);
        sqlite3_int64 day = sqlite3_column_int64(query, 1) - firstDay;
        if (day >= 0 && day < kPeriods && series >= 0 && series < kSeries)
            (*sums)[(size_t)day * kSeries + series] = sqlite3_column_double(query, 2);
    }
    sqlite3_finalize(query);
    return rc == SQLITE_DONE;
}

// The newest snapshot's sums against sqlite's table.
bool SnapshotAgrees(ReportDefinition* d, const std::vector<double>& sums) {
    char path[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_LatestOutputPath(d, path, sizeof path) != 0) return false;
    json_t* snapshot = jansson_load_file(path, 0, nullptr);
    const json_t* rows = jansson_object_get(snapshot, "rows");
    bool same = jansson_array_size(rows) == (size_t)kPeriods;
    for (size_t day = 0; same && day < (size_t)kPeriods; day++) {
        const json_t* values = jansson_object_get(jansson_array_get(rows, day), "values");
        for (size_t s = 0; same && s < (size_t)kSeries; s++) {
            double ours = jansson_number_value(jansson_array_get(values, s));
            double theirs = sums[day * kSeries + s];
            same = std::fabs(ours - theirs) <= 1e-5 * std::fabs(theirs) + 1e-3;
        }
    }
    jansson_decref(snapshot);
    return same;
}

void BM_SnapshotOurs(benchmark::State& state) {
    if (!g_Ground.Make()) {
        state.SkipWithError("the series cannot be written");
        return;
    }
    g_File_Platform.fsync = nullptr; // the snapshot's file is synced to the device, as on the controller
    const std::string text = ReportText();
    double longest = 0, seconds = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        calls = 0;
        json_t* json = jansson_loads(text.c_str(), 0, nullptr);
        ReportDefinition* d = nullptr;
        if (ReportDefinition_InitializePtr(json, &d) != 0) {
            jansson_decref(json);
            state.SkipWithError("the report does not load");
            return;
        }
        uint64_t mono = 1000;
        const double t0 = Now();
        // One work pass after another, as the service's work calls it.
        while (d->lastGenerated == 0 && calls < 100000) {
            const double c0 = Now();
            ReportDefinition_Work(d, mono);
            const double c = Now() - c0;
            if (c > longest) longest = c;
            // The file is with the writer: the next pass comes a little later.
            if (ReportDefinition_Writing(d)) std::this_thread::sleep_for(std::chrono::microseconds(100));
            mono += 1;
            calls++;
        }
        const double took = Now() - t0;
        seconds += took;
        std::vector<double> sums;
        if (d->lastGenerated == 0 || !SqliteTable(&sums) || !SnapshotAgrees(d, sums))
            state.SkipWithError("the snapshot is missing or differs from sqlite's table");
        ReportDefinition_DeleteOutput(d);
        ReportDefinition_DisposePtr(&d);
        state.SetIterationTime(took);
    }
    state.counters["longest_work_ms"] = longest * 1000.0;
    state.counters["work_calls"] = (double)calls;
    state.counters["rows"] = kPeriods;
}
BENCHMARK(BM_SnapshotOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SnapshotSqlite(benchmark::State& state) {
    if (!g_Ground.Make()) {
        state.SkipWithError("the series cannot be written");
        return;
    }
    std::vector<double> sums;
    for (auto _ : state) {
        if (!SqliteTable(&sums)) {
            state.SkipWithError("the query failed");
            return;
        }
    }
    benchmark::DoNotOptimize(sums.data());
    state.counters["rows"] = kPeriods;
}
BENCHMARK(BM_SnapshotSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the HTML table ----

// A monthly snapshot of 12 periods and 8 columns as the report writes it.
std::string SnapshotText() {
    std::string text = "{\"id\":\"c0ffee00-0000-4000-8000-0000000000aa\",\"name\":\"Energy & heat\","
                       "\"generated\":\"2025-02-01 00:00:05\",\"interval\":\"monthly\",\"periods\":12,\"columns\":[";
    for (int c = 0; c < 8; c++) {
        text += std::string(c ? "," : "") + "{\"id\":\"c" + std::to_string(c) + "\",\"label\":\"" +
                (c == 0 ? std::string("Energy <total>") : "Column " + std::to_string(c)) + "\",\"unit\":\"" +
                (c % 2 ? "" : "kWh") + "\"}";
    }
    text += "],\"rows\":[";
    for (int r = 0; r < 12; r++) {
        char start[32], end[32];
        snprintf(start, sizeof start, "%04d-%02d-01 00:00:00", r < 10 ? 2024 : 2025, (r + 2) % 12 + 1);
        snprintf(end, sizeof end, "%04d-%02d-01 00:00:00", r < 9 ? 2024 : 2025, (r + 3) % 12 + 1);
        text += std::string(r ? "," : "") + "{\"period\":{\"start\":\"" + start + "\",\"end\":\"" + end +
                "\"},\"state\":\"" + (r == 11 ? "open" : "closed") + "\",\"values\":[";
        for (int c = 0; c < 8; c++) {
            char v[32];
            if (r == 3 && c == 5)
                snprintf(v, sizeof v, "null");
            else
                snprintf(v, sizeof v, "%.4f", (c == 2 && r == 7 ? -1.0 : 1.0) * (12.5 + r * 31.25 + c * 7.75));
            text += std::string(c ? "," : "") + v;
        }
        text += "]}";
    }
    return text + "],\"state\":\"open\"}";
}

constexpr char kTemplate[] =
    "<div style=\"font-family:Arial,Helvetica,sans-serif;color:#222222\">"
    "<h2 style=\"margin:0 0 4px 0;font-size:18px\">{{NAME:p}}</h2>"
    "<div style=\"font-size:12px;color:#666666;margin-bottom:10px\">Genererad: {{GENERATED:p}}</div>"
    "<table cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse:collapse;font-size:13px;table-layout:fixed;"
    "width:{{WIDTH}}px\"><thead><tr style=\"background:#f0f0f0\">"
    "<th style=\"border:1px solid #dddddd;text-align:left;width:170px\">Period</th>"
    "{{#COLUMN}}<th style=\"border:1px solid #dddddd;text-align:left;width:180px\">{{LABEL:p}}"
    "{{#UNIT}} ({{UNIT_TEXT:p}}){{/UNIT}}</th>{{/COLUMN}}</tr></thead><tbody>"
    "{{#ROW}}<tr style=\"background:{{BACKGROUND}}\">"
    "<td style=\"border:1px solid #eeeeee;white-space:nowrap\">{{START:p}}</td>"
    "{{#CELL}}<td style=\"border:1px solid #eeeeee;white-space:nowrap\">"
    "{{#VALUE}}<span style=\"display:block;margin-bottom:3px\">{{NUMBER}}</span>"
    "<span style=\"display:block;background:{{COLOUR}};height:9px;width:{{BAR}}px;border-radius:2px\"></span>"
    "{{/VALUE}}{{#EMPTY}}&mdash;{{/EMPTY}}</td>{{/CELL}}</tr>{{/ROW}}"
    "</tbody></table></div>";

const char* const kPalette[6] = {"#2563eb", "#0891b2", "#16a34a", "#d97706", "#7c3aed", "#db2777"};

const char* TextOf(const json_t* object, const char* key) {
    const json_t* v = jansson_object_get(object, key);
    return jansson_is_string(v) ? jansson_string_value(v) : nullptr;
}

bool IsOpen(const json_t* row) {
    const char* state = TextOf(row, "state");
    return state && strcmp(state, "open") == 0;
}

// The same table through ctemplate: scales, bar widths and number texts
// computed from the snapshot, then the template expanded.
void RenderCtemplate(const json_t* snapshot, std::string* out) {
    const json_t* columns = jansson_object_get(snapshot, "columns");
    const json_t* rows = jansson_object_get(snapshot, "rows");
    const size_t n = jansson_array_size(columns), count = jansson_array_size(rows);
    std::vector<double> scales(n, 0);
    for (size_t i = 0; i < count; i++) {
        const json_t* row = jansson_array_get(rows, i);
        if (IsOpen(row)) continue;
        const json_t* values = jansson_object_get(row, "values");
        for (size_t c = 0; c < n && c < 32; c++) {
            const json_t* v = jansson_array_get(values, c);
            if (jansson_is_number(v) && std::fabs(jansson_number_value(v)) > scales[c])
                scales[c] = std::fabs(jansson_number_value(v));
        }
    }
    for (double& s : scales)
        if (!(s > 0)) s = 1;

    ctemplate::TemplateDictionary dict("report");
    const char* name = TextOf(snapshot, "name");
    dict.SetValue("NAME", name ? name : "Report");
    const char* generated = TextOf(snapshot, "generated");
    dict.SetValue("GENERATED", generated ? generated : "");
    dict.SetIntValue("WIDTH", (long)(180 * n + 170));
    for (size_t c = 0; c < n; c++) {
        const json_t* column = jansson_array_get(columns, c);
        ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("COLUMN");
        const char* label = TextOf(column, "label");
        section->SetValue("LABEL", label ? label : "");
        const char* unit = TextOf(column, "unit");
        if (unit && unit[0]) section->SetValueAndShowSection("UNIT_TEXT", unit, "UNIT");
    }
    char number[48];
    for (size_t i = 0; i < count; i++) {
        const json_t* row = jansson_array_get(rows, i);
        if (IsOpen(row)) continue;
        ctemplate::TemplateDictionary* line = dict.AddSectionDictionary("ROW");
        line->SetValue("BACKGROUND", i % 2 ? "#fafafa" : "#ffffff");
        const char* start = TextOf(jansson_object_get(row, "period"), "start");
        line->SetValue("START", start ? start : "");
        const json_t* values = jansson_object_get(row, "values");
        for (size_t c = 0; c < n; c++) {
            ctemplate::TemplateDictionary* cell = line->AddSectionDictionary("CELL");
            const json_t* v = jansson_array_get(values, c);
            if (!jansson_is_number(v)) {
                cell->ShowSection("EMPTY");
                continue;
            }
            const double x = jansson_number_value(v);
            double w = std::trunc(160.0 * (std::fabs(x) / (c < 32 ? scales[c] : 1)));
            if (w < 1 && x != 0) w = 1;
            ctemplate::TemplateDictionary* value = cell->AddSectionDictionary("VALUE");
            snprintf(number, sizeof number, "%g", x);
            value->SetValue("NUMBER", number);
            value->SetValue("COLOUR", x < 0 ? "#dc2626" : kPalette[c % 6]);
            value->SetIntValue("BAR", (long)w);
        }
    }
    ctemplate::ExpandTemplate("report", ctemplate::DO_NOT_STRIP, &dict, out);
}

std::string RenderOurs(const json_t* snapshot) {
    wString text;
    if (wString_Initialize(&text, 64) != 0) return {};
    NotificationReport_RenderHtmlTable(snapshot, &text);
    std::string out(text.buffer, text.length);
    wString_Dispose(&text);
    return out;
}

struct Html {
    json_t* snapshot = nullptr;
    bool same = false;
    Html() {
        benchseries::Quiet();
        snapshot = jansson_loads(SnapshotText().c_str(), 0, nullptr);
        ctemplate::StringToTemplateCache("report", kTemplate, ctemplate::DO_NOT_STRIP);
        std::string theirs;
        RenderCtemplate(snapshot, &theirs);
        same = snapshot && theirs == RenderOurs(snapshot);
        if (!same) fprintf(stderr, "ours:   %s\ntheirs: %s\n", RenderOurs(snapshot).c_str(), theirs.c_str());
    }
    ~Html() { jansson_decref(snapshot); }
};
Html& TheHtml() {
    static Html html;
    return html;
}

void BM_HtmlOurs(benchmark::State& state) {
    Html& html = TheHtml();
    if (!html.same) {
        state.SkipWithError("the two renderings differ");
        return;
    }
    for (auto _ : state) {
        wString text;
        if (wString_Initialize(&text, 64) != 0) break;
        NotificationReport_RenderHtmlTable(html.snapshot, &text);
        benchmark::DoNotOptimize(text.buffer);
        wString_Dispose(&text);
    }
    state.counters["renders_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HtmlOurs);

void BM_HtmlCtemplate(benchmark::State& state) {
    Html& html = TheHtml();
    if (!html.same) {
        state.SkipWithError("the two renderings differ");
        return;
    }
    for (auto _ : state) {
        std::string out;
        RenderCtemplate(html.snapshot, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["renders_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HtmlCtemplate);

} // namespace

// Fuzz harness: a report definition file as found in "reports" (written by
// the cloud, an older build or by hand). The input is the file's bytes; what
// parses as JSON goes through the load, and a loaded report through its
// views, names and paths, a save and a reload of what was saved, its
// sources, a snapshot at the current period (read back, checked and drawn as
// the notification table), the schedule's first steps, and the removal of
// its snapshots. Two source series with data stand ready.
#include "FuzzScratch.h"
#include "FuzzSeries.h"

#include "Libs/Folder.h"
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "Libs/wString.h"
#include "core/OrmuCore.h"
#include "core/portability.h"
#include "points/NotificationReport.h"
#include "points/ReportDefinition.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int NoSync(int) {
    return 0;
}

void Views(ReportDefinition* d) {
    jansson_decref(ReportDefinition_ToSummaryJSON(d));
    jansson_decref(ReportDefinition_ToDetailsJSON(d));
    char name[REPORTDEFINITION_POINT_NAME_SIZE];
    ReportDefinition_TriggerPointName(d, name, sizeof name);
    ReportDefinition_LastGeneratedPointName(d, name, sizeof name);
    char path[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_DefinitionPath(d, path, sizeof path) != 0) abort();
    if (strncmp(path, "reports/", 8) != 0 || strstr(path, "..")) abort(); // the id names nothing else
    if (ReportDefinition_PeriodPath(d, SystemTimeMS(), path, sizeof path) != 0 || strstr(path, "..")) abort();
    if (d->periods < 1 || d->periods > REPORTDEFINITION_PERIODS_MAX) abort();
}

// The newest snapshot parses, holds its own id and at most `periods` rows, and draws.
void CheckSnapshot(ReportDefinition* d) {
    char path[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_LatestOutputPath(d, path, sizeof path) != 0) abort();
    json_t* snapshot = jansson_load_file(path, 0, nullptr);
    if (!snapshot || strcmp(js_getString(snapshot, "id"), d->id.text) != 0) abort();
    if (jansson_array_size(jansson_object_get(snapshot, "rows")) > (size_t)d->periods) abort();
    wString html;
    if (wString_Initialize(&html, 256) != 0) abort();
    if (NotificationReport_RenderHtmlTable(snapshot, &html) != 0) abort();
    wString_Dispose(&html);
    jansson_decref(snapshot);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "report_definition");
    g_File_Platform.fsync = NoSync;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
    g_SystemTimeMS_IsSet = 1;
    TimeSeriesRegistry_Initialize();
    Folder_Create(REPORTDEFINITION_FOLDER);
    Folder_Create(REPORTDEFINITION_OUTPUT_FOLDER);
    fuzzseries::MakeSources(SystemTimeMS());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_t* json = jansson_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr);
    if (!json) return 0;
    ReportDefinition* d = nullptr;
    if (ReportDefinition_InitializePtr(json, &d) != 0) {
        jansson_decref(json);
        return 0;
    }
    Views(d);
    if (ReportDefinition_Save(d) == 0) {
        // What was saved loads again to the same schedule.
        char path[REPORTDEFINITION_PATH_SIZE];
        ReportDefinition_DefinitionPath(d, path, sizeof path);
        json_t* back = jansson_load_file(path, 0, nullptr);
        ReportDefinition* again = nullptr;
        if (!back || ReportDefinition_InitializePtr(back, &again) != 0) abort();
        if (again->startTime != d->startTime || again->intervalKind != d->intervalKind ||
            again->intervalMs != d->intervalMs || again->periods != d->periods)
            abort();
        ReportDefinition_DisposePtr(&again);
        File_Remove(path);
    }
    ReportDefinition_ResolveSources(d);
    if (ReportDefinition_Generate(d) == 0) CheckSnapshot(d);
    for (uint64_t m = 1; m <= 3; m++)
        ReportDefinition_Work(d, m * 1000);
    if (ReportDefinition_SnapshotIsFinalized(d, 0)) abort(); // no snapshot at the epoch
    Views(d);
    ReportDefinition_DeleteOutput(d);
    char path[REPORTDEFINITION_PATH_SIZE];
    if (ReportDefinition_LatestOutputPath(d, path, sizeof path) != -3) abort(); // the folder is gone
    ReportDefinition_DisposePtr(&d);
    // Every reader let go; the two writers stay.
    for (LinkedList_Node* node = g_TimeSeriesRegistry->entries.head; node; node = node->next)
        if (((TimeSeriesRegistry_Entry*)node->item)->readers != 0) abort();
    if (TimeSeriesRegistry_Count() != 2) abort();
    return 0;
}

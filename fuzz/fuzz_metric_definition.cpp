// Fuzz harness: a metric definition file as found in "metrics" (written by the
// cloud, an older build or by hand). The input is the file's bytes; what
// parses as JSON goes through the load, and a loaded definition through
// every view, its names, its slot arithmetic, a save and a reload of what
// was saved, and its output series opened, resumed and deleted again.
#include "FuzzScratch.h"

#include "Libs/Folder.h"
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/portability.h"
#include "points/MetricsDefinition.h"
#include "points/TimeSeriesRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int NoSync(int) {
    return 0;
}

void Views(MetricsDefinition* d) {
    jansson_decref(MetricsDefinition_ToSummaryJSON(d));
    jansson_decref(MetricsDefinition_ToDetailsJSON(d, 3));
    char name[128];
    MetricsDefinition_LivePointName(d, name, sizeof name);
    MetricsDefinition_TriggerPointName(d, name, sizeof name);
    if (!MetricsDefinition_PointBaseName(d)) abort();
    uint64_t t = MetricsDefinition_AlignSlotStart(d, 1709633220000ULL);
    if (t > 1709633220000ULL) abort();
    if (MetricsDefinition_NextSlotBoundary(d, t) <= t && MetricsDefinition_OutputInterval(d) > 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "metric_definition");
    g_File_Platform.fsync = NoSync;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
    TimeSeriesRegistry_Initialize();
    Folder_Create(METRICSDEFINITION_FOLDER);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_t* json = jansson_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr);
    if (!json) return 0;
    MetricsDefinition* d = nullptr;
    if (MetricsDefinition_InitializePtr(json, &d) != 0) {
        jansson_decref(json);
        return 0;
    }
    Views(d);
    MetricsDefinition_ResolveSources(d);
    if (MetricsDefinition_Save(d) == 0) {
        // What was saved loads again to the same start time.
        char path[128];
        snprintf(path, sizeof path, "%s/%s.json", METRICSDEFINITION_FOLDER, d->id.text);
        json_t* back = jansson_load_file(path, 0, nullptr);
        MetricsDefinition* again = nullptr;
        if (!back || MetricsDefinition_InitializePtr(back, &again) != 0) abort();
        if (again->startTime != d->startTime || again->intervalKind != d->intervalKind) abort();
        MetricsDefinition_DisposePtr(&again);
        File_Remove(path);
    }
    if (MetricsDefinition_OpenOutput(d) == 0) {
        MetricsDefinition_DetermineNextSlot(d);
        Views(d);
    }
    MetricsDefinition_DeleteOutput(d);
    MetricsDefinition_DisposePtr(&d);
    if (TimeSeriesRegistry_Count() != 0) abort(); // nothing left held
    return 0;
}

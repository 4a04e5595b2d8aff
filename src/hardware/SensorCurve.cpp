// SensorCurve: the process-wide cache of sensor curves read from "sensors".
// The analog-input conversion, the AnalogInput logic block and the I/O
// controller's sensor listing use it; one mutex guards the cache and the list
// of failed names (never contended: every caller runs on the scheduler thread).
#include "hardware/SensorCurve.h"

#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

// Turns JSON tables of samples into a fixed array of curves and converts measured inputs through
// them. The first request for a name checks it, parses its file into the next free slot, and
// counts that slot only once the load has succeeded. A failed name is recorded, so later requests
// skip the disk until the directory is listed or the cache disposed. Lookup works on the curve
// pointer alone and takes no lock, so no caller may keep using a curve after disposal.
static const char LOG_TAG[] = "SensorCurve";

static std::mutex s_Mutex;
// Slots below s_Count are filled and never move, so a pointer handed out stays good while further
// curves are loaded.
static SensorCurve s_Cache[SENSORCURVE_CACHE_SIZE];
static int s_Count = 0;
static char s_Failed[SENSORCURVE_CACHE_SIZE][SENSORCURVE_NAME_MAX + 1];
static int s_FailedCount = 0;

bool SensorCurve_NameIsSafe(const char* name) {
    if (!name || !*name) return false;
    // The count stops one character past the limit: 24 characters pass, 25 are refused, and a
    // longer text is not read to its end.
    size_t n = strnlen(name, SENSORCURVE_NAME_MAX + 1);
    if (n > (size_t)SENSORCURVE_NAME_MAX) return false;
    if (strchr(name, '/') || strchr(name, '\\')) return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

static void Copy(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

int SensorCurve_Parse(json_t* root, const char* name, SensorCurve* out) {
    json_t* start = jansson_object_get(root, "start");
    json_t* step = jansson_object_get(root, "step");
    json_t* values = jansson_object_get(root, "values");
    if (!jansson_is_number(start) || !jansson_is_number(step) || !jansson_is_array(values)) {
        LOG_ERR("SensorCurve: '%s' missing/invalid start/step/values", name);
        return -2;
    }
    size_t count = jansson_array_size(values);
    // Two samples are the least that form a segment, and the upper limit keeps the count within
    // the uint16_t field.
    if (count < 2 || count > SENSORCURVE_MAX_VALUES) {
        LOG_ERR("SensorCurve: '%s' has invalid value count %zu", name, count);
        return -3;
    }
    // Every failing return comes before the first write to *out, so an error leaves the caller's
    // record untouched and no samples to free.
    float* samples = (float*)WAllocator_Alloc((uint32_t)(count * sizeof(float)));
    if (!samples) return -4;
    for (size_t i = 0; i < count; i++) {
        json_t* v = jansson_array_get(values, i);
        // An entry that is not a number counts as 0 instead of being dropped, so the samples after
        // it keep their index and with it their output value.
        samples[i] = jansson_is_number(v) ? (float)jansson_number_value(v) : 0.0f;
    }
    *out = SensorCurve{};
    Copy(out->name, sizeof out->name, name);
    json_t* m = jansson_object_get(root, "measurement");
    Copy(out->measurement, sizeof out->measurement, jansson_is_string(m) ? jansson_string_value(m) : "Ohm");
    out->start = (float)jansson_number_value(start);
    out->step = (float)jansson_number_value(step);
    out->count = (uint16_t)count;
    out->samples = samples;
    // Equal neighbours clear neither flag, so a constant table gets order 1. For example 100, 110,
    // 110 gives 1, while 100, 110, 105 gives 0 and is scanned by Lookup.
    bool rises = true, falls = true;
    for (size_t i = 1; i < count; i++) {
        if (!(samples[i] >= samples[i - 1])) rises = false;
        if (!(samples[i] <= samples[i - 1])) falls = false;
    }
    out->order = rises ? 1 : falls ? -1 : 0;
    return 0;
}

int SensorCurve_LoadByName(const char* name, SensorCurve* out) {
    // Room for 24 + 8 + 8 = 40 bytes; the longest path, "sensors/" with a 24-character name and
    // ".json", takes 38 with its terminator. The name is not checked here: GetByName does that
    // first.
    char path[SENSORCURVE_NAME_MAX + sizeof SENSORCURVE_DIRECTORY + 8];
    snprintf(path, sizeof path, "%s/%s.json", SENSORCURVE_DIRECTORY, name);
    json_error_t error;
    json_t* root = jansson_load_file(path, 0, &error);
    if (!root) {
        LOG_WRN("SensorCurve: load %s failed: %s", path, error.text);
        return -1;
    }
    int r = jansson_is_object(root) ? SensorCurve_Parse(root, name, out) : -2;
    // Parse logs its own errors, so only a root that is no object still needs its message here.
    if (r == -2 && !jansson_is_object(root)) LOG_ERR("SensorCurve: '%s' missing/invalid start/step/values", name);
    jansson_decref(root);
    return r;
}

SensorCurve* SensorCurve_GetByName(const char* name) {
    if (!SensorCurve_NameIsSafe(name)) return nullptr;
    // Held across the file load as well, so two requests cannot fill the same slot. The mutex is
    // not recursive: nothing called below may enter GetByName again.
    std::lock_guard<std::mutex> lock(s_Mutex);
    for (int i = 0; i < s_Count; i++)
        if (strcmp(s_Cache[i].name, name) == 0) return &s_Cache[i];
    for (int i = 0; i < s_FailedCount; i++)
        if (strcmp(s_Failed[i], name) == 0) return nullptr;
    if (s_Count >= SENSORCURVE_CACHE_SIZE) {
        LOG_WRN("SensorCurve: registry full (%d), cannot load '%s'", SENSORCURVE_CACHE_SIZE, name);
        return nullptr;
    }
    // The curve is loaded straight into the first unused slot. Until s_Count is raised no search
    // sees it, and after a failure the next load simply reuses it.
    SensorCurve* c = &s_Cache[s_Count];
    if (SensorCurve_LoadByName(name, c) != 0) {
        if (s_FailedCount < SENSORCURVE_CACHE_SIZE) Copy(s_Failed[s_FailedCount++], sizeof s_Failed[0], name);
        return nullptr;
    }
    s_Count++;
    LOG_INF("SensorCurve: loaded '%s' (%u points, %.1f..%.1f, %s)", c->name, (unsigned)c->count, c->start,
            c->start + (float)(c->count - 1) * c->step, c->measurement);
    return c;
}

float SensorCurve_Lookup(const SensorCurve* curve, float x) {
    if (!curve || !curve->samples || curve->count <= 1) return x;
    const float* s = curve->samples;
    uint32_t n = curve->count;
    float first = s[0], last = s[n - 1];
    float end = curve->start + (float)(n - 1) * curve->step;
    // The end samples decide the direction, and inputs outside them are clamped to the output of
    // the nearer end. With samples 100, 110, 130, start 0 and step 10, an input of 90 gives 0 and
    // 140 gives 20.
    if (first <= last) {
        if (x <= first) return curve->start;
        if (x >= last) return end;
    } else {
        if (x >= first) return curve->start;
        if (x <= last) return end;
    }
    // A NaN fails every comparison above and gets this far; it must leave before the search, which
    // could not place it.
    if (std::isnan(x)) return end;
    auto interpolate = [&](uint32_t i) {
        float a = s[i], b = s[i + 1];
        float y0 = curve->start + (float)i * curve->step;
        float y1 = y0 + curve->step;
        // Two equal samples would divide by zero; the segment then yields the output of its first
        // sample.
        float f = a == b ? 0.0f : (x - a) / (b - a);
        return y0 + (y1 - y0) * f;
    };
    // With samples 100, 110, 130, start 0 and step 10, an input of 120 moves lo from 1 to 2.
    // Segment 1 runs from 110 to 130, so the fraction is 0.5 and the result 10 + 5 = 15.
    if (curve->order != 0) {
        // x lies strictly inside the range: the first sample at or past x
        // (in the curve's direction) ends the first segment that holds it.
        uint32_t lo = 1, hi = n - 1;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            bool past = curve->order > 0 ? s[mid] >= x : s[mid] <= x;
            if (past)
                hi = mid;
            else
                lo = mid + 1;
        }
        return interpolate(lo - 1);
    }
    for (uint32_t i = 0; i + 1 < n; i++) {
        float a = s[i], b = s[i + 1];
        // Both directions are tested because a table without order may rise in one segment and
        // fall in the next.
        if ((a <= x && x <= b) || (b <= x && x <= a)) return interpolate(i);
    }
    return end; // x in none of the segments
}

json_t* SensorCurve_ListJSON() {
    {
        // The lock covers only the reset of the failures. Reading the directory below touches
        // neither the cache nor that list.
        std::lock_guard<std::mutex> lock(s_Mutex);
        s_FailedCount = 0;
    }
    json_t* list = jansson_array();
    if (!list) return nullptr;
    FolderListing listing;
    if (Folder_Open(&listing, SENSORCURVE_DIRECTORY) != 0) {
        LOG_WRN("SensorCurve: directory '%s' not found", SENSORCURVE_DIRECTORY);
        return list;
    }
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0 || !item.isRegularFile) continue;
        size_t len = strlen(item.name);
        // The length test keeps the suffix comparison inside the text and drops a file called just
        // ".json", which would leave an empty name.
        if (len <= 5 || strcmp(item.name + len - 5, ".json") != 0) continue;
        char name[FOLDER_NAME_MAX + 1];
        snprintf(name, sizeof name, "%.*s", (int)(len - 5), item.name);
        // Only names a request could load are offered.
        if (!SensorCurve_NameIsSafe(name)) continue;
        json_error_t error;
        json_t* root = jansson_load_file(item.filePath, 0, &error);
        if (!root) {
            LOG_WRN("SensorCurve: list skip %s: %s", item.filePath, error.text);
            continue;
        }
        json_t* display = jansson_object_get(root, "name");
        json_t* m = jansson_object_get(root, "measurement");
        json_t* row = jansson_pack("{s:s s:s s:s}", "name", name, "display",
                                   jansson_is_string(display) ? jansson_string_value(display) : name, "measurement",
                                   jansson_is_string(m) ? jansson_string_value(m) : "Ohm");
        // The list takes over the row's reference, so the row is not released here; a row that
        // could not be built is left out.
        if (row) jansson_array_append_new(list, row);
        jansson_decref(root);
    }
    Folder_Close(&listing);
    return list;
}

void SensorCurve_Dispose() {
    std::lock_guard<std::mutex> lock(s_Mutex);
    for (int i = 0; i < s_Count; i++) {
        WAllocator_Free(s_Cache[i].samples);
        // Clearing the slot drops the freed samples pointer along with the name.
        s_Cache[i] = SensorCurve{};
    }
    s_Count = 0;
    s_FailedCount = 0;
}

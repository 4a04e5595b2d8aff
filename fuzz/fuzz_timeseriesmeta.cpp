// Fuzz harness: the metadata sidecar "TS/<uuid>.json" as found on disk
// (written by an older build, cut short, edited by hand). The input is the
// file; every reader runs over it, then each change, which must leave a file
// that reads as an object again (or none at all).
#include "FuzzScratch.h"

#include "Libs/File.h"
#include "Libs/Folder.h"

#include "Libs/jansson.h"
#include "core/WAllocator.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kId[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";

bool WriteFile(const char* path, const uint8_t* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

int Count(const char*, const char*, const char*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

void Readers() {
    char* name = nullptr;
    char* description = nullptr;
    TimeSeriesMeta_Get(kId, &name, &description);
    WAllocator_Free(name);
    WAllocator_Free(description);
    double x, y;
    TimeSeriesMeta_GetInsights(kId, &x, &y);
    int seen = 0;
    TimeSeriesMeta_EnumerateAll(Count, &seen);
    if (seen > 1) abort();
}

// Device syncs make every input slow and prove nothing here.
int NoSync(int) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "timeseriesmeta");
    g_File_Platform.fsync = NoSync;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Folder_Create(TIMESERIES_FOLDER) >= 0 && WriteFile("TS/0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9.ts", nullptr, 0) &&
        WriteFile("TS/0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9.json", data, size)) {
        Readers();
        TimeSeriesMeta_ClearInsights(kId);
        if (TimeSeriesMeta_GetInsights(kId, nullptr, nullptr) != 1) abort();
        if (TimeSeriesMeta_SetInsights(kId, 1.25, -3) != 0) abort();
        double x = 0, y = 0;
        if (TimeSeriesMeta_GetInsights(kId, &x, &y) != 0 || x != 1.25 || y != -3) abort();
        if (TimeSeriesMeta_Set(kId, "name", nullptr) != 0) abort();
        char* name = nullptr;
        if (TimeSeriesMeta_Get(kId, &name, nullptr) != 0 || !name) abort();
        WAllocator_Free(name);
        Readers();
        TimeSeriesMeta_Delete(kId);
    }
    return 0;
}

// Fuzz harness: the cloud's calls on "STRING(Replay)" (the catalogue, the
// insights placement of a series, new viewer sessions), decrypted and from
// an authenticated sender. The input is the method name up to the first line
// break, then the call's parameters as JSON. A small series lies in the
// scratch folder; there is no Core session, so a new viewer session is
// refused as on a controller without the cloud.
//
// Checked: the handler's result is 0 or -1 with a reply that serialises, and
// the catalogue lists the same series after every call.
#include "FuzzCalls.h"
#include "FuzzScratch.h"
#include "FuzzSeries.h"

#include "Libs/File.h"
#include "core/NLog.h"
#include "points/Replay.h"
#include "points/TimeSeriesRegistry.h"

namespace {

size_t g_Listed = 0; // entries of the catalogue before any call

size_t Listed() {
    json_t* items = jansson_array();
    Replay_BuildCatalog(items);
    size_t n = jansson_array_size(items);
    jansson_decref(items);
    return n;
}

int NoSync(int) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "replaycalls");
    NLog_SetGlobalLevel(NLOG_FTL);
    g_File_Platform.fsync = NoSync;
    uint8_t id[16];
    fuzzseries::Make(id);
    if (Replay_Initialize() != 0) abort();
    g_Listed = Listed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    int rc = 0;
    if (!fuzzcalls::Call(Replay_MessageReceived, nullptr, data, size, &rc)) return 0;
    if (rc != 0 && rc != -1) abort();
    if (Listed() != g_Listed) abort(); // a call never adds or loses a series
    if (TimeSeriesRegistry_Count() != 0) abort();
    return 0;
}

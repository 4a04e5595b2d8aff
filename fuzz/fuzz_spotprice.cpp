// Fuzz harness: a price server's response body as the price object reads it
// (the array of entries, their numbers and "time_start" texts with or without
// offsets) into a scratch price series, then the figures and look-ups over
// what was stored. Nothing stored may fall outside the fetched day's window,
// and no stored price may be NaN or infinite.
#include "FuzzScratch.h"

#include "Libs/File.h"
#include "core/OrmuCore.h"
#include "logics/Spotprice.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr uint64_t kFrom = 1762038000000ULL; // 2025-11-01 23:00 UTC: the local midnight of 2 November
constexpr uint64_t kTo = kFrom + 3 * 86400000ULL;

Spotprice g_Price;

int NoSync(int) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "spotprice");
    g_File_Platform.fsync = NoSync;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
    if (TimeSeriesRegistry_Initialize() != 0) abort();
    if (Spotprice_CreateDatabase(&g_Price) < 0 || !g_Price.series) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    Spotprice_StoreResponse(&g_Price, body.c_str(), kFrom, kTo);
    if (TimeSeries_GetEndTime(g_Price.series) > kTo + 8 * SPOTPRICE_INTERVAL_MS) abort();
    for (uint64_t t = kFrom; t < kTo; t += SPOTPRICE_INTERVAL_MS) {
        DateTimeMS at;
        DateTimeMS_SetEpoch(&at, t);
        float price = 0;
        if (SpotpriceServer_GetValue(&g_Price, &at, &price) == 0 && !std::isfinite(price)) abort();
    }
    DateTimeMS from, to;
    DateTimeMS_SetEpoch(&from, kFrom);
    DateTimeMS_SetEpoch(&to, kTo);
    SpotpriceSpanStats stats;
    if (SpotpriceServer_GetSpanStats(&g_Price, &from, &to, &stats) == 0 &&
        (!std::isfinite(stats.avg) || stats.min > stats.max))
        abort();
    SpotpriceSlot slots[96];
    SpotpriceServer_Getvalues(&g_Price, &from, slots, 96);
    SpotpriceServer_Sortvalues(slots, 96, 0, 0);
    return 0;
}

// Fuzz harness: schedule items. The input is read as an item object
// (wScheduleV2Item_Read through wScheduleV2Item_Initialize); an item that is
// taken has occurrences computed at a few reference times and a bounded
// listing made, and its text form must parse and read back as an item.
// The zone is the device's default and the wall clock a fixed instant.
#include "Libs/jansson.h"
#include "core/portability.h"
#include "logics/wScheduleV2.h"
#include "logics/wScheduleV2Item.h"
#include "logics/wScheduleV2ItemOccurrence.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

static int FixedClock(clockid_t, timespec* ts) {
    ts->tv_sec = 1717400000; // 2024-06-03
    ts->tv_nsec = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setenv("TZ", "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00", 1);
        tzset();
        g_Portability_Platform.clock_gettime = FixedClock;
        ready = true;
    }
    if (size > 64 * 1024) return 0;
    char error[128];
    _json_value* json = wScheduleV2_ParseJSON((const char*)data, size, error);
    if (!json) return 0;
    wScheduleV2Item* item = nullptr;
    int rc = wScheduleV2Item_Initialize(nullptr, json, &item);
    wScheduleV2_FreeJSON(json);
    if (rc < 0) return 0;

    const int64_t at[] = {item->startDate.epoch, item->startDate.epoch + 86400 * 3 + 7200, 1717400000};
    for (int64_t t : at) {
        wScheduleV2Item_Occurrence o;
        uint32_t state = wScheduleV2Item_Process(item, t, &o);
        if (state >= wScheduleV2Item_State_COUNT || state != o.state) abort();
        // A current occurrence holds the reference time or lies ahead of it.
        if (state == wScheduleV2Item_State_Active && !(DateTime_Before(t, o.end.epoch))) abort();
        if (state == wScheduleV2Item_State_Unactive && !(DateTime_Before(t, o.start.epoch))) abort();
    }
    json_t* list = wScheduleV2Item_GetEvents(item, "2024-01-01", "2024-03-01 12:00", 40);
    if (list && jansson_array_size(list) > 40) abort();
    jansson_decref(list);

    wString text;
    if (wString_Initialize(&text, 256) != 0) abort();
    if (wScheduleV2Item_Write(item, &text) != 0) abort();
    json = wScheduleV2_ParseJSON(text.buffer, text.length, error);
    if (!json) abort(); // the file's own text form always parses
    wScheduleV2Item* again = nullptr;
    if (wScheduleV2Item_Initialize(nullptr, json, &again) < 0) abort(); // and reads back as an item
    wScheduleV2_FreeJSON(json);
    wScheduleV2Item_Dispose(again);
    wString_Dispose(&text);
    wScheduleV2Item_Dispose(item);
    return 0;
}

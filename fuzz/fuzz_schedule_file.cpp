// Fuzz harness: schedule files. The input is read as a schedule file's
// object by wScheduleV2_Read into a record of its own (no file is touched);
// a schedule that reads is formed into its file text again, which must parse
// and read back into a second record.
#include "Libs/LinkedList.h"
#include "core/WAllocator.h"
#include "logics/wScheduleV2.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

static wScheduleV2* NewRecord() {
    wScheduleV2* s = (wScheduleV2*)WAllocator_Calloc(sizeof(wScheduleV2));
    if (!s) abort();
    new (s) wScheduleV2{};
    LinkedList_Initialize(&s->items);
    if (wString_Initialize(&s->name, 32) != 0 || wString_Initialize(&s->unit, 8) != 0) abort();
    uuid_Parse(&s->uuid, "0f8fad5b-d9cb-469f-a165-70867728950e");
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setenv("TZ", "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00", 1);
        tzset();
        ready = true;
    }
    if (size > 256 * 1024) return 0;
    char error[128];
    _json_value* json = wScheduleV2_ParseJSON((const char*)data, size, error);
    if (!json) return 0;
    wScheduleV2* schedule = NewRecord();
    int rc = wScheduleV2_Read(schedule, json, true);
    wScheduleV2_FreeJSON(json);
    if (rc >= 0) {
        wString text;
        if (wString_Initialize(&text, 1024) != 0) abort();
        if (wScheduleV2_GetData(schedule, true, &text) != 0) abort();
        json = wScheduleV2_ParseJSON(text.buffer, text.length, error);
        if (!json) abort();
        wScheduleV2* again = NewRecord();
        if (wScheduleV2_Read(again, json, true) < 0) abort();
        if (again->items.count != schedule->items.count) abort();
        wScheduleV2_FreeJSON(json);
        wScheduleV2_Dispose(again);
        wString_Dispose(&text);
    }
    wScheduleV2_Dispose(schedule);
    return 0;
}

// Fuzz harness: alarm files. The input is read as an alarm file's object
// into a definition (no file is touched), evaluated on a clock that moves on
// (with a sign, a block and an unblock between the evaluations), and written
// into its JSON form again, which must read back into a definition whose
// form is the same from then on.
#include "Libs/jansson.h"
#include "points/AlarmDefinition.h"

#include <cstdint>
#include <cstdlib>
#include <string>

static std::string Form(const AlarmDefinition* d) {
    json_t* json = AlarmDefinition_ToJSON(d);
    if (!json) abort();
    char* text = jansson_dumps(json, JSON_COMPACT);
    if (!text) abort();
    std::string s = text;
    jansson_free_text(text);
    jansson_decref(json);
    return s;
}

static AlarmDefinition* Read(const std::string& text) {
    json_t* json = jansson_loads(text.c_str(), 0, nullptr);
    if (!json) abort();
    AlarmDefinition* d = nullptr;
    if (AlarmDefinition_Create(json, &d) != 0) abort();
    jansson_decref(json);
    return d;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    json_t* json = jansson_loadb((const char*)data, size, 0, nullptr);
    if (!json) return 0;
    AlarmDefinition* d = nullptr;
    int rc = AlarmDefinition_Create(json, &d);
    jansson_decref(json);
    if (rc != 0) {
        if (rc != -1 && rc != -4) abort();
        return 0;
    }
    uint64_t now = 1000;
    for (int i = 0; i < 6; i++) {
        AlarmDefinition_Evaluate(d, now);
        if (AlarmDefinition_GetNextEvalTime(d) != now + d->evalInterval) abort();
        if (AlarmDefinition_GetRemainingDelay(d, now) > d->delay) abort();
        if (i == 1) AlarmDefinition_Sign(d);
        if (i == 2) AlarmDefinition_Block(d);
        if (i == 3) AlarmDefinition_Unblock(d);
        AlarmDefinition_SetState(d, i % 2 == 0);
        now += (uint64_t)d->delay + 1;
    }
    json_t* list = AlarmDefinition_ToListJSON(d);
    if (!list) abort();
    jansson_decref(list);

    // What the writer makes reads back; after one round the form is fixed.
    AlarmDefinition* again = Read(Form(d));
    const std::string second = Form(again);
    AlarmDefinition* third = Read(second);
    if (Form(third) != second) abort();
    if (again->alarming != d->alarming || again->isSigned != d->isSigned || again->blocked != d->blocked ||
        again->counter != d->counter || again->delayRunning)
        abort();
    AlarmDefinition_Dispose(third);
    AlarmDefinition_Dispose(again);
    AlarmDefinition_Dispose(d);
    return 0;
}

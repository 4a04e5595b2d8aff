// TimeToString: strftime of a time once per tick; no storage.
#include "logics/Logics_TimeToString.h"

#include "core/portability.h"

#include <cstring>
#include <ctime>

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_STRING, "String", offsetof(Logics_TimeToString, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_TimeToString, timeIn)},
    {LOGIC_KIND_STRING, "Format", offsetof(Logics_TimeToString, formatIn)},
    {LOGIC_KIND_BOOL, "UTC", offsetof(Logics_TimeToString, utcIn)},
};

int Logics_TimeToString_Initialize(LogicBlock* block, void** instance) {
    Logics_TimeToString* s = LogicBlock_NewInstance<Logics_TimeToString>(
        block, Logics_TimeToString_GetOutputPtr, Logics_TimeToString_GetInputPtr, Logics_TimeToString_Work,
        Logics_TimeToString_Dispose);
    if (!s) return -1;
    const char* format = "";
    LogicBlock_GetConstant_STRING(block, "Format", &format);
    LogicBlock_GetConstant_BOOL(block, "UTC", &s->utc);
    if (wString_Initialize(&s->output, 16) != 0 || wString_Initialize(&s->format, 16) != 0 ||
        wString_Set(&s->format, format) != 0) {
        Logics_TimeToString_Dispose(s);
        return -1;
    }
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_TimeToString_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_TimeToString_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// The formatted text in buffer (empty when the time cannot be formatted).
static void Format(Logics_TimeToString* s, char (&buffer)[LOGICS_TIMETOSTRING_BUFFER]) {
    buffer[0] = 0;
    time_t t = (time_t)SystemTime();
    if (s->timeIn && !LogicBlock_ToInteger(*s->timeIn, &t)) return; // NaN, infinite, beyond time_t
    struct tm parts;
    if (!(s->utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts))) return; // a year beyond int
    // 0 is both an empty result and one that did not fit: empty either way.
    size_t n = strftime(buffer, sizeof buffer, s->format.buffer, &parts);
    buffer[n < sizeof buffer ? n : 0] = 0;
}

void Logics_TimeToString_Work(void* instance, int32_t, double) {
    Logics_TimeToString* s = (Logics_TimeToString*)instance;
    if (s->formatIn) {
        const char* text = s->formatIn->buffer ? s->formatIn->buffer : "";
        if (strcmp(text, s->format.buffer) != 0) wString_Set(&s->format, text);
    }
    if (s->utcIn) s->utc = *s->utcIn == 1 ? 1 : 0;
    char buffer[LOGICS_TIMETOSTRING_BUFFER];
    Format(s, buffer);
    LogicBlock_SetText(s->block, &s->output, buffer);
}

void Logics_TimeToString_Dispose(void* instance) {
    Logics_TimeToString* s = (Logics_TimeToString*)instance;
    if (!s) return;
    wString_Dispose(&s->output);
    wString_Dispose(&s->format);
    LogicBlock_FreeInstance(s);
}

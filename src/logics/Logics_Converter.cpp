// Converter: kind conversion with change detection; no storage.
#include "logics/Logics_Converter.h"

#include <cstdio>
#include <cstring>

// Offers one input value as a BOOL, a number and a text at once. Work picks the connected source
// and hands it to the matching From function, which compares it with the output of its own kind
// and returns early when nothing changed. The outputs thus double as the memory of the last
// conversion, and the converted flag tells whether that memory is valid yet.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Boolean", offsetof(Logics_Converter, boolean)},
    {LOGIC_KIND_DEC, "Decimal", offsetof(Logics_Converter, decimal)},
    {LOGIC_KIND_STRING, "String", offsetof(Logics_Converter, string)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Boolean", offsetof(Logics_Converter, booleanIn)},
    {LOGIC_KIND_DEC, "Decimal", offsetof(Logics_Converter, decimalIn)},
    {LOGIC_KIND_STRING, "String", offsetof(Logics_Converter, stringIn)},
};

int Logics_Converter_Initialize(LogicBlock* block, void** instance) {
    Logics_Converter* s = LogicBlock_NewInstance<Logics_Converter>(
        block, Logics_Converter_GetOutputPtr, Logics_Converter_GetInputPtr, Logics_Converter_Work,
        Logics_Converter_Dispose);
    if (!s) return -1;
    if (wString_Initialize(&s->string, 8) != 0) {
        Logics_Converter_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_Converter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Converter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

static void FromBoolean(Logics_Converter* s, uint8_t b) {
    // Without the converted test, a first false would match the initial 0 and String would not be
    // set to "false".
    if (s->converted && s->boolean == b) return;
    s->boolean = b;
    s->decimal = b ? 1.0 : 0.0;
    wString_Set(&s->string, b ? "true" : "false");
}

static void FromDecimal(Logics_Converter* s, double d) {
    if (s->converted && s->decimal == d) return; // a NaN never equals: converted again
    // 0.5 and -3 give false, 1 gives true; a NaN compares false.
    s->boolean = d >= 1;
    s->decimal = d;
    char text[400]; // a huge number printed whole, then held to a text's bound
    // 2.5 becomes "2.5000". The largest double has 309 digits before the point, so sign, point and
    // four decimals still fit in the 400 bytes.
    snprintf(text, sizeof text, "%2.4lf", d);
    LogicBlock_SetText(s->block, &s->string, text);
}

static void FromString(Logics_Converter* s, const wString* source) {
    // strcmp and sscanf need a pointer, so a source without a buffer reads as an empty text.
    const char* t = source->buffer ? source->buffer : "";
    if (s->converted && !strcmp(t, s->string.buffer)) return;
    s->boolean = !strcmp(t, "True") || !strcmp(t, "true") || !strcmp(t, "TRUE");
    double d = 0;
    // "12abc" gives 12; "true" does not scan as a number, so the Boolean makes it 1.0.
    s->decimal = sscanf(t, "%lf", &d) == 1 ? d : (s->boolean ? 1.0 : 0.0);
    // When the source is this block's own String output, the text is already in place, and t
    // points into the very buffer that would be written.
    if (source != &s->string) LogicBlock_SetText(s->block, &s->string, t);
}

void Logics_Converter_Work(void* instance, int32_t, double) {
    Logics_Converter* s = (Logics_Converter*)instance;
    if (s->booleanIn)
        FromBoolean(s, *s->booleanIn == 1 ? 1 : 0);
    else if (s->decimalIn)
        FromDecimal(s, *s->decimalIn);
    else if (s->stringIn)
        FromString(s, s->stringIn);
    else
        return;
    // Reached only after a source was used; with none connected, the outputs and this flag stay as
    // they are.
    s->converted = 1;
}

void Logics_Converter_Dispose(void* instance) {
    Logics_Converter* s = (Logics_Converter*)instance;
    if (!s) return;
    wString_Dispose(&s->string);
    LogicBlock_FreeInstance(s);
}

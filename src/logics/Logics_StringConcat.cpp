// StringConcat: joins two texts once per tick; no storage.
#include "logics/Logics_StringConcat.h"

#include <cstring>

// Joins two texts into one output on each pass. Initialize stores the constants as fallback texts,
// and Work takes the connected input or the fallback for each side, builds the result in a scratch
// string and hands it to the output. The four strings belong to the instance and go with it in
// Dispose, which also cleans up after a failed Initialize.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_STRING, "Output", offsetof(Logics_StringConcat, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_STRING, "Input1", offsetof(Logics_StringConcat, input1)},
    {LOGIC_KIND_STRING, "Input2", offsetof(Logics_StringConcat, input2)},
};

int Logics_StringConcat_Initialize(LogicBlock* block, void** instance) {
    Logics_StringConcat* s = LogicBlock_NewInstance<Logics_StringConcat>(
        block, Logics_StringConcat_GetOutputPtr, Logics_StringConcat_GetInputPtr, Logics_StringConcat_Work,
        Logics_StringConcat_Dispose);
    if (!s) return -1;
    const char* text1 = "";
    const char* text2 = "";
    LogicBlock_GetConstant_STRING(block, "Input1", &text1);
    LogicBlock_GetConstant_STRING(block, "Input2", &text2);
    // The order matters: the fallback strings are initialized before their constants are set, and
    // the first failure skips the remaining steps.
    if (wString_Initialize(&s->output, 16) != 0 || wString_Initialize(&s->text1, 16) != 0 ||
        wString_Initialize(&s->text2, 16) != 0 || wString_Initialize(&s->joined, 16) != 0 ||
        wString_Set(&s->text1, text1) != 0 || wString_Set(&s->text2, text2) != 0) {
        // Dispose runs over all four strings, including those not yet initialized, and so relies
        // on their zeroed start.
        Logics_StringConcat_Dispose(s);
        return -1;
    }
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_StringConcat_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_StringConcat_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// A string without a buffer reads as empty text, so neither side can pass a null pointer on.
static const char* Text(const wString* s) {
    return s->buffer ? s->buffer : "";
}

// The sides are chosen anew on each pass. With Output wired back to Input1 and the constant "x" as
// the second text, the output grows by one "x" per pass.
void Logics_StringConcat_Work(void* instance, int32_t, double) {
    Logics_StringConcat* s = (Logics_StringConcat*)instance;
    // Built in the scratch string: an input may be wired to this very output.
    if (wString_Set(&s->joined, Text(s->input1 ? s->input1 : &s->text1)) != 0 ||
        wString_Put(&s->joined, Text(s->input2 ? s->input2 : &s->text2)) != 0)
        return; // out of memory: the output keeps its text
    LogicBlock_SetText(s->block, &s->output, s->joined.buffer, s->joined.length);
}

void Logics_StringConcat_Dispose(void* instance) {
    Logics_StringConcat* s = (Logics_StringConcat*)instance;
    if (!s) return;
    wString_Dispose(&s->output);
    wString_Dispose(&s->text1);
    wString_Dispose(&s->text2);
    wString_Dispose(&s->joined);
    LogicBlock_FreeInstance(s);
}

// StringSelector: picks one of two texts by a BOOL and copies it to its
// output only when it differs; no storage.
#include "logics/Logics_StringSelector.h"

#include <cstring>

// Switches one text output between two sources. Initialize stores the constants as fallback texts,
// and Work picks a side by the selector, takes its input or fallback and hands the text to the
// output. The output string and both fallbacks belong to the instance; the inputs are only read.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_STRING, "Output", offsetof(Logics_StringSelector, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Select", offsetof(Logics_StringSelector, select)},
    {LOGIC_KIND_STRING, "Input1", offsetof(Logics_StringSelector, input1)},
    {LOGIC_KIND_STRING, "Input2", offsetof(Logics_StringSelector, input2)},
};

int Logics_StringSelector_Initialize(LogicBlock* block, void** instance) {
    Logics_StringSelector* s = LogicBlock_NewInstance<Logics_StringSelector>(
        block, Logics_StringSelector_GetOutputPtr, Logics_StringSelector_GetInputPtr, Logics_StringSelector_Work,
        Logics_StringSelector_Dispose);
    if (!s) return -1;
    const char* text1 = "";
    const char* text2 = "";
    LogicBlock_GetConstant_STRING(block, "Input1", &text1);
    LogicBlock_GetConstant_STRING(block, "Input2", &text2);
    // Each string is initialized before it is set, and the first failure skips the rest. Dispose
    // then releases all three, relying on the zeroed start of those not reached.
    if (wString_Initialize(&s->output, 16) != 0 || wString_Initialize(&s->text1, 16) != 0 ||
        wString_Initialize(&s->text2, 16) != 0 || wString_Set(&s->text1, text1) != 0 ||
        wString_Set(&s->text2, text2) != 0) {
        Logics_StringSelector_Dispose(s);
        return -1;
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_StringSelector_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_StringSelector_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_StringSelector_Work(void* instance, int32_t, double) {
    Logics_StringSelector* s = (Logics_StringSelector*)instance;
    // Without a selector the output keeps its last text; it is not cleared.
    if (!s->select) return;
    // Only the exact value 1 picks the second side; 0 picks the first, and so would a 2. The
    // fallback is decided per side, so one may be wired and the other constant.
    const wString* chosen = *s->select == 1 ? (s->input2 ? s->input2 : &s->text2)
                                            : (s->input1 ? s->input1 : &s->text1);
    // A chosen string that has no buffer yet gives an empty output instead of a null pointer.
    const char* text = chosen->buffer ? chosen->buffer : "";
    LogicBlock_SetText(s->block, &s->output, text);
}

void Logics_StringSelector_Dispose(void* instance) {
    Logics_StringSelector* s = (Logics_StringSelector*)instance;
    if (!s) return;
    wString_Dispose(&s->output);
    wString_Dispose(&s->text1);
    wString_Dispose(&s->text2);
    LogicBlock_FreeInstance(s);
}

// Constant: its outputs are set once when the block is made and never change.
#include "logics/Logics_Constant.h"

#include <cstdio>
#include <cstring>

// Turns one text into three outputs while the block is being created. Initialize does all the
// converting and registers no Work, so afterwards the lookups only hand out addresses of finished
// fields.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Boolean", offsetof(Logics_Constant, boolean)},
    {LOGIC_KIND_DEC, "Decimal", offsetof(Logics_Constant, decimal)},
    {LOGIC_KIND_STRING, "String", offsetof(Logics_Constant, string)},
};

int Logics_Constant_Initialize(LogicBlock* block, void** instance) {
    Logics_Constant* s = LogicBlock_NewInstance<Logics_Constant>(
        block, Logics_Constant_GetOutputPtr, Logics_Constant_GetInputPtr, nullptr, Logics_Constant_Dispose);
    if (!s) return -1;
    const char* text = "";
    LogicBlock_GetConstant_STRING(block, "Value", &text);
    // Either failure ends in Dispose, so a half-built record is given up the same way as a
    // complete one, and the caller's instance pointer is not written.
    if (wString_Initialize(&s->string, 16) != 0 || LogicBlock_SetText(block, &s->string, text) != 0) {
        Logics_Constant_Dispose(s);
        return -1;
    }
    s->boolean = !strcmp(text, "true") || !strcmp(text, "True") || !strcmp(text, "TRUE");
    double d = 0;
    // "12.5 kPa" gives 12.5, while "true" holds no number and leaves Decimal at 0 even though
    // Boolean is 1.
    if (sscanf(text, "%lf", &d) == 1) s->decimal = d; // else it stays 0
    if (instance) *instance = s;
    return 0;
}

bool Logics_Constant_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Constant_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_Constant_Dispose(void* instance) {
    Logics_Constant* s = (Logics_Constant*)instance;
    if (!s) return;
    // The text is released while the record that holds it still exists.
    wString_Dispose(&s->string);
    LogicBlock_FreeInstance(s);
}

// Inverter: one BOOL in, its inverse out; no storage, every pass.
#include "logics/Logics_Inverter.h"

// Negates a BOOL that is read through a pointer: the input table exposes the slot for the source's
// address, Work reads through it on each pass, and the output table exposes the byte that Work
// writes.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_Inverter, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_Inverter, input)},
};

int Logics_Inverter_Initialize(LogicBlock* block, void** instance) {
    Logics_Inverter* s = LogicBlock_NewInstance<Logics_Inverter>(
        block, Logics_Inverter_GetOutputPtr, Logics_Inverter_GetInputPtr, Logics_Inverter_Work, Logics_Inverter_Dispose);
    if (!s) return -1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_Inverter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Inverter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Inverter_Work(void* instance, int32_t, double) {
    Logics_Inverter* s = (Logics_Inverter*)instance;
    // Only 1 counts as true, so an input byte of 0 or 2 gives 1. A null pointer means unconnected,
    // and Output is then not written.
    if (s->input) s->output = *s->input != 1 ? 1 : 0;
}

void Logics_Inverter_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Inverter*)instance);
}

// NOT gate: one BOOL input, one BOOL output, no storage; runs on every pass.
#include "logics/Logics_NOT.h"

// Inverts one BOOL input per pass: the tables tie port names to record members, the lookups
// resolve names through them, and Work reads through the input pointer and writes output, with no
// state carried between passes.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_NOT, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_NOT, input)},
};

int Logics_NOT_Initialize(LogicBlock* block, void** instance) {
    Logics_NOT* gate = LogicBlock_NewInstance<Logics_NOT>(block, Logics_NOT_GetOutputPtr, Logics_NOT_GetInputPtr,
                                                          Logics_NOT_Work, Logics_NOT_Dispose);
    if (!gate) return -1;
    if (instance) *instance = gate;
    return 0;
}

bool Logics_NOT_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_NOT_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_NOT_Work(void* instance, int32_t, double) {
    Logics_NOT* gate = (Logics_NOT*)instance;
    // The null test comes first, so an unconnected input is not read and gives 0. An input of 0 or
    // 2 gives 1, and 1 gives 0.
    gate->output = gate->input && *gate->input != 1 ? 1 : 0;
}

void Logics_NOT_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_NOT*)instance);
}

// The shared record handling of Min and Max; no storage, no divider.
#include "logics/Logics_MinMax.h"

// Maps port names to offsets in one record that two block types share, so the name lookups of both
// resolve through these tables. Creation allocates the record and reads its four constants; each
// pass then weighs the two inputs and writes output and selected together. The record holds no
// direction: the caller supplies its own work function at creation and the direction on each pass.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_MinMax, output)},
    {LOGIC_KIND_BOOL, "Selected", offsetof(Logics_MinMax, selected)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input1", offsetof(Logics_MinMax, input1)},
    {LOGIC_KIND_DEC, "Input2", offsetof(Logics_MinMax, input2)},
};

int Logics_MinMax_Initialize(LogicBlock* block, void** out, LogicBlock_Work_t work) {
    Logics_MinMax* s = LogicBlock_NewInstance<Logics_MinMax>(
        block, Logics_MinMax_GetOutputPtr, Logics_MinMax_GetInputPtr, work, Logics_MinMax_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &s->value1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &s->value2);
    LogicBlock_GetConstant_WLDEC(block, "Factor1", &s->factor1);
    LogicBlock_GetConstant_WLDEC(block, "Factor2", &s->factor2);
    if (out) *out = s;
    return 0;
}

bool Logics_MinMax_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_MinMax_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_MinMax_Work(Logics_MinMax* s, bool max) {
    // The factor also scales the constant of an unconnected input. With Factor1 2, constant Input1
    // 3 and b = 5, a is 6: max gives 6 with selected 0, min gives 5 with selected 1.
    double a = s->factor1 * (s->input1 ? *s->input1 : s->value1);
    double b = s->factor2 * (s->input2 ? *s->input2 : s->value2);
    // Comparisons with a NaN are false: b is chosen.
    if (max ? a > b : a < b) {
        s->output = a;
        s->selected = 0;
    } else {
        s->output = b;
        s->selected = 1;
    }
}

void Logics_MinMax_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_MinMax*)instance);
}

// DecimalSelector: picks one of two decimal values by a BOOL; no storage.
#include "logics/Logics_DecimalSelector.h"

// Chooses between two stored decimals by a switch input. Initialize fills both stored values from
// constants, Work refreshes them from the connected inputs and copies one to the output, and the
// port tables let the lookup functions find the fields by offset.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_DecimalSelector, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Select", offsetof(Logics_DecimalSelector, select)},
    {LOGIC_KIND_DEC, "Input1", offsetof(Logics_DecimalSelector, input1)},
    {LOGIC_KIND_DEC, "Input2", offsetof(Logics_DecimalSelector, input2)},
};

int Logics_DecimalSelector_Initialize(LogicBlock* block, void** instance) {
    Logics_DecimalSelector* s = LogicBlock_NewInstance<Logics_DecimalSelector>(
        block, Logics_DecimalSelector_GetOutputPtr, Logics_DecimalSelector_GetInputPtr, Logics_DecimalSelector_Work,
        Logics_DecimalSelector_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &s->value1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &s->value2);
    if (instance) *instance = s;
    return 0;
}

bool Logics_DecimalSelector_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_DecimalSelector_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_DecimalSelector_Work(void* instance, int32_t, double) {
    Logics_DecimalSelector* s = (Logics_DecimalSelector*)instance;
    // Leaves before the refresh too, so without Select even value1 and value2 keep their old
    // contents.
    if (!s->select) return;
    // Both values are refreshed whichever is selected, so the one not shown is current when Select
    // changes.
    if (s->input1) s->value1 = *s->input1;
    if (s->input2) s->value2 = *s->input2;
    // With value1 10 and value2 20, Select 0 gives 10, while 1 or 5 gives 20.
    s->output = *s->select != 0 ? s->value2 : s->value1;
}

void Logics_DecimalSelector_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_DecimalSelector*)instance);
}

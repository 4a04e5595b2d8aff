// If: one comparison of two decimal values per pass; no storage.
#include "logics/Logics_If.h"

// Applies a comparison, chosen once at creation, to two numbers on each pass. The fields value1
// and value2 start from the constants and are refreshed from whichever inputs are connected, so
// Work compares the same two fields however they were filled. One side can thus be a fixed limit
// while the other follows a signal.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_If, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input1", offsetof(Logics_If, input1)},
    {LOGIC_KIND_DEC, "Input2", offsetof(Logics_If, input2)},
};

int Logics_If_Initialize(LogicBlock* block, void** instance) {
    Logics_If* s = LogicBlock_NewInstance<Logics_If>(block, Logics_If_GetOutputPtr, Logics_If_GetInputPtr,
                                                     Logics_If_Work, Logics_If_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
    LogicBlock_GetConstant_WLDEC(block, "Input1", &s->value1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &s->value2);
    if (instance) *instance = s;
    return 0;
}

bool Logics_If_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_If_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_If_Work(void* instance, int32_t, double) {
    Logics_If* s = (Logics_If*)instance;
    // The input overwrites the constant's own field, so the constant is not kept: should the
    // pointer become null later, the last value read stays in use.
    if (s->input1) s->value1 = *s->input1;
    if (s->input2) s->value2 = *s->input2;
    double a = s->value1, b = s->value2;
    // The ordered comparisons are false whenever a side is NaN.
    switch (s->type) {
    case 0:
        // Equality is exact, without a tolerance: 0.1 + 0.2 compared with 0.3 gives 0.
        s->output = a == b;
        break;
    case 1:
        s->output = a > b;
        break;
    case 2:
        s->output = a < b;
        break;
    case 3:
        s->output = a >= b;
        break;
    case 4:
        s->output = a <= b;
        break;
    default:
        break; // another Type keeps Output
    }
}

void Logics_If_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_If*)instance);
}

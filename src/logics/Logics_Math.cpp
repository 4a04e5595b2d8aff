// Math: one arithmetic operation on two decimal values per pass; no storage.
#include "logics/Logics_Math.h"

#include <cmath>

// Computes one result per pass from two held values. Connected inputs refresh value1 and value2,
// the operation chosen by type works on those, and the result is then tested for NaN. As both
// values carry over between passes, a block with constants alone computes just like a connected
// one.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Math, output)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_Math, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input1", offsetof(Logics_Math, input1)},
    {LOGIC_KIND_DEC, "Input2", offsetof(Logics_Math, input2)},
};

int Logics_Math_Initialize(LogicBlock* block, void** instance) {
    Logics_Math* s = LogicBlock_NewInstance<Logics_Math>(
        block, Logics_Math_GetOutputPtr, Logics_Math_GetInputPtr, Logics_Math_Work, Logics_Math_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
    LogicBlock_GetConstant_WLDEC(block, "Input1", &s->value1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &s->value2);
    if (instance) *instance = s;
    return 0;
}

bool Logics_Math_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Math_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Math_Work(void* instance, int32_t, double) {
    Logics_Math* s = (Logics_Math*)instance;
    if (s->input1) s->value1 = *s->input1;
    if (s->input2) s->value2 = *s->input2;
    double a = s->value1, b = s->value2;
    switch (s->type) {
    case 0:
        s->output = a + b;
        break;
    case 1:
        s->output = a - b;
        break;
    case 2:
        s->output = a * b;
        break;
    case 3:
        // A zero on either side gives 0 without dividing, so 5 / 0 does not turn infinite and 0 /
        // 0 does not become a NaN.
        s->output = (a == 0 || b == 0) ? 0 : a / b;
        break;
    case 4:
        // The remainder takes the sign of the first value: -7 and 3 give -1.
        s->output = (a == 0 || b == 0) ? 0 : fmod(a, b);
        break;
    case 5:
        s->output = fabs(a);
        break;
    case 6:
        s->output = floor(a);
        break;
    case 7:
        s->output = ceil(a);
        break;
    case 8:
        s->output = sin(a);
        break;
    case 9:
        s->output = cos(a);
        break;
    default:
        break; // another Type keeps Output
    }
    // Only a NaN counts, such as the sine of an infinite value; a sum that overflows to infinity
    // leaves Error at 0.
    s->error = std::isnan(s->output) ? 1 : 0;
}

void Logics_Math_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Math*)instance);
}

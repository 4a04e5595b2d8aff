// DecimalOutput: the Output block pattern of Logics_PointIO for the DEC family.
#include "logics/Logics_DecimalOutput.h"

#include "logics/Logics_PointIO.h"

using F = Logics_PointIO_Dec;

// Each row ties a port's kind and name to the byte offset of its field, so a field's type must
// keep matching its kind. An output row names the value itself, here a double.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_DecimalOutput, value)},
};
// An input row names a pointer field instead, which stays null until something is connected.
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_DecimalOutput, input)},
};

int Logics_DecimalOutput_Initialize(LogicBlock* block, void** instance) {
    Logics_DecimalOutput* o = LogicBlock_NewInstance<Logics_DecimalOutput>(
        block, Logics_DecimalOutput_GetOutputPtr, Logics_DecimalOutput_GetInputPtr, Logics_DecimalOutput_Work,
        Logics_DecimalOutput_Dispose);
    if (!o) return -1;
    // The set-up works on the new instance before the caller receives it through *instance.
    Logics_PointIO_OutputSetUp<F>(o, block);
    if (instance) *instance = o;
    return 0;
}

bool Logics_DecimalOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_DecimalOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_DecimalOutput_Work(void* instance, int32_t, double) {
    Logics_PointIO_OutputWork<F>((Logics_DecimalOutput*)instance);
}

void Logics_DecimalOutput_Dispose(void* instance) {
    Logics_DecimalOutput* o = (Logics_DecimalOutput*)instance;
    if (!o) return;
    // Takes the address of o->point, so it has to run while the instance still exists; the null
    // check above covers o->block as well.
    Logics_PointIO_DestroyPoint(o->block, &o->point);
    LogicBlock_FreeInstance(o);
}

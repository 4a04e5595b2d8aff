// BooleanOutput: the Output block pattern of Logics_PointIO for the BOOL family.
#include "logics/Logics_BooleanOutput.h"

#include "logics/Logics_PointIO.h"

using F = Logics_PointIO_Bool;

// Binds the block's entry points to the shared output templates, with F choosing the BOOL variant.
// Ports are looked up in the block's own tables, while set-up and each pass go through the
// templates, which work on the same record.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Value", offsetof(Logics_BooleanOutput, value)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_BooleanOutput, input)},
};

int Logics_BooleanOutput_Initialize(LogicBlock* block, void** instance) {
    Logics_BooleanOutput* o = LogicBlock_NewInstance<Logics_BooleanOutput>(
        block, Logics_BooleanOutput_GetOutputPtr, Logics_BooleanOutput_GetInputPtr, Logics_BooleanOutput_Work,
        Logics_BooleanOutput_Dispose);
    // Without a record there is nothing to set up, and the caller's instance pointer stays
    // unwritten.
    if (!o) return -1;
    Logics_PointIO_OutputSetUp<F>(o, block);
    if (instance) *instance = o;
    return 0;
}

bool Logics_BooleanOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_BooleanOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_BooleanOutput_Work(void* instance, int32_t, double) {
    Logics_PointIO_OutputWork<F>((Logics_BooleanOutput*)instance);
}

void Logics_BooleanOutput_Dispose(void* instance) {
    Logics_BooleanOutput* o = (Logics_BooleanOutput*)instance;
    if (!o) return;
    // Needs block and point from the record, so it must run before the record is freed.
    Logics_PointIO_DestroyPoint(o->block, &o->point);
    LogicBlock_FreeInstance(o);
}

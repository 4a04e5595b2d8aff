// StringOutput: the Output block pattern of Logics_PointIO for the STRING family.
#include "logics/Logics_StringOutput.h"

#include "logics/Logics_PointIO.h"

using F = Logics_PointIO_String;

// Carries a text from the input to the output value and, through the shared output templates of
// the STRING family, to a point. Initialize creates the value buffer before the common setup, and
// Dispose undoes this in reverse. The instance owns the buffer and the point.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_STRING, "Value", offsetof(Logics_StringOutput, value)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_STRING, "Input", offsetof(Logics_StringOutput, input)},
};

int Logics_StringOutput_Initialize(LogicBlock* block, void** instance) {
    Logics_StringOutput* o = LogicBlock_NewInstance<Logics_StringOutput>(
        block, Logics_StringOutput_GetOutputPtr, Logics_StringOutput_GetInputPtr, Logics_StringOutput_Work,
        Logics_StringOutput_Dispose);
    if (!o) return -1;
    // A failure here comes before the common setup, so there is no point to destroy and freeing
    // the instance is enough.
    if (wString_Initialize(&o->value, Logics_PointIO_String::CAPACITY) != 0) {
        LogicBlock_FreeInstance(o);
        return -1;
    }
    Logics_PointIO_OutputSetUp<F>(o, block);
    if (instance) *instance = o;
    return 0;
}

bool Logics_StringOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_StringOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_StringOutput_Work(void* instance, int32_t, double) {
    Logics_PointIO_OutputWork<F>((Logics_StringOutput*)instance);
}

void Logics_StringOutput_Dispose(void* instance) {
    Logics_StringOutput* o = (Logics_StringOutput*)instance;
    if (!o) return;
    // The call needs the block and the point slot from the instance, so it must come before the
    // instance is freed.
    Logics_PointIO_DestroyPoint(o->block, &o->point);
    wString_Dispose(&o->value);
    LogicBlock_FreeInstance(o);
}

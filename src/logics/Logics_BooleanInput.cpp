// BooleanInput: the Input block pattern of Logics_PointIO for the BOOL family.
#include "logics/Logics_BooleanInput.h"

#include "logics/Logics_PointIO.h"

using F = Logics_PointIO_Bool;

// Binds the block's entry points to the shared input templates, with F choosing the BOOL variant.
// Set-up, output lookup and the work of each pass happen in those templates; only creation and
// disposal of the record are handled here.
int Logics_BooleanInput_Initialize(LogicBlock* block, void** instance) {
    Logics_BooleanInput* in = LogicBlock_NewInstance<Logics_BooleanInput>(
        block, Logics_BooleanInput_GetOutputPtr, Logics_BooleanInput_GetInputPtr, Logics_BooleanInput_Work,
        Logics_BooleanInput_Dispose);
    if (!in) return -1;
    Logics_PointIO_InputSetUp<F>(in, block);
    if (instance) *instance = in;
    return 0;
}

bool Logics_BooleanInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return Logics_PointIO_InputOutput<F>((Logics_BooleanInput*)instance, kind, name, out);
}

bool Logics_BooleanInput_GetInputPtr(void*, const char*, const char*, void***) {
    return false; // no inputs: a page's wiring fills the source slot directly
}

void Logics_BooleanInput_Work(void* instance, int32_t, double) {
    Logics_PointIO_InputWork<F>((Logics_BooleanInput*)instance);
}

void Logics_BooleanInput_Dispose(void* instance) {
    Logics_BooleanInput* in = (Logics_BooleanInput*)instance;
    if (!in) return;
    // The point goes first, because both arguments are read from the record that the next call
    // gives up; the null test above protects the same reads.
    Logics_PointIO_DestroyPoint(in->block, &in->point);
    LogicBlock_FreeInstance(in);
}

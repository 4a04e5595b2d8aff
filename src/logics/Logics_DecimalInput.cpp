// DecimalInput: the Input block pattern of Logics_PointIO for the DEC family.
#include "logics/Logics_DecimalInput.h"

#include "logics/Logics_PointIO.h"

using F = Logics_PointIO_Dec;

// On a null result from LogicBlock_NewInstance it returns before *instance is written, so the
// caller's pointer is set only after the set-up has run.
int Logics_DecimalInput_Initialize(LogicBlock* block, void** instance) {
    Logics_DecimalInput* in = LogicBlock_NewInstance<Logics_DecimalInput>(
        block, Logics_DecimalInput_GetOutputPtr, Logics_DecimalInput_GetInputPtr, Logics_DecimalInput_Work,
        Logics_DecimalInput_Dispose);
    if (!in) return -1;
    Logics_PointIO_InputSetUp<F>(in, block);
    if (instance) *instance = in;
    return 0;
}

// The cast fixes the instance type, and F selects the DEC variant of the shared template; Work
// reaches its own template in the same way.
bool Logics_DecimalInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return Logics_PointIO_InputOutput<F>((Logics_DecimalInput*)instance, kind, name, out);
}

bool Logics_DecimalInput_GetInputPtr(void*, const char*, const char*, void***) {
    return false; // no inputs: a page's wiring fills the source slot directly
}

void Logics_DecimalInput_Work(void* instance, int32_t, double) {
    Logics_PointIO_InputWork<F>((Logics_DecimalInput*)instance);
}

void Logics_DecimalInput_Dispose(void* instance) {
    Logics_DecimalInput* in = (Logics_DecimalInput*)instance;
    if (!in) return;
    // The point must go before the instance is freed, because the slot passed here, in->point,
    // lies inside that instance.
    Logics_PointIO_DestroyPoint(in->block, &in->point);
    LogicBlock_FreeInstance(in);
}

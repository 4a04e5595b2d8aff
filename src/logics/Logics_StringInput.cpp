// StringInput: the Input block pattern of Logics_PointIO for the STRING family.
#include "logics/Logics_StringInput.h"

#include "logics/Logics_PointIO.h"

using F = Logics_PointIO_String;

// Offers a text point as a block output by passing the work to the shared input templates of the
// STRING family. Initialize creates the value buffer before the common setup runs, Work forwards
// each pass, and Dispose removes the point and then the buffer. The instance owns both.
int Logics_StringInput_Initialize(LogicBlock* block, void** instance) {
    Logics_StringInput* in = LogicBlock_NewInstance<Logics_StringInput>(
        block, Logics_StringInput_GetOutputPtr, Logics_StringInput_GetInputPtr, Logics_StringInput_Work,
        Logics_StringInput_Dispose);
    if (!in) return -1;
    // If the buffer cannot be had, no point has been set up yet, so only the instance is freed.
    if (wString_Initialize(&in->value, Logics_PointIO_String::CAPACITY) != 0) {
        LogicBlock_FreeInstance(in);
        return -1;
    }
    Logics_PointIO_InputSetUp<F>(in, block);
    if (instance) *instance = in;
    return 0;
}

bool Logics_StringInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return Logics_PointIO_InputOutput<F>((Logics_StringInput*)instance, kind, name, out);
}

bool Logics_StringInput_GetInputPtr(void*, const char*, const char*, void***) {
    return false; // no inputs: a page's wiring fills the source slot directly
}

void Logics_StringInput_Work(void* instance, int32_t, double) {
    Logics_PointIO_InputWork<F>((Logics_StringInput*)instance);
}

void Logics_StringInput_Dispose(void* instance) {
    Logics_StringInput* in = (Logics_StringInput*)instance;
    if (!in) return;
    // The point goes first, while the block pointer and the slot holding it can still be read from
    // the instance.
    Logics_PointIO_DestroyPoint(in->block, &in->point);
    wString_Dispose(&in->value);
    LogicBlock_FreeInstance(in);
}

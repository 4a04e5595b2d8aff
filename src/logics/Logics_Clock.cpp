// The clock blocks' shared record handling; no constants, no storage.
#include "logics/Logics_Clock.h"

// Creates a clock record from the output lookup and Work its caller supplies; input lookup and
// disposal are common, and the lookup refuses every name.
Logics_Clock* Logics_Clock_New(LogicBlock* block, LogicBlock_GetOutputPtr_t out, LogicBlock_Work_t work) {
    return LogicBlock_NewInstance<Logics_Clock>(block, out, Logics_Clock_GetInputPtr, work,
                                                Logics_Clock_Dispose);
}

bool Logics_Clock_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_Clock_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Clock*)instance);
}

// The clock blocks' shared record handling; no constants, no storage.
#include "logics/Logics_ClockBlock.h"

// Creates the record for a clock type, which passes in its own output lookup and Work, while the
// input lookup that refuses every name and the disposal are common to all callers.
Logics_ClockBlock* Logics_ClockBlock_New(LogicBlock* block, LogicBlock_GetOutputPtr_t out,
                                         LogicBlock_Work_t work) {
    return LogicBlock_NewInstance<Logics_ClockBlock>(block, out, Logics_ClockBlock_GetInputPtr, work,
                                                     Logics_ClockBlock_Dispose);
}

bool Logics_ClockBlock_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_ClockBlock_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_ClockBlock*)instance);
}

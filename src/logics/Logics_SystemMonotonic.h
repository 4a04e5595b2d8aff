// SystemMonotonic (type 604): the monotonic time in seconds, as the pass
// is given it.
#pragma once
#include "logics/LogicBlock.h"

int Logics_SystemMonotonic_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_SystemMonotonic_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SystemMonotonic_GetInputPtr(void* instance, const char* kind, const char* name,
                                        void*** slot); // always false
void Logics_SystemMonotonic_Work(void* instance, int32_t tick, double now);
void Logics_SystemMonotonic_Dispose(void* instance);

// TimeSinceStart (type 613): seconds since the block was made (its
// application loaded): the monotonic time of the pass less that at creation.
#pragma once
#include "logics/LogicBlock.h"

int Logics_TimeSinceStart_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_TimeSinceStart_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_TimeSinceStart_GetInputPtr(void* instance, const char* kind, const char* name,
                                       void*** slot); // always false
void Logics_TimeSinceStart_Work(void* instance, int32_t tick, double now);
void Logics_TimeSinceStart_Dispose(void* instance);

// TimeSinceBoot (type 612): the time since the device started, in seconds:
// the monotonic clock counts from the start.
#pragma once
#include "logics/LogicBlock.h"

int Logics_TimeSinceBoot_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_TimeSinceBoot_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_TimeSinceBoot_GetInputPtr(void* instance, const char* kind, const char* name,
                                      void*** slot); // always false
void Logics_TimeSinceBoot_Work(void* instance, int32_t tick, double now);
void Logics_TimeSinceBoot_Dispose(void* instance);

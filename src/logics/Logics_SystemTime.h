// SystemTime (type 603): the wall-clock time in seconds since the epoch, with
// its milliseconds (0 while the clock reads 0).
#pragma once
#include "logics/LogicBlock.h"

int Logics_SystemTime_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_SystemTime_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SystemTime_GetInputPtr(void* instance, const char* kind, const char* name,
                                   void*** slot); // always false
void Logics_SystemTime_Work(void* instance, int32_t tick, double now);
void Logics_SystemTime_Dispose(void* instance);

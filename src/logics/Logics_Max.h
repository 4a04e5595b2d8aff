// Max (type 705): the larger of Factor1 x Input1 and Factor2 x Input2; Selected
// tells which was chosen (true: the second, also on a tie or a NaN). See
// Logics_MinMax.
#pragma once
#include "logics/LogicBlock.h"

int Logics_Max_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Max_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Max_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Max_Work(void* instance, int32_t tick, double now);
void Logics_Max_Dispose(void* instance);

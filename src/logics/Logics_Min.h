// Min (type 704): the smaller of Factor1 x Input1 and Factor2 x Input2; Selected
// tells which was chosen (true: the second, also on a tie or a NaN). See
// Logics_MinMax.
#pragma once
#include "logics/LogicBlock.h"

int Logics_Min_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Min_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Min_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Min_Work(void* instance, int32_t tick, double now);
void Logics_Min_Dispose(void* instance);

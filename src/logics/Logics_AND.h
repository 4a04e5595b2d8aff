// AND gate (type 201): a two-input boolean gate whose output is 1 when both inputs read 1
// (after the input inversions), then inverted when InvertOutput is set.
#pragma once
#include "logics/LogicBlock.h"

int Logics_AND_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_AND_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AND_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AND_Work(void* instance, int32_t tick, double now);
void Logics_AND_Dispose(void* instance);

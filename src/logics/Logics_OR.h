// OR gate (type 202): a two-input boolean gate whose output is 1 when either input reads 1
// (after the input inversions), then inverted when InvertOutput is set.
#pragma once
#include "logics/LogicBlock.h"

int Logics_OR_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_OR_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_OR_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_OR_Work(void* instance, int32_t tick, double now);
void Logics_OR_Dispose(void* instance);

// XOR gate (type 203): a two-input boolean gate whose output is 1 when the two input bytes differ
// (after the input inversions), then inverted when InvertOutput is set.
#pragma once
#include "logics/LogicBlock.h"

int Logics_XOR_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_XOR_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_XOR_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_XOR_Work(void* instance, int32_t tick, double now);
void Logics_XOR_Dispose(void* instance);

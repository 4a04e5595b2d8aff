// SpotpriceDisplacement (type 1402): where the current price lies between
// the lowest and the highest of today (widened by the forward window) as a
// signed percentage for shifting loads: Value +100 at the lowest, 0 at the
// middle, -100 at the highest, split into Lower (the negative part) and
// Higher (the positive part). A user of g_Spotprice from Initialize to
// Dispose; no inputs; runs once per tick.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_SpotpriceDisplacement {
    LogicBlock* block = nullptr;
    double lower = 0;  // output "Lower"
    double higher = 0; // output "Higher"
    double value = 0;  // output "Value"
    uint8_t error = 0; // output "Error"
};

int Logics_SpotpriceDisplacement_Initialize(LogicBlock* block, void** instance); // 0; -1
bool Logics_SpotpriceDisplacement_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SpotpriceDisplacement_GetInputPtr(void* instance, const char* kind, const char* name,
                                              void*** slot); // always false
void Logics_SpotpriceDisplacement_Work(void* instance, int32_t tick, double now);
void Logics_SpotpriceDisplacement_Dispose(void* instance);

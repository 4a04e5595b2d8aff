// Inverter (type 304): Output is true while Input does not read 1 and false
// while it does; with Input unconnected Output keeps its value (false at start).
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Inverter {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr; // "Input" (BOOL)
    uint8_t output = 0;             // "Output" (BOOL)
};

int Logics_Inverter_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Inverter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Inverter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Inverter_Work(void* instance, int32_t tick, double now);
void Logics_Inverter_Dispose(void* instance);

// BooleanOutput (type 3): takes a BOOL from its input "Input" on every
// pass and offers it as the output "Value"; by its "Scope" (Logics_PointIO.h,
// 3..5) it also publishes an output point (BOOL) on the application's device
// and sets it to the value. An unconnected input leaves value and point as
// they are. Constants "Scope", "Name", "Description", "LogInterval".
#pragma once
#include "logics/LogicBlock.h"

struct VirtualPoint;

struct Logics_BooleanOutput {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr; // "Input"
    uint8_t value = 0;              // "Value"
    uint32_t scope = 0;
    VirtualPoint* point = nullptr;
};

int Logics_BooleanOutput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_BooleanOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_BooleanOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_BooleanOutput_Work(void* instance, int32_t tick, double now);
void Logics_BooleanOutput_Dispose(void* instance);

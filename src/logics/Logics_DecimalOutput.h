// DecimalOutput (type 5): takes a DEC from its input "Input" on every
// pass and offers it as the output "Value"; by its "Scope" (Logics_PointIO.h,
// 3..5) it also publishes an output point (DOUBLE) on the application's device
// and sets it to the value. An unconnected input leaves value and point as
// they are. Constants "Scope", "Name", "Description", "Unit", "LogInterval".
#pragma once
#include "logics/LogicBlock.h"

struct VirtualPoint;

struct Logics_DecimalOutput {
    LogicBlock* block = nullptr;
    const double* input = nullptr; // "Input"
    double value = 0;              // "Value"
    uint32_t scope = 0;
    VirtualPoint* point = nullptr;
};

int Logics_DecimalOutput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_DecimalOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_DecimalOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_DecimalOutput_Work(void* instance, int32_t tick, double now);
void Logics_DecimalOutput_Dispose(void* instance);

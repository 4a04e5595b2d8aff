// StringOutput (type 7): takes a STRING from its input "Input" on every
// pass and offers it as the output "Value"; by its "Scope" (Logics_PointIO.h,
// 3..5) it also publishes an output point (STRING) on the application's device
// and sets it to the value. An unconnected input leaves value and point as
// they are. Constants "Scope", "Name", "Description", "LogInterval".
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct VirtualPoint;

struct Logics_StringOutput {
    LogicBlock* block = nullptr;
    const wString* input = nullptr; // "Input"
    wString value{};                // "Value"
    uint32_t scope = 0;
    VirtualPoint* point = nullptr;
};

int Logics_StringOutput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_StringOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_StringOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_StringOutput_Work(void* instance, int32_t tick, double now);
void Logics_StringOutput_Dispose(void* instance);

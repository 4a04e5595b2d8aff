// NOT gate (type 204): output "Output" is 1 when input "Input" is connected
// and does not read 1; 0 when it reads 1 or is unconnected. No settings.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_NOT {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr; // "Input" (BOOL)
    uint8_t output = 0;             // "Output" (BOOL)
};

int Logics_NOT_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_NOT_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_NOT_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_NOT_Work(void* instance, int32_t tick, double now);
void Logics_NOT_Dispose(void* instance);

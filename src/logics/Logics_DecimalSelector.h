// DecimalSelector (type 302): Output is value 2 while Select is non-zero,
// else value 1; a connected Input1 / Input2 overwrites its value on every
// pass (the constants "Input1" / "Input2" fill them at creation), so a value
// stays after its input is disconnected. With Select unconnected nothing moves.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_DecimalSelector {
    LogicBlock* block = nullptr;
    const uint8_t* select = nullptr; // "Select" (BOOL)
    const double* input1 = nullptr;  // "Input1" (DEC)
    const double* input2 = nullptr;  // "Input2" (DEC)
    double output = 0;               // "Output" (DEC)
    double value1 = 0;               // constant "Input1"
    double value2 = 0;               // constant "Input2"
};

int Logics_DecimalSelector_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_DecimalSelector_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_DecimalSelector_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_DecimalSelector_Work(void* instance, int32_t tick, double now);
void Logics_DecimalSelector_Dispose(void* instance);

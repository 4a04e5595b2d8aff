// If (type 702): Output is the comparison of value 1 with value 2 chosen by
// the constant "Type" (0 ==, 1 >, 2 <, 3 >=, 4 <=; another Type keeps
// Output); a comparison with a value that is not a number is false. A
// connected Input1 / Input2 overwrites its value on every pass (the
// constants of those names fill them at creation).
#pragma once
#include "logics/LogicBlock.h"

struct Logics_If {
    LogicBlock* block = nullptr;
    const double* input1 = nullptr; // "Input1" (DEC)
    const double* input2 = nullptr; // "Input2" (DEC)
    uint8_t output = 0;             // "Output" (BOOL)
    uint32_t type = 0;              // constant "Type"
    double value1 = 0;              // constant "Input1"
    double value2 = 0;              // constant "Input2"
};

int Logics_If_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_If_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_If_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_If_Work(void* instance, int32_t tick, double now);
void Logics_If_Dispose(void* instance);

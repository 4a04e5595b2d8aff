// Math (type 701): Output = value 1 <op> value 2 by the constant "Type"
// (0 +, 1 -, 2 x, 3 /, 4 remainder, 5 |value 1|, 6 floor, 7 ceil, 8 sin,
// 9 cos; another Type keeps Output); Error is true while Output is not a
// number. Division and remainder by or of 0 give 0. A connected Input1 /
// Input2 overwrites its value on every pass (the constants of those names
// fill them at creation), so a value stays after its input is disconnected.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Math {
    LogicBlock* block = nullptr;
    const double* input1 = nullptr; // "Input1" (DEC)
    const double* input2 = nullptr; // "Input2" (DEC)
    double output = 0;              // "Output" (DEC)
    uint8_t error = 0;              // "Error" (BOOL)
    uint32_t type = 0;              // constant "Type"
    double value1 = 0;              // constant "Input1"
    double value2 = 0;              // constant "Input2"
};

int Logics_Math_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Math_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Math_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Math_Work(void* instance, int32_t tick, double now);
void Logics_Math_Dispose(void* instance);

// Logics_MinMax: the record and shared code of Min (type 704) and Max
// (type 705), which choose between a = Factor1 x Input1 and b = Factor2 x
// Input2 (an unconnected input reads its constant; the inputs are not copied
// into the constants). Selected is false when a was chosen, true when b was:
// on a tie and whenever a value is not a number, b is chosen.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_MinMax {
    LogicBlock* block = nullptr;
    const double* input1 = nullptr; // "Input1" (DEC)
    const double* input2 = nullptr; // "Input2" (DEC)
    double output = 0;              // "Output" (DEC)
    uint8_t selected = 0;           // "Selected" (BOOL)
    double value1 = 1.0;            // constant "Input1"
    double value2 = 1.0;            // constant "Input2"
    double factor1 = 1.0;           // constant "Factor1"
    double factor2 = 1.0;           // constant "Factor2"
};

// The instance with its constants read and the block's slots set, Work the
// type's own: 0, -1 no memory.
int Logics_MinMax_Initialize(LogicBlock* block, void** out, LogicBlock_Work_t work);
bool Logics_MinMax_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_MinMax_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
// Output = a when a is strictly larger (max) or smaller (!max) than b, else
// b; Selected as above.
void Logics_MinMax_Work(Logics_MinMax* s, bool max);
void Logics_MinMax_Dispose(void* instance);

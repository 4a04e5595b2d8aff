// Average (type 711): the weighted mean value 1 x weight + value 2 x
// (1 - weight), where the weight is Percent / 100 (the share of Input1).
// Connected Input1 / Input2 / Percent overwrite their values on every pass;
// the constants "Input1" and "Input2" (1.0 each) and "Percent" (50) fill
// them at creation.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Average {
    LogicBlock* block = nullptr;
    const double* input1 = nullptr;  // "Input1" (DEC)
    const double* input2 = nullptr;  // "Input2" (DEC)
    const double* percent = nullptr; // "Percent" (DEC)
    double output = 0;               // "Output" (DEC)
    double value1 = 1.0;             // constant "Input1"
    double value2 = 1.0;             // constant "Input2"
    double weight = 0.5;             // constant "Percent" / 100
};

int Logics_Average_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Average_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Average_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Average_Work(void* instance, int32_t tick, double now);
void Logics_Average_Dispose(void* instance);

// Span (type 703): two-point linear scaling of Input from X1..X2 onto
// Y1..Y2 while Input is connected. Below X1 the output is Y1 (Y1Clamp, the
// default) or the input itself; above X2 likewise with Y2 and Y2Clamp; an
// empty range (X1 equal to X2) gives Y1 (clamped) or the input. A connected
// X1 / X2 / Y1 / Y2 overwrites its value on every pass (the constants fill
// them at creation).
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Span {
    LogicBlock* block = nullptr;
    const double* input = nullptr;         // "Input" (DEC)
    const double* x1In = nullptr;          // "X1" (DEC)
    const double* x2In = nullptr;          // "X2" (DEC)
    const double* y1In = nullptr;          // "Y1" (DEC)
    const double* y2In = nullptr;          // "Y2" (DEC)
    double output = 0;                     // "Output" (DEC)
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0; // constants "X1", "X2", "Y1", "Y2"
    uint8_t y1Clamp = 1;                   // constant "Y1Clamp"
    uint8_t y2Clamp = 1;                   // constant "Y2Clamp"
};

int Logics_Span_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Span_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Span_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Span_Work(void* instance, int32_t tick, double now);
void Logics_Span_Dispose(void* instance);

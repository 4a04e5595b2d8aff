// PWM (type 606): a slow pulse-width modulator. Duty (percent) of Interval
// seconds is the on time, the rest the off time, each at least MinWidth; a
// Duty of 0 or less is off and of 100 or more is on, with no phases.
// With "StartMode" false the output switches on at the first pass; with
// "StartMode" true the first interval begins with its off phase. State lives
// in memory only.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_PWM {
    LogicBlock* block = nullptr;
    const double* duty = nullptr;     // "Duty" (DEC), percent; unconnected: nothing happens
    const double* interval = nullptr; // "Interval" (DEC), s; replaces the constant
    uint8_t output = 0;               // output "Output" (BOOL)
    double timeToNext = 0;            // output "TimeToNext" (DEC), s; never negative
    double intervalConstant = 240.0;  // constant "Interval", s
    double minWidth = 1.0;            // constant "MinWidth", s
    uint8_t startMode = 0;            // constant "StartMode"
    double phaseStart = -1.0;         // monotonic s at which the running phase began; < 0 no phase yet
};

int Logics_PWM_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_PWM_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_PWM_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_PWM_Work(void* instance, int32_t tick, double now);
void Logics_PWM_Dispose(void* instance);

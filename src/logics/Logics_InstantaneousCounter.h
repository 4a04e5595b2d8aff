// InstantaneousCounter (type 712): integrates a rate over time, Output +=
// Factor x Value x dt / Timeframe (a power in W with Timeframe 3600 gives
// Wh). The total is kept in the block storage under "output", stored on
// tick passes and written with the framework's interval flush, so a hard
// stop loses at most one interval. An increment that is not a finite number
// adds nothing, so the total is always a number.
#pragma once
#include "logics/LogicBlock.h"

constexpr double LOGICS_INSTANTANEOUSCOUNTER_TIMEFRAME = 3600.0; // s

struct Logics_InstantaneousCounter {
    LogicBlock* block = nullptr;
    const uint8_t* enable = nullptr;  // "Enable" (BOOL); unconnected counts as true
    const double* value = nullptr;    // "Value" (DEC): the rate; unconnected: nothing happens
    const double* factorIn = nullptr; // "Factor" (DEC): copied into factor while connected
    const uint8_t* reset = nullptr;   // "Reset" (BOOL): while 1 the total is 0
    double output = 0;                // output "Output" (DEC): the total, stored as "output"
    double timeframe = LOGICS_INSTANTANEOUSCOUNTER_TIMEFRAME; // constant "Timeframe", s (> 0)
    double factor = 1.0;              // constant or last input "Factor"
    double lastTime = 0;              // monotonic s of the previous pass; 0 not started
};

// 0, -1 no memory. A "Timeframe" of 0 or below or not a number is taken as
// 3600 s and logged at WRN.
int Logics_InstantaneousCounter_Initialize(LogicBlock* block, void** instance);
bool Logics_InstantaneousCounter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_InstantaneousCounter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_InstantaneousCounter_Work(void* instance, int32_t tick, double now);
void Logics_InstantaneousCounter_Dispose(void* instance);

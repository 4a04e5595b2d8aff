// AnalogFilter (type 714): adaptive first-order smoothing of a DEC signal,
// heavier for small changes than for large ones, with a start-up time during
// which the output holds the value stored under "output" by the last run.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_AnalogFilter {
    LogicBlock* block = nullptr;
    const double* input = nullptr;        // "Input" (DEC)
    const uint8_t* bypass = nullptr;      // "Bypass" (BOOL): 1 passes Input through
    const double* levelIn = nullptr;      // "Level" (DEC)
    const double* thresholdIn = nullptr;  // "Threshold" (DEC)
    const double* aggressionIn = nullptr; // "Aggression" (DEC)
    double output = 0;                    // "Output" (DEC), stored as "output"
    double strength = 0;                  // "Strength" (DEC): the smoothing of the last step
    double startupTime = 10;              // s the output holds after a start
    double level = 10;                    // base smoothing
    double threshold = 10;                // changes below it get Aggression on top
    double aggression = 10;
    double startDeadline = 0;             // monotonic s the start-up time ends; 0 not armed
    double lastTime = 0;                  // monotonic s of the previous step; 0 none
    double lastInput = 0;
};

int Logics_AnalogFilter_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_AnalogFilter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AnalogFilter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AnalogFilter_Work(void* instance, int32_t tick, double now);
void Logics_AnalogFilter_Dispose(void* instance);

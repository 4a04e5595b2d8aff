// Damper (type 709): a slew-rate limiter; Output follows Input by at most
// Span per Time seconds. "Set" jumps to Input, "Pause" freezes Output. No
// storage: after a start Output ramps from 0.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Damper {
    LogicBlock* block = nullptr;
    const double* input = nullptr;   // "Input" (DEC)
    const uint8_t* set = nullptr;    // "Set" (BOOL): 1 makes Output = Input
    const uint8_t* pause = nullptr;  // "Pause" (BOOL): 1 holds Output
    const double* spanIn = nullptr;  // "Span" (DEC)
    const double* timeIn = nullptr;  // "Time" (DEC)
    double output = 0;               // "Output" (DEC)
    double span = 1;                 // largest change per Time; 0 follows Input
    double time = 1;                 // s; 0 follows Input
    double acceleration = 0;         // constant "Acceleration" (kept; the ramp does not use it)
    double brake = 0;                // constant "Break" (kept; the ramp does not use it)
    double rate = 1;                 // |Span| / |Time| per s
    double lastTime = 0;             // monotonic s of the previous step; 0 not started
};

int Logics_Damper_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Damper_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Damper_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Damper_Work(void* instance, int32_t tick, double now);
void Logics_Damper_Dispose(void* instance);

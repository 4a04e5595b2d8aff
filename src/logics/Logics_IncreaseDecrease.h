// IncreaseDecrease (type 607): drives a three-point (floating) actuator
// without position feedback by relays "Increase" and "Decrease", modelling
// its travel from the full-stroke time. After load it first drives the
// actuator fully closed for one stroke time (Startup counts it down), then
// follows Input with a dead zone, and keeps the end-stop relay on while the
// target lies within Edges of Min or Max. State lives in memory only.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_IncreaseDecrease {
    LogicBlock* block = nullptr;
    const double* input = nullptr;    // "Input" (DEC): the position demand, Min..Max
    const uint8_t* disable = nullptr; // "Disable" (BOOL): both relays off, the model at rest
    double position = 0;              // output "Position" (DEC): modelled position
    uint8_t increase = 0;             // output "Increase" (BOOL)
    uint8_t decrease = 0;             // output "Decrease" (BOOL)
    double startup = 0;               // output "Startup" (DEC): seconds left of the closing run
    double time = 120.0;              // constant "Time": full-stroke s (0 or below: 120)
    double max = 100.0;               // constant "Max"
    double min = 0.0;                 // constant "Min"
    double edges = 0.2;               // constant "Edges": end-stop band
    double deadZone = 0.2;            // constant "DeadZone" (below 0: 0.2)
    double lastTime = 0;              // monotonic s of the previous modelling pass; 0 none
    uint8_t moving = 0;               // the model is travelling to its target
    double startupEnd = 0;            // 0 not begun, > 0 closing run until then, -1 done
};

int Logics_IncreaseDecrease_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_IncreaseDecrease_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_IncreaseDecrease_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_IncreaseDecrease_Work(void* instance, int32_t tick, double now);
void Logics_IncreaseDecrease_Dispose(void* instance);

// Pulser (type 602): a free-running on/off oscillator with its own on and
// off periods. Each phase is added to the previous switch time, so the
// switch instants stay on their grid whatever the pass rate; after a stall
// the block switches on every pass until it has caught up. State lives in
// memory only; the first pass (and a Reset edge) starts an on phase.
#pragma once
#include "logics/LogicBlock.h"

constexpr double LOGICS_PULSER_MIN_PERIOD = 0.001; // s

struct Logics_Pulser {
    LogicBlock* block = nullptr;
    const uint8_t* enabled = nullptr;  // "Enabled" (BOOL); unconnected counts as true
    const uint8_t* reset = nullptr;    // "Reset" (BOOL): a rising edge restarts with an on phase
    const double* onIn = nullptr;      // "OnPeriod" (DEC)
    const double* offIn = nullptr;     // "OffPeriod" (DEC)
    uint8_t state = 0;                 // output "State" (BOOL)
    double timeToOn = 0;               // output "TimeToOn" (DEC), s
    double timeToOff = 0;              // output "TimeToOff" (DEC), s
    double onPeriod = 1.0;             // constant or input "OnPeriod", s (at least the minimum)
    double offPeriod = 1.0;            // constant or input "OffPeriod", s (at least the minimum)
    uint8_t started = 0;               // the oscillation has begun
    double nextSwitch = 0;             // monotonic s of the next switch; 0 none
    uint8_t resetEdge = 0;             // Reset was true on the previous pass
};

int Logics_Pulser_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Pulser_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Pulser_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Pulser_Work(void* instance, int32_t tick, double now);
void Logics_Pulser_Dispose(void* instance);

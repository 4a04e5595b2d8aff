// Timer (type 601): one block that, by its constant "Type", is a
// retriggerable pulse (1), an on-delay (2), a stored on-delay (3), an
// off-delay (4), a minimum on-time (5), a minimum off-time (6) or a maximum
// on-time (7); any other type does nothing. Times are the monotonic seconds
// of the pass; state lives in memory only and starts idle at every load.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Timer {
    LogicBlock* block = nullptr;
    const uint8_t* enabled = nullptr; // "Enabled" (BOOL): the signal; unconnected counts as true
    const uint8_t* reset = nullptr;   // "Reset" (BOOL)
    const uint8_t* toggle = nullptr;  // "Toggle" (BOOL): a rising edge cancels or starts
    const double* timeIn = nullptr;   // "Time" (DEC): replaces the period on every pass
    uint8_t active = 0;               // output "Active" (BOOL)
    double remaining = 0;             // output "Time" (DEC): seconds left of the running period
    uint32_t type = 1;                // constant "Type"
    double period = 1.0;              // constant "Time", s
    uint8_t running = 0;              // a period is in progress (or expired, not yet released)
    uint8_t resetHold = 0;            // type 1: a Reset stopped the pulse; wait for the signal to drop
    uint8_t retriggerEdge = 0;        // type 1: the signal was true on the previous running pass
    uint8_t toggleEdge = 0;           // Toggle was true on the previous pass
    double start = 0;                 // monotonic s at which the current period began; 0 none
};

int Logics_Timer_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Timer_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Timer_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Timer_Work(void* instance, int32_t tick, double now);
void Logics_Timer_Dispose(void* instance);
// The routines of the types, with the pass's signal.
void Logics_Timer_Internal_Work_RetrigPulse(Logics_Timer* s, bool signal, double now);
void Logics_Timer_Internal_Work_OnDelay(Logics_Timer* s, bool signal, double now);
void Logics_Timer_Internal_Work_OffDelay(Logics_Timer* s, bool signal, double now);
void Logics_Timer_Internal_Work_MinOn(Logics_Timer* s, bool signal, double now);
void Logics_Timer_Internal_Work_MinOff(Logics_Timer* s, bool signal, double now);
void Logics_Timer_Internal_Work_MaxOn(Logics_Timer* s, bool signal, double now);

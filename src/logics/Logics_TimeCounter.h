// TimeCounter (type 611): an operating-hours counter. Output "Time" adds up
// the seconds during which "Active" reads 1, measured between consecutive
// passes with Active at 1 (the first such pass only starts the measurement);
// "Reset" at 1 holds the total at 0. The total is stored as "time" on tick
// passes (written by the periodic flush) and restored at creation, so a
// restart continues from it without counting the time the device was off.
// A step back of the clock adds nothing; a total that is not finite is not
// stored (the last finite one stays, logged once).
#pragma once
#include "logics/LogicBlock.h"

struct Logics_TimeCounter {
    LogicBlock* block = nullptr;
    const uint8_t* active = nullptr; // "Active" (BOOL)
    const uint8_t* reset = nullptr;  // "Reset" (BOOL)
    double total = 0;                // "Time" (DEC), seconds; stored as "time"
    uint8_t persistent = 0;          // constant "Persistent": read and kept; the total is stored either way
    double lastTime = 0;             // monotonic s of the previous counting pass; 0 = not counting
    uint8_t loggedNotFinite = 0;     // the refused store was logged
};

int Logics_TimeCounter_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_TimeCounter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_TimeCounter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_TimeCounter_Work(void* instance, int32_t tick, double now);
void Logics_TimeCounter_Dispose(void* instance);

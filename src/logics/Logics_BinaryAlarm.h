// BinaryAlarm (type 305): counts rising edges of Input within windows of
// LatchTime seconds (back to back; LatchTime 0 or below: no time limit) and
// latches once LatchCount edges fall into one window, until Reset. Status
// follows Input until latched, then stays on. State lives in memory only.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_BinaryAlarm {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr;      // "Input" (BOOL); unconnected: the outputs stand still
    const uint8_t* reset = nullptr;      // "Reset" (BOOL)
    const double* latchTimeIn = nullptr; // "LatchTime" (DEC), s; this pass only
    const double* latchCountIn = nullptr; // "LatchCount" (DEC); this pass only
    uint8_t status = 0;                  // output "Status" (BOOL)
    uint8_t latch = 0;                   // output "Latch" (BOOL)
    double latchTimer = 0;               // output "LatchTimer" (DEC): whole s left in the window
    double latchCounter = 0;             // output "LatchCounter" (DEC): edges in the window
    double latchTime = 0;                // constant "LatchTime", s
    double latchCount = 0;               // constant "LatchCount"
    uint8_t previousInput = 0;           // Input as last taken
    double windowStart = 0;              // monotonic s; 0 no window yet
};

int Logics_BinaryAlarm_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_BinaryAlarm_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_BinaryAlarm_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_BinaryAlarm_Work(void* instance, int32_t tick, double now);
void Logics_BinaryAlarm_Dispose(void* instance);

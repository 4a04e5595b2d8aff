// ToggleSwitch (type 301): toggles its output once per press of its input
// that is seen on two passes at least MinTime apart. The output is kept in
// the block storage under "output" and comes back after a restart.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_ToggleSwitch {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr; // "Input" (BOOL)
    uint8_t output = 0;             // "Output" (BOOL), stored as "output"
    double minTime = 0.1;           // constant "MinTime", s
    uint8_t invertInput = 0;        // constant "InvertInput" (kept; the toggle does not use it)
    uint8_t invertOutput = 0;       // constant "InvertOutput" (kept; the toggle does not use it)
    uint8_t latch = 0;              // this press has already toggled
    uint8_t armed = 0;              // a press is being timed
    double deadline = 0;            // monotonic s at which the timed press toggles
};

int Logics_ToggleSwitch_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_ToggleSwitch_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_ToggleSwitch_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_ToggleSwitch_Work(void* instance, int32_t tick, double now);
void Logics_ToggleSwitch_Dispose(void* instance);

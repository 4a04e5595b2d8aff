// OnOff (type 308): On sets the output, else Off clears it (both store it as
// "output"), else each rising Trigger inverts it (not stored: a restart
// brings back the value last set by On or Off).
#pragma once
#include "logics/LogicBlock.h"

struct Logics_OnOff {
    LogicBlock* block = nullptr;
    const uint8_t* on = nullptr;      // "On" (BOOL)
    const uint8_t* off = nullptr;     // "Off" (BOOL)
    const uint8_t* trigger = nullptr; // "Trigger" (BOOL)
    uint8_t output = 0;               // "Output" (BOOL), stored as "output"
    uint8_t latch = 0;                // Trigger has toggled and not yet been released
};

int Logics_OnOff_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_OnOff_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_OnOff_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_OnOff_Work(void* instance, int32_t tick, double now);
void Logics_OnOff_Dispose(void* instance);

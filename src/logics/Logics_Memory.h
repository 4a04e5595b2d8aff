// Memory (type 505): a sample-and-hold that survives restarts. While "Value"
// is connected, the output follows it unless "Store" is connected and not 1;
// each change is stored as "value" (written by the periodic flush) and the
// output is restored from it at creation (0 when nothing is stored). A value
// that is not finite is followed but not stored: the last finite one stays
// stored (logged once). Runs on every pass.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Memory {
    LogicBlock* block = nullptr;
    const double* value = nullptr;  // "Value" (DEC)
    const uint8_t* store = nullptr; // "Store" (BOOL)
    double output = 0;              // "Value" (DEC), stored as "value"
    uint8_t loggedNotFinite = 0;    // the refused store was logged
};

int Logics_Memory_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Memory_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Memory_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Memory_Work(void* instance, int32_t tick, double now);
void Logics_Memory_Dispose(void* instance);

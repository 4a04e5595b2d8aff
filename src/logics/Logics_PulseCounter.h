// PulseCounter (type 706): counts rising edges of Input, each worth Factor,
// with an optional automatic reset once the total reaches AutoResetAt. The
// total is kept in the block storage under "output" (written with the
// framework's interval flush, so a hard stop loses at most one interval).
// The first pass after a load (a start, a power cut, a rebuild of the logic)
// takes the Input byte as the previous one: an Input already high then is no
// edge; only a rising edge seen while running counts.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_PulseCounter {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr; // "Input" (BOOL)
    const uint8_t* reset = nullptr; // "Reset" (BOOL): while 1 the total is 0 and edges are ignored
    double output = 0;              // output "Output" (DEC): the total, stored as "output"
    double factor = 1.0;            // constant "Factor"
    double autoResetAt = 0;         // constant "AutoResetAt"; 0 or below never
    uint8_t lastInput = 0;          // the Input byte of the previous evaluation
    bool started = false;           // the first pass with Input connected took its byte as lastInput
};

int Logics_PulseCounter_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_PulseCounter_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_PulseCounter_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_PulseCounter_Work(void* instance, int32_t tick, double now);
void Logics_PulseCounter_Dispose(void* instance);

// Logics_ClockBlock: the record and shared code of the four clock blocks
// SystemTime (603), SystemMonotonic (604), TimeSinceBoot (612) and
// TimeSinceStart (613): no inputs, one DEC output in seconds, refreshed on
// every pass. Each type's own file names its output and computes it.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_ClockBlock {
    LogicBlock* block = nullptr;
    double value = 0; // the one output (seconds)
    double start = 0; // TimeSinceStart: monotonic s at creation
};

// The instance with the block's slots set (the type's GetOutputPtr and
// Work, no inputs): null when out of memory.
Logics_ClockBlock* Logics_ClockBlock_New(LogicBlock* block, LogicBlock_GetOutputPtr_t out,
                                         LogicBlock_Work_t work);
bool Logics_ClockBlock_GetInputPtr(void* instance, const char* kind, const char* name,
                                   void*** slot); // always false
void Logics_ClockBlock_Dispose(void* instance);

// Spotprice (type 1401): one price figure of the shared spot-price object
// with its quarter-hour. The type (constant and input "Type", 0..16) picks
// a figure of the object's windows (now, forward, today, month); with both
// "StartTime" and "EndTime" connected the block computes the figures of that
// span itself (types 0..4), each end truncated to its local hour, once per
// (start, end, type). A user of g_Spotprice from Initialize to Dispose; runs
// once per tick; keeps no storage.
#pragma once
#include "logics/LogicBlock.h"
#include "logics/Spotprice.h"

struct Logics_Spotprice {
    LogicBlock* block = nullptr;
    const double* typeIn = nullptr;  // "Type" (DEC): below 0, above 16 or NaN acts as 0
    const double* startIn = nullptr; // "StartTime" (DEC, epoch s)
    const double* endIn = nullptr;   // "EndTime" (DEC, epoch s)
    double price = 0;                // output "Price"
    double time = 0;                 // output "Time" (epoch s), 0 without one
    double timeToPrice = 0;          // output "TimeToPrice" (s; negative once passed)
    uint8_t error = 0;               // output "Error"
    uint32_t type = 0;               // statistic type (constant "Type")
    DateTimeMS start;                // span last computed (epoch 0: none)
    DateTimeMS end;
    SpotpriceSpanStats span;
    const float* value = nullptr;         // the figure behind Price, null until chosen
    const DateTimeMS* timeRef = nullptr;  // its quarter-hour, null when the figure has none
    const SpotpriceSpanStats* window = nullptr; // the window the figure belongs to
    const Spotprice* record = nullptr;    // the shared object the references point into
    bool spanMode = false;                // the references point into `span`
};

int Logics_Spotprice_Initialize(LogicBlock* block, void** instance); // 0; -1 no memory or no shared object
bool Logics_Spotprice_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Spotprice_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Spotprice_Work(void* instance, int32_t tick, double now);
void Logics_Spotprice_Dispose(void* instance);
// Price, Time and TimeToPrice 0, the references dropped (Error as it was).
void Logics_Spotprice_ClearOutputs(Logics_Spotprice* s);

// AnalogAlarm (type 1303): a high (Type 0) or low (Type 1) limit alarm on a
// decimal value, limit = Reference + ReferenceShift, cleared once the value
// is back past the limit by Differential, raised only when the condition has
// held on every pass for DelayTime seconds (at least two passes). Any other
// Type never raises. A value that is not a number keeps an active alarm and
// restarts a running delay. State lives in memory only.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_AnalogAlarm {
    LogicBlock* block = nullptr;
    const double* input = nullptr;          // "Input" (DEC); unconnected: the outputs stand still
    const double* referenceIn = nullptr;    // "Reference" (DEC)
    const double* shiftIn = nullptr;        // "ReferenceShift" (DEC)
    const double* differentialIn = nullptr; // "Differential" (DEC)
    const double* delayTimeIn = nullptr;    // "DelayTime" (DEC), s
    const uint8_t* disable = nullptr;       // "Disable" (BOOL)
    uint8_t status = 0;                     // output "Status" (BOOL)
    double timeToAlarm = 0;                 // output "TimeToAlarm" (DEC), s
    uint32_t type = 0;                      // constant "Type": 0 high, 1 low
    double reference = 0;                   // constant or last input "Reference"
    double referenceShift = 0;              // constant or last input "ReferenceShift"
    double differential = 0;                // constant or last input "Differential"
    double delayTime = 0;                   // constant or last input "DelayTime", s
    double delayStart = 0;                  // monotonic s; 0 not counting
};

int Logics_AnalogAlarm_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_AnalogAlarm_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AnalogAlarm_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AnalogAlarm_Work(void* instance, int32_t tick, double now);
void Logics_AnalogAlarm_Dispose(void* instance);

// InternalDigtalOutput (type 106): drives the I/O board's internal output
// that enables the analog-output supply, the peripheral named
// "INT/A5V_OUT_ENABLE" (channel 1, the only channel there is), like a
// DigitalOutput. Another owner holding it changes nothing.
#pragma once
#include "logics/Logics_DigitalOutput.h"

constexpr char LOGICS_INTERNAL_A5V_NAME[] = "INT/A5V_OUT_ENABLE";

// The DigitalOutput record, with "Channel" defaulting to 1.
typedef Logics_DigitalOutput Logics_InternalDigtalOutput;

int Logics_InternalDigtalOutput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_InternalDigtalOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_InternalDigtalOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_InternalDigtalOutput_Work(void* instance, int32_t tick, double now);
void Logics_InternalDigtalOutput_Dispose(void* instance);

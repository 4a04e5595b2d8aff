// MinOnMinOff (type 614): passes an on/off signal through but holds each new
// state for a minimum time (MinOn after switching on, MinOff after switching
// off). The hold is timed on the wall clock and kept in the block storage
// ("currentOutput", "nextTime"), so a hold that began before a restart holds
// until its deadline. The deadline never lies more than the larger minimum
// time ahead of the wall clock: one from a damaged file, or left far ahead
// when the clock was set back, is brought to now plus that time.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_MinOnMinOff {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr;   // "Input" (BOOL); unconnected forces the output off
    const double* minOnIn = nullptr;  // "MinOn" (DEC), s; replaces the constant
    const double* minOffIn = nullptr; // "MinOff" (DEC), s; replaces the constant
    uint8_t output = 0;               // output "Output" (BOOL), stored as "currentOutput"
    uint8_t blocked = 0;              // output "Blocked" (BOOL): a hold is running
    double time = 0;                  // output "Time" (DEC): seconds left of the hold
    double minOn = 60.0;              // constant "MinOn", s
    double minOff = 60.0;             // constant "MinOff", s
    uint8_t firstPass = 0;            // the first pass after creation has run
    double nextTime = 0;              // wall-clock s (epoch) of the release; 0 not held; stored as "nextTime"
};

int Logics_MinOnMinOff_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_MinOnMinOff_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_MinOnMinOff_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_MinOnMinOff_Work(void* instance, int32_t tick, double now);
void Logics_MinOnMinOff_Dispose(void* instance);

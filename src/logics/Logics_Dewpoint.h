// Dewpoint (type 707): the dew point (Magnus formula, b 17.625, c 243.04 as
// a single-precision number) of a Temperature (°C) and a relative Humidity
// (%), while both inputs are connected; 0 for a humidity of 0 or below.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Dewpoint {
    LogicBlock* block = nullptr;
    const double* temperature = nullptr; // "Temperature" (DEC)
    const double* humidity = nullptr;    // "Humidity" (DEC)
    double output = 0;                   // "Output" (DEC)
};

int Logics_Dewpoint_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Dewpoint_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Dewpoint_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Dewpoint_Work(void* instance, int32_t tick, double now);
void Logics_Dewpoint_Dispose(void* instance);

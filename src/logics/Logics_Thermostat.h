// Thermostat (type 1001): a two-point controller with hysteresis for heating
// or cooling; the band is SetPoint plus and minus the full Hysteresis.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Thermostat {
    LogicBlock* block = nullptr;
    const double* temperatureIn = nullptr; // "Temperature" (DEC)
    const double* setPointIn = nullptr;    // "SetPoint" (DEC)
    const double* hysteresisIn = nullptr;  // "Hysteresis" (DEC)
    uint8_t active = 0;                    // "Active" (BOOL): heat (or cool) now
    uint8_t error = 0;                     // "Error" (BOOL): a value was not a number
    double setPoint = 20;
    double hysteresis = 2;
    uint8_t cooling = 0;                   // constant "Cooling": on above the band, not below it
};

int Logics_Thermostat_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Thermostat_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Thermostat_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Thermostat_Work(void* instance, int32_t tick, double now);
void Logics_Thermostat_Dispose(void* instance);

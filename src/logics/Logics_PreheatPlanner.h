// PreheatPlanner (type 615): the interface of a heating-start planner
// (indoor and outdoor temperature, set point and lead time in; a start
// signal and the time until it out) with its own data file, a file-backed
// EEPROM "PH/<block uuid>.ph" that is created empty and kept open while the
// block lives. It plans nothing: Active stays false and TimeToOn 0.
#pragma once
#include "logics/LogicBlock.h"

#include "Libs/FileEEPROM.h"
#include "Libs/wString.h"

constexpr char LOGICS_PREHEATPLANNER_FOLDER[] = "PH";

struct Logics_PreheatPlanner {
    LogicBlock* block = nullptr;
    const double* indoorTemp = nullptr;  // "IndoorTemp"
    const double* setpoint = nullptr;    // "Setpoint"
    const double* outdoorTemp = nullptr; // "OutdoorTemp"
    const double* leadTimeIn = nullptr;  // "LeadTime" (s)
    uint8_t active = 0;                  // output "Active"
    double timeToOn = 0;                 // output "TimeToOn"
    double leadTime = 3600.0;            // constant "LeadTime" (s)
    bool useWeatherForecast = false;     // constant "UseWeatherForecast"
    FileEEPROM eeprom;
    wString path;                        // "PH/<uuid>.ph"
};

// 0 the file is open (new or existing); -1 no memory; -2 it cannot be opened
// (logged "FileEEPROM_Initialize: %i" at DBG).
int Logics_PreheatPlanner_Initialize(LogicBlock* block, void** instance);
bool Logics_PreheatPlanner_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_PreheatPlanner_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_PreheatPlanner_Work(void* instance, int32_t tick, double now); // nothing
void Logics_PreheatPlanner_Dispose(void* instance);                        // closes the file

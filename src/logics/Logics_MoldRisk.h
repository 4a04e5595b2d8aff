// MoldRisk (type 1304): accumulates a risk rate over time into a total and
// switches an alarm when the total passes TrigThreshold, with TrigHysteresis
// below it to clear. The risk rate of this version is 0 in every state, so
// the total stays 0 and the alarm is on only for a TrigThreshold below 0.
// The alarm is offered under every BOOL output name. State lives in memory
// only.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_MoldRisk {
    LogicBlock* block = nullptr;
    const double* temperature = nullptr;     // "Temperature" (DEC)
    const double* humidity = nullptr;        // "Humidity" (DEC)
    const double* speedIn = nullptr;         // "Speed" (DEC)
    const double* trigThresholdIn = nullptr; // "TrigThreshold" (DEC)
    const double* trigHysteresisIn = nullptr; // "TrigHysteresis" (DEC)
    const double* tempThresholdIn = nullptr; // "TempThreshold" (DEC)
    const double* humidThresholdIn = nullptr; // "HumidThreshold" (DEC)
    const uint8_t* reset = nullptr;          // "Reset" (BOOL)
    uint8_t alarm = 0;                       // output: any BOOL name
    double risk = 0;                         // output "Risk" (DEC): the rate of this pass
    double cumulative = 0;                   // output "Cumulative" (DEC): the total
    double speed = 1.0;                      // constant or last input "Speed"
    double trigThreshold = 0;                // constant or last input "TrigThreshold"
    double trigHysteresis = 0;               // constant or last input "TrigHysteresis"
    double tempThreshold = 20.0;             // constant or last input "TempThreshold", °C
    double humidThreshold = 60.0;            // constant or last input "HumidThreshold", %
    double total = 0;                        // accumulated risk
    double previousTime = 0;                 // monotonic s of the previous pass; 0 none
};

int Logics_MoldRisk_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_MoldRisk_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_MoldRisk_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_MoldRisk_Work(void* instance, int32_t tick, double now);
void Logics_MoldRisk_Dispose(void* instance);
// The risk rate of the block's present state: 0 in every state.
double Logics_MoldRisk_CalculateRisk(const Logics_MoldRisk* s);

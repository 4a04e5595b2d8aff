// PIDRegulator (type 1003): the PID core (PID2) as a block, retuned live
// from its inputs, with a manual pilot mode that hands back bumplessly, a
// dead zone, its own sample time and a rate-limited (damped) output shown
// with two decimals. All state is in memory; the integral starts afresh at
// every load.
#pragma once
#include "logics/LogicBlock.h"
#include "logics/PID2.h"

struct Logics_PIDRegulator {
    LogicBlock* block = nullptr;
    const double* temperatureIn = nullptr;  // "Temperature" (DEC): the measurement
    const double* setPointIn = nullptr;     // "SetPoint" (DEC)
    const double* proportionalIn = nullptr; // "Proportional" (DEC)
    const double* integralIn = nullptr;     // "Integral" (DEC)
    const double* derivativeIn = nullptr;   // "Derivative" (DEC): values <= 0 ignored
    const double* lowLimitIn = nullptr;     // "LowLimit" (DEC)
    const double* highLimitIn = nullptr;    // "HighLimit" (DEC)
    const uint8_t* pilotIn = nullptr;       // "Pilot" (BOOL): 1 with Position connected drives by hand
    const double* positionIn = nullptr;     // "Position" (DEC): the output in pilot mode
    double output = 0;          // "Output" (DEC): damped, truncated to two decimals
    double undamped = 0;        // "Undamped" (DEC): the controller output
    double raw = 0;             // "Raw" (DEC): the core's raw output
    double error = 0;           // "Error" (DEC): measurement - set point
    uint8_t integralActive = 0; // "IntegralActive" (BOOL)
    double setPoint = 20;
    double proportional = 1;    // proportional band
    double integral = 1200;     // integral time, s
    double derivative = 1;      // derivative factor, > 0
    double lowLimit = 0;
    double highLimit = 100;
    double integrErrLimit = 0;  // smallest error the integral follows
    double offset = 0;          // added to the controller output
    double sampleTime = 1;      // s between computations
    double deadZone = 0;        // no computation while |error| is within it
    double damping = 100;       // s for a full-span change of Output; <= 0 off
    uint32_t direction = 0;     // constant "Direction": 1 reverse-acting, else direct
    double measurement = 0;     // what the core reads
    double controllerOutput = 0; // what the core writes
    uint8_t computedOnce = 0;
    PID2 core;
    double damped = 0;
    double lastDampingTime = 0; // monotonic s; 0 before the first damping step
    double dampingRate = 1;     // output units per s
};

int Logics_PIDRegulator_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_PIDRegulator_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_PIDRegulator_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_PIDRegulator_Work(void* instance, int32_t tick, double now);
void Logics_PIDRegulator_Dispose(void* instance);

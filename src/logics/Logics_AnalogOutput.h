// AnalogOutput (type 104): drives one of the I/O board's analog outputs
// (peripheral type AnalogOutput, id "Channel", written by the controller)
// with "Input" in single precision (0 while unconnected); "Feedback" is the
// FLOAT the board reports back.
#pragma once
#include "Libs/wString.h"
#include "core/ComValue.h"
#include "logics/LogicBlock.h"

struct Peripheral;

struct Logics_AnalogOutput {
    LogicBlock* block = nullptr;
    const double* input = nullptr; // "Input" (DEC)
    double feedback = 0;           // output "Feedback" (DEC)
    uint8_t overriden = 0;         // output "Overriden" (BOOL), never set
    uint8_t error = 0;             // output "Error" (BOOL)
    wString description{};         // constant "Description"
    uint32_t channel = 0;          // constant "Channel": the peripheral id (low 8 bits)
    Peripheral* peripheral = nullptr; // owned record, null until bound
    void* kindState = nullptr;     // its kind record
    ComValue written;              // scratch of the value handed to the record
};

int Logics_AnalogOutput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_AnalogOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_AnalogOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_AnalogOutput_Work(void* instance, int32_t tick, double now);
void Logics_AnalogOutput_Dispose(void* instance);

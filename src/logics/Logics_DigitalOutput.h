// DigitalOutput (type 103): drives one of the I/O board's digital outputs
// (peripheral type DigitalOutput, id "Channel", written by the controller)
// from "Input" (false while unconnected); "Feedback" is what the board
// reports back. While the block owns the channel nothing else writes it.
#pragma once
#include "Libs/wString.h"
#include "core/ComValue.h"
#include "logics/LogicBlock.h"

struct Peripheral;

struct Logics_DigitalOutput {
    LogicBlock* block = nullptr;
    const uint8_t* input = nullptr; // "Input" (BOOL)
    uint8_t feedback = 0;          // output "Feedback" (BOOL)
    uint8_t overriden = 0;         // output "Overriden" (BOOL), never set
    uint8_t error = 0;             // output "Error" (BOOL)
    wString description{};         // constant "Description"
    uint32_t channel = 0;          // constant "Channel": the peripheral id (low 8 bits)
    Peripheral* peripheral = nullptr; // owned record, null until bound
    void* kindState = nullptr;     // its kind record
    ComValue written;              // scratch of the value handed to the record
};

int Logics_DigitalOutput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_DigitalOutput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_DigitalOutput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_DigitalOutput_Work(void* instance, int32_t tick, double now);
void Logics_DigitalOutput_Dispose(void* instance);
// The pass once bound (shared with InternalDigtalOutput): the input goes to
// the record, the board's BOOL comes back as Feedback.
void Logics_DigitalOutput_Drive(Logics_DigitalOutput* s);

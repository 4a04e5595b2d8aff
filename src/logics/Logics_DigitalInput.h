// DigitalInput (type 101): the value the I/O board reports for one of its
// digital inputs (peripheral type DigitalInput, id "Channel", read by the
// controller). Error while there is no controller, no such channel, another
// owner holds it, or the board has reported no BOOL yet.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct Peripheral;

struct Logics_DigitalInput {
    LogicBlock* block = nullptr;
    uint8_t output = 0;            // output "Output" (BOOL)
    uint8_t overriden = 0;         // output "Overriden" (BOOL), never set
    uint8_t error = 0;             // output "Error" (BOOL)
    wString description{};         // constant "Description"
    uint32_t channel = 0;          // constant "Channel": the peripheral id (low 8 bits)
    Peripheral* peripheral = nullptr; // owned record, null until bound
    void* kindState = nullptr;     // its kind record
};

int Logics_DigitalInput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_DigitalInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_DigitalInput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_DigitalInput_Work(void* instance, int32_t tick, double now);
void Logics_DigitalInput_Dispose(void* instance);

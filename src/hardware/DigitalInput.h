// DigitalInput: the kind state of digital channels (inputs and outputs share
// the record): an inversion flag and the timing filter that holds a state for
// a minimum time and ends it after a maximum time. Binary form (34 bytes): u8
// version 1, u8 flags, u64 minOnTime, maxOnTime, minOffTime, maxOffTime.
#pragma once
#include "hardware/PeripheralKinds.h"

#include <cstdint>

constexpr uint8_t PERIPHERAL_DIGITAL_VERSION = 1;
constexpr uint32_t PERIPHERAL_DIGITAL_SIZE = 34;
constexpr uint8_t PERIPHERAL_DIGITAL_INVERTED = 0x01;

struct Peripheral_DigitalFilter {
    uint8_t started = 0;     // 1 after the first call
    uint8_t output = 0;      // the filtered state
    uint64_t lastChange = 0; // ms of the last change of the output
};

struct Peripheral_Digital {
    Peripheral* peripheral = nullptr;
    uint8_t flags = 0;        // bit 0 inverted
    uint64_t minOnTime = 0;   // ms; an on state lasts at least this long
    uint64_t maxOnTime = 0;   // ms; 0 no limit
    uint64_t minOffTime = 0;
    uint64_t maxOffTime = 0;
    Peripheral_DigitalFilter filter; // run-time state, not stored
};

// The timing filter: the first call passes the input; afterwards the output
// changes only when its minimum time has passed (or its maximum time ended it).
bool Peripheral_DigitalTiming(bool input, uint64_t now, uint64_t minOn, uint64_t maxOn, uint64_t minOff,
                              uint64_t maxOff, Peripheral_DigitalFilter* filter);
// The input unchanged without a state; else inverted (when set), then filtered.
bool Peripheral_DigitalInput_Apply(Peripheral_Digital* state, bool input, uint64_t now);

int Peripheral_Digital_Initialize(Peripheral_Digital* state, Peripheral* peripheral); // 0
int Peripheral_Digital_Read(Peripheral_Digital* state, Buffer* buffer);   // 0; -1 no version; -2 not version 1
int Peripheral_Digital_Write(Peripheral_Digital* state, Buffer* buffer);  // 0; -1 did not fit
json_t* Peripheral_Digital_ToJSON(const Peripheral_Digital* state);
int Peripheral_Digital_FromJSON(json_t* settings, Buffer* buffer);       // 0; -1 did not fit

int Peripheral_DigitalInput_InitializePtr(Peripheral* peripheral, Peripheral_Digital** out); // 0; -1; -2
void Peripheral_DigitalInput_DisposePtr(Peripheral_Digital** state);

int Peripheral_DigitalInput_Function_Init(Peripheral* peripheral, void** state);
int Peripheral_DigitalInput_Function_Read(void* state, Buffer* buffer);
int Peripheral_DigitalInput_Function_Write(void* state, Buffer* buffer);
int Peripheral_DigitalInput_Function_Work(void* state, uint64_t now);
void Peripheral_DigitalInput_Function_Dispose(void** state);
json_t* Peripheral_DigitalInput_Function_ToJSON(void* state);
int Peripheral_DigitalInput_Function_FromJSON(json_t* settings, Buffer* buffer);

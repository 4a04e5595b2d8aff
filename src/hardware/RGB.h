// RGB: the kind of the front panel's colour LEDs: no settings, a one-byte
// binary form (version 1).
#pragma once
#include "hardware/PeripheralKinds.h"

constexpr uint8_t PERIPHERAL_RGB_VERSION = 1;

struct Peripheral_RGB {
    Peripheral* peripheral = nullptr;
};

int Peripheral_RGB_Initialize(Peripheral_RGB* state, Peripheral* peripheral); // 0
int Peripheral_RGB_InitializePtr(Peripheral* peripheral, Peripheral_RGB** out); // 0; -1; -2
void Peripheral_RGB_DisposePtr(Peripheral_RGB** state);

int Peripheral_RGB_Function_Init(Peripheral* peripheral, void** state);
int Peripheral_RGB_Function_Read(void* state, Buffer* buffer); // 0 version 1; -1 otherwise
int Peripheral_RGB_Function_Write(void* state, Buffer* buffer);
int Peripheral_RGB_Function_Work(void* state, uint64_t now);
void Peripheral_RGB_Function_Dispose(void** state);
json_t* Peripheral_RGB_Function_ToJSON(void* state); // {}
int Peripheral_RGB_Function_FromJSON(json_t* settings, Buffer* buffer);

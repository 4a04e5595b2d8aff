// DigitalOutput: the kind of digital output channels; its state is the
// digital record of DigitalInput, applied to the value before it goes out.
#pragma once
#include "hardware/DigitalInput.h"

// The timing filter applied to the input, then inverted when the flag says so;
// the input unchanged without a state.
bool Peripheral_DigitalOutput_Apply(Peripheral_Digital* state, bool input, uint64_t now);

int Peripheral_DigitalOutput_InitializePtr(Peripheral* peripheral, Peripheral_Digital** out); // 0; -1; -2
void Peripheral_DigitalOutput_DisposePtr(Peripheral_Digital** state);

int Peripheral_DigitalOutput_Function_Init(Peripheral* peripheral, void** state);
int Peripheral_DigitalOutput_Function_Read(void* state, Buffer* buffer);
int Peripheral_DigitalOutput_Function_Write(void* state, Buffer* buffer);
int Peripheral_DigitalOutput_Function_Work(void* state, uint64_t now);
void Peripheral_DigitalOutput_Function_Dispose(void** state);
json_t* Peripheral_DigitalOutput_Function_ToJSON(void* state);
int Peripheral_DigitalOutput_Function_FromJSON(json_t* settings, Buffer* buffer);

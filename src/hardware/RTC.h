// RTC: the kind of the board's real-time clock: an interval handed to the
// board. Binary form (3 bytes): u8 version 1, u16 interval.
#pragma once
#include "hardware/PeripheralKinds.h"

#include <cstdint>

constexpr uint8_t PERIPHERAL_RTC_VERSION = 1;

struct Peripheral_RTC {
    Peripheral* peripheral = nullptr;
    uint16_t interval = 0; // the board's
};

int Peripheral_RTC_Initialize(Peripheral_RTC* state, Peripheral* peripheral); // 0
int Peripheral_RTC_InitializePtr(Peripheral* peripheral, Peripheral_RTC** out); // 0; -1; -2
void Peripheral_RTC_DisposePtr(Peripheral_RTC** state);

int Peripheral_RTC_Function_Init(Peripheral* peripheral, void** state);
int Peripheral_RTC_Function_Read(void* state, Buffer* buffer); // 0; -1 not version 1
int Peripheral_RTC_Function_Write(void* state, Buffer* buffer);
int Peripheral_RTC_Function_Work(void* state, uint64_t now);
void Peripheral_RTC_Function_Dispose(void** state);
json_t* Peripheral_RTC_Function_ToJSON(void* state); // {"interval"}
int Peripheral_RTC_Function_FromJSON(json_t* settings, Buffer* buffer);

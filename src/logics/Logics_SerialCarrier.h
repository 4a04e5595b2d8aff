// SerialCarrier (type 1101): a serial port offered as a CARRIER_LINE for a
// wComDataLink. The block only sets the port up and hands out its functions;
// the consumer opens, reads, writes and closes it. Nothing happens on its
// passes.
#pragma once
#include "hardware/Serial.h"
#include "logics/LogicBlock.h"

struct Logics_SerialCarrier {
    LogicBlock* block = nullptr;
    CARRIER_LINE line;     // "Carrier"
    wString portPath{};    // constant "Port" (default empty)
    double baud = 115200;  // constant "Baud"
    uint8_t parity = 0;    // constant "Parity": 'y' when true, else 'n'
    double stopBits = 1;   // constant "StopBits"
    double dataBits = 8;   // constant "DataBits"
    Serial port{};         // the transport, opened by the consumer
};

int Logics_SerialCarrier_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_SerialCarrier_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SerialCarrier_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_SerialCarrier_Work(void* instance, int32_t tick, double now);
void Logics_SerialCarrier_Dispose(void* instance);

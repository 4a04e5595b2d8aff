// TCPCarrier (type 1102): an outgoing TCP connection offered as a
// CARRIER_LINE for a wComDataLink. The block only sets the client up and
// hands out its functions (no flush, no baud rate); the consumer connects.
// Error is set once, at creation, when the client cannot be made, and the
// line then stays empty.
#pragma once
#include "logics/LogicBlock.h"
#include "net/TCPClient.h"

struct Logics_TCPCarrier {
    LogicBlock* block = nullptr;
    CARRIER_LINE line;           // "Carrier"
    uint8_t error = 0;           // "Error"
    wString host{};              // constant "Address" (default empty)
    double port = 80;            // constant "Port"
    TCPClient* client = nullptr; // the transport, or null
};

int Logics_TCPCarrier_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_TCPCarrier_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_TCPCarrier_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_TCPCarrier_Work(void* instance, int32_t tick, double now);
void Logics_TCPCarrier_Dispose(void* instance);

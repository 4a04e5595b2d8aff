// wComDataLink (type 1112): the wCom link protocol over a CARRIER_LINE from a
// carrier block, offered as a NETWORK_LINE. It starts once, on the first pass
// with a usable carrier, and then runs in a priority task of its own, so link
// traffic does not wait for the application's pass; the link opens and
// reopens the carrier itself. DisableRX / DisableTX, when connected, switch
// the two directions off.
#pragma once
#include "logics/LogicBlock.h"
#include "wcom/wComLink.h"

struct StateMachineTask;

struct Logics_wComDataLink {
    LogicBlock* block = nullptr;
    const CARRIER_LINE* carrier = nullptr; // "Carrier"
    const uint8_t* disableRX = nullptr;    // "DisableRX"
    const uint8_t* disableTX = nullptr;    // "DisableTX"
    NETWORK_LINE line;                     // "Network"
    uint8_t error = 0;                     // "Error": the carrier has no read or write, or no task
    StateMachineTask* task = nullptr;      // priority task running the link, or null
    wComLink link;
    uint8_t started = 0;
};

int Logics_wComDataLink_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_wComDataLink_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_wComDataLink_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_wComDataLink_Work(void* instance, int32_t tick, double now);
// The priority task's step: one link step while started (now in monotonic ms).
void Logics_wComDataLink_TaskWork(StateMachineTask* task, uint64_t now);
void Logics_wComDataLink_Dispose(void* instance);

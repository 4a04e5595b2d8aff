// wComNetwork (type 1121): a wCom network layer on top of a NETWORK_LINE
// (from a wComDataLink, a UDPDataLink or another wComNetwork), offered as a
// line of its own. A network that cannot be made sets Error.
#pragma once
#include "logics/LogicBlock.h"
#include "wcom/wComNetwork.h"

struct Logics_wComNetwork {
    LogicBlock* block = nullptr;
    NETWORK_LINE* input = nullptr;  // "Network" (input)
    NETWORK_LINE line;              // "Network" (output)
    uint8_t error = 0;              // "Error"
    wComNetwork* network = nullptr; // the layer, or null
};

int Logics_wComNetwork_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_wComNetwork_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_wComNetwork_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_wComNetwork_Work(void* instance, int32_t tick, double now);
void Logics_wComNetwork_Dispose(void* instance);

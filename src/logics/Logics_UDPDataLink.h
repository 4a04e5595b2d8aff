// UDPDataLink (type 1114): a wCom link over UDP datagrams offered as a
// NETWORK_LINE: broadcast on "Port" (default 47241) when "GroupIP" is empty,
// else multicast on that group. A link that cannot be set up is logged and
// sets Error; the block then does nothing.
#pragma once
#include "logics/LogicBlock.h"
#include "wcom/UDPBroadcast.h"
#include "wcom/UDPMulticast.h"

struct Logics_UDPDataLink {
    LogicBlock* block = nullptr;
    NETWORK_LINE line;                 // "Network"
    uint8_t error = 0;                 // "Error"
    wString group{};                   // constant "GroupIP" (default empty)
    double port = 47241;               // constant "Port"
    UDPBroadcast* broadcast = nullptr; // the link when the group is empty
    UDPMulticast* multicast = nullptr; // the link on the group
};

int Logics_UDPDataLink_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_UDPDataLink_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_UDPDataLink_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_UDPDataLink_Work(void* instance, int32_t tick, double now);
void Logics_UDPDataLink_Dispose(void* instance);

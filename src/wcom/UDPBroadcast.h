// UDPBroadcast: a wCom link over the IPv4 broadcast address 255.255.255.255 on one port; one
// datagram is one wCom data frame. The lowest layer of a wCom stack: the
// layer above is joined through funcOut (next / received) and may cap the
// size through funcIn. The state machine is shared with the other UDP link
// family (wcom/UDPLink.h); this is its broadcast face.
#pragma once
#include "wcom/UDPLink.h"

using UDPBroadcast = UDPLink;

// host text (kept for the log only), port: debug log "UDPBroadcast_Initialize(%s:%u);", task "UDPBroadcast",
// state Idle. 0 (-2 / -3 when the text or the task cannot be made).
int UDPBroadcast_Initialize(UDPBroadcast* link, const char* host, uint16_t port);
// 0 and *out; -1 out of memory; -2 set-up failed (logged, record released).
int UDPBroadcast_InitializePtr(const char* host, uint16_t port, UDPBroadcast** out);
// Maximum-size hook for the layer above (context: the link): the lower
// hook's answer when set, else 200.
int UDPBroadcast_GetMaxSize(void* link, ComMessage* message);
void UDPBroadcast_WorkTask(StateMachineTask* task, uint64_t now); // the link's task step
void UDPBroadcast_Work(UDPBroadcast* link, uint64_t now);         // one step of the state machine
// Hands one checked frame body up to funcOut.received (negative results logged at INF).
void UDPBroadcast_HandlePacket(UDPBroadcast* link, const uint8_t* body, uint32_t length, uint64_t now);
void UDPBroadcast_Dispose(UDPBroadcast* link);     // closes both sockets, deletes the task, releases the text
void UDPBroadcast_DisposePtr(UDPBroadcast** link); // dispose, free, clear; null ignored

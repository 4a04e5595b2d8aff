// UDPMulticast: a wCom link over an IPv4 multicast group given as a dotted address on one port; one
// datagram is one wCom data frame. The lowest layer of a wCom stack: the
// layer above is joined through funcOut (next / received) and may cap the
// size through funcIn. The state machine is shared with the other UDP link
// family (wcom/UDPLink.h); this is its multicast face.
#pragma once
#include "wcom/UDPLink.h"

using UDPMulticast = UDPLink;

// group text, port: debug log "UDPMulticast_Initialize(%s:%u);", task "UDPMulticast",
// state Idle. 0; -1 the text is no dotted IPv4 address (-2 / -3 when the text or the task cannot be made).
int UDPMulticast_Initialize(UDPMulticast* link, const char* host, uint16_t port);
// 0 and *out; -1 out of memory; -2 set-up failed (logged, record released).
int UDPMulticast_InitializePtr(const char* host, uint16_t port, UDPMulticast** out);
// Maximum-size hook for the layer above (context: the link): the lower
// hook's answer when set, else 200.
int UDPMulticast_GetMaxSize(void* link, ComMessage* message);
void UDPMulticast_WorkTask(StateMachineTask* task, uint64_t now); // the link's task step
void UDPMulticast_Work(UDPMulticast* link, uint64_t now);         // one step of the state machine
// Hands one checked frame body up to funcOut.received (negative results logged at INF).
void UDPMulticast_HandlePacket(UDPMulticast* link, const uint8_t* body, uint32_t length, uint64_t now);
void UDPMulticast_Dispose(UDPMulticast* link);     // closes both sockets, deletes the task, releases the text
void UDPMulticast_DisposePtr(UDPMulticast** link); // dispose, free, clear; null ignored

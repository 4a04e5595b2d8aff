// UDPClient: a connected UDP socket to a host and port (one datagram per
// Write, one per Read), the name looked up through the system's DNS client.
#pragma once
#include <cstdint>

#include "net/Socket.h"

// host, port, state (0 created, 2 connected, 3 disconnected) and socket.
struct UDPClient : SocketClient {};

// 0; -1 no memory; -2 set-up failed.
int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out);
int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port); // 0; -1 no host string
int UDPClient_Connect(UDPClient* client); // 0 connected, 2 name pending, 3 failed
// One datagram, cut to `size`: its length (> 0); 0 nothing waiting (or an
// empty datagram); -1 failed (an ICMP refusal), or no socket.
int UDPClient_Read(UDPClient* client, void* buffer, uint32_t size);
int UDPClient_Write(UDPClient* client, const void* data, uint32_t length); // one datagram: bytes; 0; -1
int UDPClient_Disconnect(UDPClient* client); // 1; keeps the record for another Connect
void UDPClient_Dispose(UDPClient* client);
void UDPClient_DisposePtr(UDPClient** client); // nothing when the record is absent

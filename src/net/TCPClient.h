// TCPClient: a non-blocking TCP stream to a host and port, the name looked up
// through the system's DNS client. Callers hold it through the transport
// operation set (create, Connect, Read, Write, Disconnect, dispose).
#pragma once
#include <cstdint>

#include "net/Socket.h"

// host, port, state (0 created, 2 connected, 3 disconnected) and socket.
struct TCPClient : SocketClient {};

// 0; -1 no memory; -2 set-up failed.
int TCPClient_InitializePtr(const char* host, uint16_t port, TCPClient** out);
int TCPClient_Initialize(TCPClient* client, const char* host, uint16_t port); // 0; -1 no host string
// 0 connected (connect issued; a connected client keeps its socket), 2 name
// pending (call again), 3 failed (the record stays usable).
int TCPClient_Connect(TCPClient* client);
// Bytes (> 0); 0 nothing now or the peer has closed (TCPClient_PeerClosed
// tells them apart); -1 failed, or no socket.
int TCPClient_Read(TCPClient* client, void* buffer, uint32_t size);
int TCPClient_Write(TCPClient* client, const void* data, uint32_t length); // bytes; 0 would block; -1
// 1 when the peer has ended the stream (a Read returned 0 for it), else 0.
int TCPClient_PeerClosed(const TCPClient* client);
int TCPClient_Disconnect(TCPClient* client); // 1; keeps the record for another Connect
void TCPClient_Dispose(TCPClient* client);
void TCPClient_DisposePtr(TCPClient** client); // nothing when the holder or the record is absent

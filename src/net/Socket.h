// Socket: the IPv4 socket record under every client transport, and the body
// the TCP and UDP clients share. Descriptors are non-blocking: a connect is
// only issued, and an operation that would block reports 0.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "Libs/wString.h"

// Socket states.
constexpr int SOCKET_STATE_ERROR = -1;     // a receive or send failed (not would-block)
constexpr int SOCKET_STATE_IDLE = 0;       // created or disconnected
constexpr int SOCKET_STATE_CONNECTING = 1; // a non-blocking connect has been issued
constexpr int SOCKET_STATE_CONNECTED = 2;  // a receive was answered, or an adopted descriptor

struct Socket {
    int descriptor = -1; // -1 when closed
    int state = SOCKET_STATE_IDLE;
    int type = 0;            // SOCK_STREAM or SOCK_DGRAM (asked of an adopted descriptor)
    uint8_t endOfStream = 0; // a stream receive returned 0: the peer has closed its side
    sockaddr_in address{};   // the peer (network byte order); untouched for an adopted descriptor
};

const char* Socket_StateName(int state); // "ERROR", "IDLE", "CONNECTING", "CONNECTED", "?"

// ipv4 in host byte order (127.0.0.1 is 0x7F000001), port in host byte order.
// adopt: a pointer to an existing descriptor to take over (state 2), or null
// to create and connect a new one (state 1). 0 ok; -1 no socket.
int Socket_Initialize(Socket* socket, int type, int protocol, uint32_t ipv4, uint16_t port, const int* adopt);
// 0 ok (*out set); -1 no memory; -2 Socket_Initialize failed.
int Socket_InitializePtr(int type, int protocol, uint32_t ipv4, uint16_t port, const int* adopt,
                         Socket** out);
// One recv: bytes (> 0); 0 nothing waiting or (stream) the peer has closed,
// which sets endOfStream; -1 no socket, no descriptor, or the socket failed
// (now or before: a failure stays reported).
int Socket_Read(Socket* socket, void* buffer, uint32_t size);
// One send (never raises SIGPIPE): bytes sent; 0 would block; -1 as for Read.
int Socket_Write(Socket* socket, const void* data, uint32_t length);
int Socket_Disconnect(Socket* socket); // 1; closes the descriptor, state 0
void Socket_Dispose(Socket* socket);
void Socket_DisposePtr(Socket** socket); // nothing for a clear holder
void Socket_SetNonBlocking(int descriptor);
// The pending error of the descriptor (SO_ERROR, which reading clears); -1
// when it cannot be asked.
int Socket_PendingError(const Socket* socket);

// The record and body shared by the TCP and UDP clients (same shape).
constexpr int SOCKETCLIENT_STATE_CREATED = 0;
constexpr int SOCKETCLIENT_STATE_CONNECTED = 2; // socket created and connect issued
constexpr int SOCKETCLIENT_STATE_DISCONNECTED = 3;

struct SocketClient {
    wString host;      // host name or dotted address, capacity 8
    uint16_t port = 0; // host byte order
    int state = SOCKETCLIENT_STATE_CREATED;
    Socket* socket = nullptr; // absent until the first successful Connect
};

const char* SocketClient_StateName(int state); // "CREATED", "CONNECTED", "DISCONNECTED", "?"
// Sets up a transport's host string (capacity 8) holding `text` (null: ""):
// 0; -1 no memory (nothing left allocated).
int SocketClient_MakeHost(wString* host, const char* text);
int SocketClient_Initialize(SocketClient* client, const char* host, uint16_t port); // 0; -1 no host string
// Connect of the TCP (SOCK_STREAM) and UDP (SOCK_DGRAM) clients, logging under
// `tag`: 0 connected (connect issued), 2 name pending, 3 failed.
int SocketClient_Connect(SocketClient* client, int type, const char* tag);
int SocketClient_Disconnect(SocketClient* client); // 1; the socket closed and freed
void SocketClient_Dispose(SocketClient* client);   // disconnects, releases the host string

// Test seam: the system calls behind the record.
struct Socket_Platform {
    int (*socket)(int domain, int type, int protocol);
    ssize_t (*recv)(int descriptor, void* buffer, size_t size, int flags);
    ssize_t (*send)(int descriptor, const void* data, size_t length, int flags);
};
extern Socket_Platform g_Socket_Platform;

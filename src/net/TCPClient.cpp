// TCPClient: the TCP stream transport used by the HTTP clients, the cloud
// client and the carrier block. The caller owns the record and drives it from
// its own task; the body it shares with the UDP client lives in Socket.
#include "net/TCPClient.h"

#include "core/NLog.h"
#include "core/WAllocator.h"

static const char LOG_TAG[] = "TCPClient";

int TCPClient_Initialize(TCPClient* client, const char* host, uint16_t port) {
    return SocketClient_Initialize(client, host, port);
}

int TCPClient_InitializePtr(const char* host, uint16_t port, TCPClient** out) {
    auto* client = static_cast<TCPClient*>(WAllocator_Alloc(sizeof(TCPClient)));
    if (!client) return -1;
    int r = TCPClient_Initialize(client, host, port);
    if (r != 0) {
        LOG_DBG("TCPClient_Initialize: %i", r);
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int TCPClient_Connect(TCPClient* client) {
    return SocketClient_Connect(client, SOCK_STREAM, LOG_TAG);
}

int TCPClient_Read(TCPClient* client, void* buffer, uint32_t size) {
    return Socket_Read(client->socket, buffer, size);
}

int TCPClient_Write(TCPClient* client, const void* data, uint32_t length) {
    return Socket_Write(client->socket, data, length);
}

int TCPClient_PeerClosed(const TCPClient* client) {
    return client->socket && client->socket->endOfStream;
}

int TCPClient_Disconnect(TCPClient* client) {
    return SocketClient_Disconnect(client);
}

void TCPClient_Dispose(TCPClient* client) {
    SocketClient_Dispose(client);
}

void TCPClient_DisposePtr(TCPClient** client) {
    if (!client || !*client) return;
    TCPClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = nullptr;
}

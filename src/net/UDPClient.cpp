// UDPClient: the datagram transport of the NTP client. The caller owns the
// record and drives it from its own task; the body it shares with the TCP
// client lives in Socket.
#include "net/UDPClient.h"

#include "core/NLog.h"
#include "core/WAllocator.h"

static const char LOG_TAG[] = "UDPClient";

int UDPClient_Initialize(UDPClient* client, const char* host, uint16_t port) {
    return SocketClient_Initialize(client, host, port);
}

int UDPClient_InitializePtr(const char* host, uint16_t port, UDPClient** out) {
    auto* client = static_cast<UDPClient*>(WAllocator_Alloc(sizeof(UDPClient)));
    if (!client) return -1;
    // On failure the record is freed here and `out` is left untouched, so the caller has nothing
    // to release.
    int r = UDPClient_Initialize(client, host, port);
    if (r != 0) {
        LOG_DBG("UDPClient_Initialize: %i", r);
        WAllocator_Free(client);
        return -2;
    }
    *out = client;
    return 0;
}

int UDPClient_Connect(UDPClient* client) {
    // SOCK_DGRAM selects datagrams; the tag makes the shared connect code log under this client's
    // name.
    return SocketClient_Connect(client, SOCK_DGRAM, LOG_TAG);
}

int UDPClient_Read(UDPClient* client, void* buffer, uint32_t size) {
    return Socket_Read(client->socket, buffer, size);
}

int UDPClient_Write(UDPClient* client, const void* data, uint32_t length) {
    return Socket_Write(client->socket, data, length);
}

static void LogDisconnect(const UDPClient* client) {
    // A record without a host text logs an empty string, because %s must not be given a null
    // pointer.
    LOG_DBG("UDPClient_Disconnect(%s:%u);", client->host.buffer ? client->host.buffer : "", client->port);
}

int UDPClient_Disconnect(UDPClient* client) {
    LogDisconnect(client);
    return SocketClient_Disconnect(client);
}

void UDPClient_Dispose(UDPClient* client) {
    LOG_DBG("UDPClient_Dispose(%p)", (void*)client);
    // Logged before the release below, while the record still holds its host and port.
    LogDisconnect(client);
    SocketClient_Dispose(client);
}

void UDPClient_DisposePtr(UDPClient** client) {
    // The holder is cleared at the end, so a second call with the same holder stops here instead
    // of freeing twice.
    if (!client || !*client) return;
    UDPClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = nullptr;
}

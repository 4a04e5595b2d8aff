// Socket: the IPv4 socket record that every client transport owns one of,
// and the shared body of the TCP and UDP clients. Nothing here waits: the
// caller's task calls again on its next step when an operation reports 0.
#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "net/Ormu_DNSClient.h"

static const char LOG_TAG[] = "Socket";

Socket_Platform g_Socket_Platform = {
    .socket = ::socket,
    .recv = ::recv,
    .send = ::send,
};

static constexpr const char* SOCKET_STATE_NAMES[] = {"ERROR", "IDLE", "CONNECTING", "CONNECTED"};
static_assert(std::size(SOCKET_STATE_NAMES) == SOCKET_STATE_CONNECTED - SOCKET_STATE_ERROR + 1);

static constexpr const char* SOCKETCLIENT_STATE_NAMES[] = {"CREATED", "?", "CONNECTED", "DISCONNECTED"};
static_assert(std::size(SOCKETCLIENT_STATE_NAMES) == SOCKETCLIENT_STATE_DISCONNECTED + 1);

const char* Socket_StateName(int state) {
    if (state < SOCKET_STATE_ERROR || state > SOCKET_STATE_CONNECTED) return "?";
    return SOCKET_STATE_NAMES[state - SOCKET_STATE_ERROR];
}

const char* SocketClient_StateName(int state) {
    if (state < 0 || state > SOCKETCLIENT_STATE_DISCONNECTED) return "?";
    return SOCKETCLIENT_STATE_NAMES[state];
}

static void Socket_SetState(Socket* socket, int state) {
    if (socket->state == state) return;
    LOG_TRC("%d -> %s", socket->descriptor, Socket_StateName(state));
    socket->state = state;
}

void Socket_SetNonBlocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

int Socket_Initialize(Socket* socket, int type, int protocol, uint32_t ipv4, uint16_t port,
                      const int* adopt) {
    *socket = Socket{};
    if (adopt) {
        socket->descriptor = *adopt;
        int kind = 0;
        socklen_t length = sizeof kind;
        if (getsockopt(*adopt, SOL_SOCKET, SO_TYPE, &kind, &length) == 0) socket->type = kind;
        socket->state = SOCKET_STATE_CONNECTED;
        return 0;
    }
    int fd = g_Socket_Platform.socket(AF_INET, type, protocol);
    if (fd < 0) return -1;
    socket->descriptor = fd;
    socket->type = type;
    socket->address.sin_family = AF_INET;
    socket->address.sin_port = htons(port);
    socket->address.sin_addr.s_addr = htonl(ipv4);
    Socket_SetNonBlocking(fd);
    // The outcome shows in the first Read or Write; a refusal that is
    // already known is reported there as well.
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&socket->address), sizeof socket->address);
    socket->state = SOCKET_STATE_CONNECTING;
    return 0;
}

int Socket_InitializePtr(int type, int protocol, uint32_t ipv4, uint16_t port, const int* adopt,
                         Socket** out) {
    auto* socket = static_cast<Socket*>(WAllocator_Alloc(sizeof(Socket)));
    if (!socket) return -1;
    int r = Socket_Initialize(socket, type, protocol, ipv4, port, adopt);
    if (r != 0) {
        LOG_DBG("Socket_Initialize: %i", r);
        WAllocator_Free(socket);
        return -2;
    }
    *out = socket;
    return 0;
}

static bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int Socket_Read(Socket* socket, void* buffer, uint32_t size) {
    if (!socket || socket->descriptor < 0) return -1;
    // The kernel reports a failure once; after it a reset stream reads as
    // closed, which must not pass for a clean end.
    if (socket->state == SOCKET_STATE_ERROR) return -1;
    ssize_t n = g_Socket_Platform.recv(socket->descriptor, buffer, size, 0);
    if (n >= 0) {
        if (n == 0 && size > 0 && socket->type == SOCK_STREAM) socket->endOfStream = 1;
        Socket_SetState(socket, SOCKET_STATE_CONNECTED);
        return static_cast<int>(n);
    }
    if (WouldBlock(errno)) {
        Socket_SetState(socket, SOCKET_STATE_CONNECTED);
        return 0;
    }
    LOG_DBG("recv(%d): %s", socket->descriptor, strerror(errno));
    Socket_SetState(socket, SOCKET_STATE_ERROR);
    return -1;
}

int Socket_Write(Socket* socket, const void* data, uint32_t length) {
    if (!socket || socket->descriptor < 0) return -1;
    if (socket->state == SOCKET_STATE_ERROR) return -1;
    ssize_t n = g_Socket_Platform.send(socket->descriptor, data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    // A connect still in progress also reports would-block.
    if (WouldBlock(errno)) return 0;
    LOG_DBG("send(%d): %s", socket->descriptor, strerror(errno));
    Socket_SetState(socket, SOCKET_STATE_ERROR);
    return -1;
}

int Socket_PendingError(const Socket* socket) {
    if (!socket || socket->descriptor < 0) return -1;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket->descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    return error;
}

int Socket_Disconnect(Socket* socket) {
    if (socket->descriptor >= 0) close(socket->descriptor);
    socket->descriptor = -1;
    socket->state = SOCKET_STATE_IDLE;
    return 1;
}

void Socket_Dispose(Socket* socket) {
    Socket_Disconnect(socket);
}

void Socket_DisposePtr(Socket** socket) {
    if (!socket || !*socket) return;
    Socket_Dispose(*socket);
    WAllocator_Free(*socket);
    *socket = nullptr;
}

// -- the TCP and UDP clients ------------------------------------------------

static void SocketClient_SetState(SocketClient* client, int state, const char* tag) {
    if (client->state == state) return;
    if (NLog_ShouldLog(NLOG_DBG, tag))
        NLog_Write(NLOG_DBG, tag, __FILE_NAME__, __LINE__, "%s:%u -> %s", client->host.buffer, client->port,
                   SocketClient_StateName(state));
    client->state = state;
}

int SocketClient_MakeHost(wString* host, const char* text) {
    if (wString_Initialize(host, 8) != 0) return -1;
    if (wString_Set(host, text ? text : "") != 0) {
        wString_Dispose(host);
        return -1;
    }
    return 0;
}

int SocketClient_Initialize(SocketClient* client, const char* host, uint16_t port) {
    *client = SocketClient{};
    if (SocketClient_MakeHost(&client->host, host) != 0) return -1;
    client->port = port;
    return 0;
}

int SocketClient_Connect(SocketClient* client, int type, const char* tag) {
    if (client->state == SOCKETCLIENT_STATE_CONNECTED) return 0;
    uint32_t ipv4 = 0;
    int resolved = Ormu_DNSClient_Resolve(client->host.buffer, &ipv4);
    if (resolved == 1) return 2;
    if (resolved != 2 && resolved != 3) return 3;
    const bool udp = type == SOCK_DGRAM;
    if (udp && NLog_ShouldLog(NLOG_DBG, tag))
        NLog_Write(NLOG_DBG, tag, __FILE_NAME__, __LINE__, "UDPClient_Connect(%s:%u);", client->host.buffer,
                   client->port);
    Socket_DisposePtr(&client->socket);
    int r = Socket_InitializePtr(type, udp ? IPPROTO_UDP : IPPROTO_TCP, ipv4, client->port, nullptr,
                                 &client->socket);
    if (r != 0) {
        if (NLog_ShouldLog(NLOG_DBG, tag))
            NLog_Write(NLOG_DBG, tag, __FILE_NAME__, __LINE__, "Socket_InitializePtr: %i", r);
        return 3;
    }
    SocketClient_SetState(client, SOCKETCLIENT_STATE_CONNECTED, tag);
    return 0;
}

int SocketClient_Disconnect(SocketClient* client) {
    Socket_DisposePtr(&client->socket);
    client->state = SOCKETCLIENT_STATE_DISCONNECTED;
    return 1;
}

void SocketClient_Dispose(SocketClient* client) {
    SocketClient_Disconnect(client);
    wString_Dispose(&client->host);
}

// UDPLink: the state machine behind the UDP broadcast and multicast links.
// A link record is owned by its creator (the UDP link block of the logic
// engine); it is stepped by its own round-robin task and, through the
// family's _Work function, by the block's tick as well. Datagrams are framed
// with wComLink_ResetBuffer / wComLink_PrepareBuffer and checked with the
// shared frame codec; everything a step uses lives on its stack.
#include "wcom/UDPLink.h"

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/Socket.h"
#include "wcom/wComFrame.h"
#include "wcom/wComLink.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

// One pointer per tag (tag overrides compare pointers).
static const char TAG_BROADCAST[] = "UDPBroadcast";
static const char TAG_MULTICAST[] = "UDPMulticast";

const UDPLink_Kind UDPLink_Kind_Broadcast = {TAG_BROADCAST, 0, 1000, 1, 0};
const UDPLink_Kind UDPLink_Kind_Multicast = {TAG_MULTICAST, 1, 4000, 0, 1};

const char* const UDPLink_State_PRI[UDPLink_State_COUNT + 1] = {
    "None",     "Idle",  "ConnectInput", "ConnectOutput", "Receive",
    "Transmit", "Error", "ErrorWait",    "Close",         nullptr,
};
static_assert(std::size(UDPLink_State_PRI) == UDPLink_State_COUNT + 1);

UDPLink_Platform g_UDPLink_Platform = {};

#define ULOG(kind, level, ...)                                                                               \
    do {                                                                                                     \
        if (NLog_ShouldLog((level), (kind)->tag))                                                            \
            NLog_Write((level), (kind)->tag, __FILE_NAME__, __LINE__, __VA_ARGS__);                          \
    } while (0)

static int P_socket(int domain, int type, int protocol) {
    return g_UDPLink_Platform.socket ? g_UDPLink_Platform.socket(domain, type, protocol)
                                     : ::socket(domain, type, protocol);
}
static int P_setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    return g_UDPLink_Platform.setsockopt ? g_UDPLink_Platform.setsockopt(fd, level, name, value, length)
                                         : ::setsockopt(fd, level, name, value, length);
}
static int P_bind(int fd, const sockaddr* address, socklen_t length) {
    return g_UDPLink_Platform.bind ? g_UDPLink_Platform.bind(fd, address, length)
                                   : ::bind(fd, address, length);
}
static ssize_t P_recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from,
                          socklen_t* fromLength) {
    return g_UDPLink_Platform.recvfrom
               ? g_UDPLink_Platform.recvfrom(fd, buffer, size, flags, from, fromLength)
               : ::recvfrom(fd, buffer, size, flags, from, fromLength);
}
static ssize_t P_sendto(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                        socklen_t toLength) {
    return g_UDPLink_Platform.sendto ? g_UDPLink_Platform.sendto(fd, data, length, flags, to, toLength)
                                     : ::sendto(fd, data, length, flags, to, toLength);
}

static void SetAddress(sockaddr_in* address, socklen_t* length, in_addr_t ip, uint16_t port) {
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr.s_addr = ip;
    *length = sizeof(sockaddr_in);
}

static void CloseSocket(int* fd) {
    if (*fd < 0) return;
    shutdown(*fd, SHUT_RDWR);
    close(*fd);
    *fd = -1;
}

int UDPLink_Initialize(UDPLink* link, const UDPLink_Kind* kind, const char* host, uint16_t port,
                       StateMachineTask_Step step) {
    if (!link || !kind) return -1;
    const char* text = host ? host : "";
    ULOG(kind, NLOG_DBG, "%s_Initialize(%s:%u);", kind->tag, text, static_cast<unsigned>(port));
    *link = UDPLink{};
    link->kind = kind;
    if (kind->multicast && inet_aton(text, &link->group) == 0) return -1;
    if (wString_Initialize(&link->host, static_cast<uint32_t>(std::strlen(text))) != 0) return -2;
    wString_Set(&link->host, text);
    link->port = port;
    if (kind->multicast) {
        SetAddress(&link->inputAddress, &link->inputAddressLength, htonl(INADDR_ANY), port);
        SetAddress(&link->outputAddress, &link->outputAddressLength, link->group.s_addr, port);
    } else {
        SetAddress(&link->inputAddress, &link->inputAddressLength, htonl(INADDR_BROADCAST), port);
        SetAddress(&link->outputAddress, &link->outputAddressLength, htonl(INADDR_BROADCAST), port);
    }
    ComMessage_FuncOut_Clear(&link->funcOut);
    ComMessage_FuncIn_Clear(&link->funcIn);
    link->task = StateMachineWorker_CreateTask(link, step ? step : UDPLink_WorkTask, kind->tag, nullptr);
    if (!link->task) {
        wString_Dispose(&link->host);
        return -3;
    }
    link->state = UDPLink_State_Idle;
    return 0;
}

int UDPLink_InitializePtr(const UDPLink_Kind* kind, const char* host, uint16_t port,
                          StateMachineTask_Step step, UDPLink** out) {
    if (!out || !kind) return -1;
    if (kind->multicast)
        ULOG(kind, NLOG_DBG, "%s_Initialize(%s:%u);", kind->tag, host ? host : "",
             static_cast<unsigned>(port));
    void* block = WAllocator_Alloc(sizeof(UDPLink));
    if (!block) return -1;
    UDPLink* link = new (block) UDPLink{};
    int result = UDPLink_Initialize(link, kind, host, port, step);
    if (result != 0) {
        ULOG(kind, NLOG_DBG, "%s_Initialize: %i", kind->tag, result);
        link->~UDPLink();
        WAllocator_Free(block);
        return -2;
    }
    *out = link;
    return 0;
}

void UDPLink_Dispose(UDPLink* link) {
    if (!link || !link->kind) return;
    ULOG(link->kind, NLOG_DBG, "%s_Dispose();", link->kind->tag);
    CloseSocket(&link->inputSocket);
    CloseSocket(&link->outputSocket);
    if (link->task) {
        StateMachineWorker_DeleteTask(link->task);
        link->task = nullptr;
    }
    wString_Dispose(&link->host);
}

void UDPLink_DisposePtr(UDPLink** link) {
    if (!link || !*link) return;
    UDPLink_Dispose(*link);
    (*link)->~UDPLink();
    WAllocator_Free(*link);
    *link = nullptr;
}

int UDPLink_GetMaxSize(UDPLink* link, ComMessage* message) {
    if (link && link->funcIn.getMaxSize) return link->funcIn.getMaxSize(link->funcIn.context, message);
    return static_cast<int>(UDPLink_DEFAULT_MAX_SIZE);
}

void UDPLink_HandlePacket(UDPLink* link, const uint8_t* body, uint32_t length, uint64_t now) {
    if (!link || !link->funcOut.received) return;
    ComMessage message;
    ComMessage_Clear(&message);
    message.time = now;
    // The view is read-only in practice: the layers above parse in place.
    Buffer_Set(&message.body, const_cast<uint8_t*>(body), length);
    Buffer_ForwardWrite(&message.body, length);
    int result = link->funcOut.received(link->funcOut.context, &message, now);
    if (result < 0)
        ULOG(link->kind, NLOG_INF, "%s_HandlePacket->m_FuncOut.received: %i", link->kind->tag, result);
}

// ---- state handlers ----

static int Fail(UDPLink* link, int kind) {
    link->errorKind = kind;
    link->savedErrno = errno;
    return UDPLink_State_Error;
}

static int OpenInput(UDPLink* link) {
    if (link->inputSocket >= 0) return UDPLink_State_Close; // reopened from scratch
    int fd = P_socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        link->errorKind = UDPLink_ERROR_INPUT_SOCKET;
        return UDPLink_State_Error;
    }
    link->inputSocket = fd;
    Socket_SetNonBlocking(fd);
    const int one = 1;
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&link->inputAddress);
    if (!link->kind->multicast) {
        if (P_setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0)
            return Fail(link, UDPLink_ERROR_INPUT_OPTION);
        if (P_bind(fd, address, link->inputAddressLength) < 0) return Fail(link, UDPLink_ERROR_BIND);
    } else {
        if (P_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
            return Fail(link, UDPLink_ERROR_INPUT_OPTION);
        if (P_bind(fd, address, link->inputAddressLength) < 0) return Fail(link, UDPLink_ERROR_BIND);
        ip_mreq membership{};
        membership.imr_multiaddr = link->group;
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        if (P_setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) < 0)
            return Fail(link, UDPLink_ERROR_MEMBERSHIP);
    }
    return UDPLink_State_ConnectOutput;
}

static int OpenOutput(UDPLink* link) {
    if (link->outputSocket >= 0) return UDPLink_State_Close;
    int fd = P_socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return Fail(link, UDPLink_ERROR_OUTPUT_SOCKET);
    link->outputSocket = fd;
    Socket_SetNonBlocking(fd);
    const int one = 1;
    if (!link->kind->multicast) {
        if (P_setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0)
            return Fail(link, UDPLink_ERROR_OUTPUT_SOCKET);
    } else {
        (void)P_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); // result not needed to send
    }
    return UDPLink_State_Receive;
}

static void Receive(UDPLink* link, uint64_t now) {
    const UDPLink_Kind* kind = link->kind;
    uint8_t datagram[UDPLink_RECEIVE_SIZE];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC reports the datagram's real size, so one longer than a frame
    // is refused even when its first 507 bytes would pass as one.
    ssize_t n = P_recvfrom(link->inputSocket, datagram, sizeof datagram, MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) ULOG(kind, NLOG_DBG, "RX: %i", static_cast<int>(n));
        return;
    }
    if (n == 0) {
        if (kind->reportEmpty) ULOG(kind, NLOG_ERR, "Read size error (%i)!", 0);
        return;
    }
    uint16_t length = 0;
    switch (wComFrame_CheckFrame(datagram, static_cast<uint32_t>(n), wComFrame_Type_DATA, &length)) {
    case wComFrame_OK:
        UDPLink_HandlePacket(link, datagram + wComFrame_HEADER_SIZE, length, now);
        break;
    case wComFrame_SHORT:
        ULOG(kind, NLOG_ERR, "Read size error (%i)!", static_cast<int>(n));
        break;
    case wComFrame_PREAMBLE:
        ULOG(kind, NLOG_ERR, "Preamble error!");
        break;
    case wComFrame_HEADER_CRC:
        ULOG(kind, NLOG_ERR, "CRC_HEADER ERROR!");
        break;
    case wComFrame_SIZE:
        ULOG(kind, NLOG_ERR, "Size error!");
        break;
    default:
        ULOG(kind, NLOG_ERR, "CRC_BODY ERROR!");
        break;
    }
}

static int Transmit(UDPLink* link, uint64_t now) {
    if (!link->funcOut.next) return UDPLink_State_Receive;
    wComLink_Buffer frame;
    wComLink_ResetBuffer(&frame);
    ComMessage message;
    ComMessage_Clear(&message);
    message.proto = ComMessage_ProtoType_WCOM;
    Buffer_Set(&message.body, wComLink_Body(&frame), wComFrame_MAX_BODY);
    if (link->funcOut.next(link->funcOut.context, &message, now) != 1) return UDPLink_State_Receive;
    if (message.body.data != wComLink_Body(&frame) || message.body.length > wComFrame_MAX_BODY)
        return UDPLink_State_Receive; // the layer above replaced the view: nothing framed to send
    frame.length = static_cast<uint16_t>(message.body.length);
    if (wComLink_PrepareBuffer(&frame, wComFrame_Type_DATA) != 0) return UDPLink_State_Receive;
    ssize_t sent =
        P_sendto(link->outputSocket, frame.data, frame.length, 0,
                 reinterpret_cast<const sockaddr*>(&link->outputAddress), link->outputAddressLength);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ULOG(link->kind, NLOG_DBG, "%s TX: %i", link->kind->tag, static_cast<int>(sent));
        return UDPLink_State_Receive;
    }
    if (sent < static_cast<ssize_t>(frame.length)) return UDPLink_State_Error;
    return UDPLink_State_Receive;
}

void UDPLink_Work(UDPLink* link, uint64_t now) {
    if (!link || !link->kind) return;
    const UDPLink_Kind* kind = link->kind;
    switch (link->state) {
    case UDPLink_State_Idle:
        if (kind->logStates) ULOG(kind, NLOG_DBG, "%s_State_Idle", kind->tag);
        link->state = UDPLink_State_ConnectInput;
        break;
    case UDPLink_State_ConnectInput:
        if (kind->logStates) ULOG(kind, NLOG_DBG, "%s_State_ConnectInput", kind->tag);
        link->state = OpenInput(link);
        break;
    case UDPLink_State_ConnectOutput:
        if (kind->logStates) ULOG(kind, NLOG_DBG, "%s_State_ConnectOutput", kind->tag);
        link->state = OpenOutput(link);
        break;
    case UDPLink_State_Receive:
        Receive(link, now);
        link->state = UDPLink_State_Transmit;
        break;
    case UDPLink_State_Transmit:
        link->state = Transmit(link, now);
        break;
    case UDPLink_State_ErrorWait:
        if (now >= link->errorWaitUntil) link->state = UDPLink_State_Close;
        break;
    case UDPLink_State_Close:
        CloseSocket(&link->inputSocket);
        CloseSocket(&link->outputSocket);
        link->state = UDPLink_State_Idle;
        break;
    case UDPLink_State_Error:
    default:
        ULOG(kind, NLOG_ERR, "%s_State_Error: %i (%s)", kind->tag, link->errorKind,
             strerror(link->savedErrno));
        link->errorWaitUntil = now + kind->errorWaitMs;
        link->state = UDPLink_State_ErrorWait;
        break;
    }
}

void UDPLink_WorkTask(StateMachineTask* task, uint64_t now) {
    if (task) UDPLink_Work(static_cast<UDPLink*>(task->context), now);
}

// UDPLink: the state machine shared by the UDP broadcast and multicast links
// (wcom/UDPBroadcast.h, wcom/UDPMulticast.h). Each datagram is exactly one
// wCom data frame (wcom/wComFrame.h). A link opens a non-blocking input and
// output socket, then alternates between reading one datagram and sending
// one message from the layer above; after any socket failure it waits,
// closes both sockets and starts again. What differs between the two links
// (addresses, socket options, the wait after an error, log texts) is one
// UDPLink_Kind row each.
#pragma once
#include "Libs/wString.h"
#include "core/ComMessage.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

struct StateMachineTask;
typedef void (*StateMachineTask_Step)(StateMachineTask* task, uint64_t now);

constexpr uint16_t UDPLink_DEFAULT_PORT = 47241;   // the UDP link block's port when none is set
constexpr uint32_t UDPLink_DEFAULT_MAX_SIZE = 200; // GetMaxSize without a lower hook
constexpr uint32_t UDPLink_RECEIVE_SIZE = 507;     // largest datagram taken in

enum UDPLink_State : int {
    UDPLink_State_None = 0, // not initialised: Error
    UDPLink_State_Idle = 1,
    UDPLink_State_ConnectInput = 2,
    UDPLink_State_ConnectOutput = 3,
    UDPLink_State_Receive = 4,
    UDPLink_State_Transmit = 5,
    UDPLink_State_Error = 6,
    UDPLink_State_ErrorWait = 7,
    UDPLink_State_Close = 8,
    UDPLink_State_COUNT = 9,
};
extern const char* const UDPLink_State_PRI[UDPLink_State_COUNT + 1];

// Error kinds, logged with the error line.
constexpr int UDPLink_ERROR_OUTPUT_SOCKET = 1; // output socket creation (broadcast: or SO_BROADCAST)
constexpr int UDPLink_ERROR_MEMBERSHIP = 3;    // IP_ADD_MEMBERSHIP (multicast)
constexpr int UDPLink_ERROR_BIND = 4;          // binding the input socket
constexpr int UDPLink_ERROR_INPUT_OPTION = 5;  // SO_BROADCAST / SO_REUSEADDR on the input socket
constexpr int UDPLink_ERROR_INPUT_SOCKET = 6;  // input socket creation (errno not saved)

// What tells the two links apart.
struct UDPLink_Kind {
    const char* tag;      // log tag and prefix of the log texts: "UDPBroadcast", "UDPMulticast"
    uint8_t multicast;    // 0: SO_BROADCAST, bind 255.255.255.255; 1: SO_REUSEADDR, bind 0.0.0.0, join
    uint64_t errorWaitMs; // pause after an error: 1000 broadcast, 4000 multicast
    uint8_t logStates;    // 1: Idle, ConnectInput, ConnectOutput logged at DBG
    uint8_t reportEmpty;  // 1: an empty datagram is a "Read size error"
};
extern const UDPLink_Kind UDPLink_Kind_Broadcast;
extern const UDPLink_Kind UDPLink_Kind_Multicast;

struct UDPLink {
    const UDPLink_Kind* kind = nullptr;
    StateMachineTask* task = nullptr; // the link's own round-robin task
    int state = UDPLink_State_None;
    wString host{}; // address text, kept for the log (multicast: the group)
    uint16_t port = 0;
    uint64_t errorWaitUntil = 0; // monotonic ms
    int inputSocket = -1;
    sockaddr_in inputAddress{};
    socklen_t inputAddressLength = 0;
    int outputSocket = -1;
    sockaddr_in outputAddress{};
    socklen_t outputAddressLength = 0;
    in_addr group{};            // multicast group (network byte order)
    ComMessage_FuncOut funcOut; // the layer above
    ComMessage_FuncIn funcIn;   // optional cap on the maximum size; cleared at creation
    int errorKind = 0;
    int savedErrno = 0;
};

// Test seam: the system calls behind the links; null entries use the platform.
struct UDPLink_Platform {
    int (*socket)(int domain, int type, int protocol);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
    int (*bind)(int fd, const sockaddr* address, socklen_t length);
    ssize_t (*recvfrom)(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* fromLength);
    ssize_t (*sendto)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                      socklen_t toLength);
};
extern UDPLink_Platform g_UDPLink_Platform;

// Sets up a link of the given kind with its task (named after the kind,
// stepped by `step` with the link as context): 0; -1 the text is no dotted
// IPv4 address (multicast only), -2 no memory for the text, -3 the task
// cannot be made. On failure nothing is left allocated and no task remains.
int UDPLink_Initialize(UDPLink* link, const UDPLink_Kind* kind, const char* host, uint16_t port,
                       StateMachineTask_Step step);
// Shuts down and closes open sockets, deletes the task, releases the text.
void UDPLink_Dispose(UDPLink* link);
int UDPLink_GetMaxSize(UDPLink* link, ComMessage* message);
void UDPLink_Work(UDPLink* link, uint64_t now);
void UDPLink_WorkTask(StateMachineTask* task, uint64_t now); // the task's context is the link
void UDPLink_HandlePacket(UDPLink* link, const uint8_t* body, uint32_t length, uint64_t now);

// Allocates and sets up a link: 0 and *out; -1 no holder or out of memory;
// -2 set-up failed (logged at DBG as "<tag>_Initialize: %i", the record
// released once, no task left).
int UDPLink_InitializePtr(const UDPLink_Kind* kind, const char* host, uint16_t port,
                          StateMachineTask_Step step, UDPLink** out);
void UDPLink_DisposePtr(UDPLink** link); // dispose, free, clear; null holder or record ignored

// DataLink: the link layer of the cloud connection. It drives a byte-stream
// carrier (a record of function pointers, normally the TCP client), cuts the
// received stream into wCom link frames (wcom/wComFrame.h), hands each data
// frame's body to the network layer above, sends what that layer produces in
// slices of at most 200 bytes, sends a heartbeat after 2000 ms with nothing
// to send, and drops and reconnects the carrier when no valid frame has
// arrived for 6000 ms. It has no task: its owner calls DataLink_Work on every
// step of its own task.
#pragma once
#include "core/ComMessage.h"
#include "wcom/wComFrame.h"

#include <cstdint>

constexpr uint64_t DataLink_RX_TIMEOUT_MS = 6000;           // no valid frame for this long: Timeout
constexpr uint64_t DataLink_HEARTBEAT_MS = 2000;            // heartbeat after this long with nothing sent
constexpr uint64_t DataLink_CONNECT_POLL_MS = 100;          // a pending connect is polled this often
constexpr uint64_t DataLink_ERROR_WAIT_MS = 100;            // Timeout / Error before Disconnect
constexpr uint64_t DataLink_RECONNECT_WAIT_MS = 1000;       // Disconnected before a new attempt
constexpr uint32_t DataLink_WRITE_SLICE = 200;              // bytes offered to the carrier per step
constexpr uint32_t DataLink_READ_SIZE = wComFrame_MAX_SIZE; // bytes asked of the carrier per step

enum DataLink_State : int {
    DataLink_State_Idle = 0,         // about to (re)connect
    DataLink_State_Connecting = 1,   // connect in progress
    DataLink_State_Connected = 2,    // exchanging frames
    DataLink_State_NothingToDo = 3,  // back to Connected on the next step (never entered by the link)
    DataLink_State_Disconnect = 4,   // about to disconnect the carrier
    DataLink_State_Disconnected = 5, // carrier closed, waiting before a new attempt
    DataLink_State_Timeout = 6,      // no valid frame within the receive time-out
    DataLink_State_Error = 7,        // the carrier failed or the state was invalid
    DataLink_State_COUNT = 8,
};
extern const char* const DataLink_State_PRI[DataLink_State_COUNT + 1];

// ---- carrier ----
// connect: 0 connected, 1 closed, 2 still in progress, 3 (or other) failed.
// read: bytes placed in buffer; 0 or less nothing read.
// write: bytes taken; 0 or less nothing taken.
typedef int (*DataLink_Connect_t)(void* context);
typedef int (*DataLink_Read_t)(void* context, void* buffer, uint32_t capacity);
typedef int (*DataLink_Write_t)(void* context, const void* bytes, uint32_t count);
typedef void (*DataLink_Tick_t)(void* context, uint64_t now);
typedef int (*DataLink_Disconnect_t)(void* context); // result not looked at

// Seven members in this order; any may be null (no connect: always
// connected; no read: nothing received; no write: bytes discarded).
struct DataLink_Carrier {
    void* context = nullptr;
    DataLink_Connect_t connect = nullptr;
    DataLink_Read_t read = nullptr;
    DataLink_Write_t write = nullptr;
    void* unused = nullptr;         // carried along, never called
    DataLink_Tick_t tick = nullptr; // after every step that was not a wait
    DataLink_Disconnect_t disconnect = nullptr;
};

// One frame and the message that views it. The message body is a fixed view
// over `bytes`: receive side the whole frame (read cursor at the body),
// transmit side the header plus at most 500 body bytes, so the layer above
// cannot write into the body check.
struct DataLink_Frame {
    uint8_t type = 0;
    uint16_t length = 0; // body length L
    uint8_t bytes[wComFrame_MAX_SIZE] = {};
    ComMessage message;
};

struct DataLink {
    DataLink_Carrier carrier;
    int state = DataLink_State_Idle;
    int prevState = DataLink_State_Idle; // state of the previous step (diagnostics)
    wComFrame_Reader reader;             // read state and that of the previous byte
    ComMessage_FuncOut funcOut;          // the network layer above (json unused)
    uint64_t waitUntil = 0;              // monotonic ms; 0 not waiting
    uint64_t rxDeadline = 0;             // monotonic ms; 0 unset
    uint64_t heartbeatDue = 0;           // monotonic ms; starts at 0: first idle moment sends one
    DataLink_Frame rx;
    DataLink_Frame tx;
    uint16_t txSize = 0; // bytes of the frame in tx
    uint16_t txSent = 0; // of those, already taken by the carrier
    uint8_t rtsReceived = 0;
    uint8_t dtrReceived = 0;
};

int DataLink_Initialize(DataLink* link);    // 0; -1 no link
int DataLink_InitializePtr(DataLink** out); // 0; -1 no holder or out of memory
// -1 no link; 0 without a carrier (nothing changes); else copies the carrier
// and returns 0. A carrier without connect puts the link straight into Connected.
int DataLink_Setup(DataLink* link, const DataLink_Carrier* carrier);
// 500: the largest body the link carries (the layer above's maximum-size hook).
int DataLink_GetMaxSize(void* context = nullptr, ComMessage* message = nullptr);
void DataLink_Work(DataLink* link, uint64_t now); // one step; null ignored
void DataLink_Dispose(DataLink* link);            // disconnects the carrier, resets, clears the carrier
void DataLink_DisposePtr(DataLink** link);        // dispose, free, clear; null holder or record ignored

const char* DataLink_StateToString(int state);     // "Unknown" outside the table
const char* DataLink_ReadStateToString(int state); // "Unknown" outside the table

// Brings a frame record back to its empty form (type 0, length 0, bytes
// zeroed, message cleared with protocol WCOM, body view set up, nothing written).
void DataLink_ResetMessageBuffer(DataLink_Frame* frame);

// The step's parts, exposed for the owner's diagnostics and the tests.
int DataLink_Work_Idle(DataLink* link, uint64_t now);
int DataLink_Work_Connecting(DataLink* link, uint64_t now);
int DataLink_Work_Connected(DataLink* link, uint64_t now);
int DataLink_Work_Disconnect(DataLink* link, uint64_t now);
int DataLink_Work_Disconnected(DataLink* link, uint64_t now);
int DataLink_Work_Timeout(DataLink* link, uint64_t now);
int DataLink_Work_Error(DataLink* link, uint64_t now);
int DataLink_Work_Connected_Read(DataLink* link, uint64_t now); // 0; -1 invalid read state
void DataLink_Work_Connected_Write(DataLink* link, uint64_t now);
void DataLink_Work_Connected_NextOutgoing(DataLink* link, uint64_t now);
void DataLink_HandleIncommingPacket(DataLink* link, uint64_t now);

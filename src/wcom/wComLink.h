// wComLink: the lowest layer of a wCom stack on a byte-stream carrier (the
// I/O board's serial port, the carrier blocks of logic applications). It keeps
// the carrier connected, cuts the received bytes into link frames, hands each
// data frame's body up and sends what the layer above produces, with a
// heartbeat after 1000 ms without sending, a 6000 ms receive time-out and a
// half-duplex mode in which the two ends take turns through RTS and DTR
// frames.
//
// The frame buffer and its two functions wComLink_ResetBuffer and
// wComLink_PrepareBuffer are also how the UDP links frame their datagrams:
//   wComLink_Buffer frame;            // one per send, may live on the stack
//   wComLink_ResetBuffer(&frame);
//   ... write up to 500 body bytes at wComLink_Body(&frame) ...
//   frame.length = bodyLength;
//   wComLink_PrepareBuffer(&frame, wComFrame_Type_DATA);
//   send(frame.data, frame.length);
//
// Every wCom layer hands the monotonic time in ms up through the received
// hook's last argument.
#pragma once
#include "core/ComMessage.h"
#include "wcom/wComFrame.h"

#include <cstdint>

// ---- frame sizes (the frame itself is wComFrame's) ----
constexpr uint32_t wComLink_MAX_SIZE = wComFrame_MAX_BODY; // largest body: 500
constexpr uint32_t wComLink_DATA_SIZE = 509;               // frame area: 507 for the largest frame, 2 spare
constexpr int wComLink_READ_SIZE = 512;                    // bytes asked of the carrier per read
static_assert(wComFrame_MAX_SIZE <= wComLink_DATA_SIZE);

constexpr uint64_t wComLink_RX_TIMEOUT_MS = 6000; // peer lost / reconnect wait
constexpr uint64_t wComLink_IDLE_MS = 1000;       // heartbeat after this long without sending
constexpr uint64_t wComLink_TOKEN_MS = 1000;      // half-duplex token wait
constexpr uint64_t wComLink_STATS_MS = 1000;      // statistics period

// ---- carrier ----
// Connect: 0 connected, 2 still connecting, anything else failed.
// Read: bytes placed in the area, 0 or less for none.
// Write: bytes taken, 0 or less for none.
typedef int (*wComLink_Connect_t)(void* context);
typedef int (*wComLink_Read_t)(void* context, uint8_t* area, int size);
typedef int (*wComLink_Write_t)(void* context, const uint8_t* data, int length);
typedef int (*wComLink_Disconnect_t)(void* context);

// event 0: the carrier became connected; 1: it was disconnected.
typedef void (*wComLink_StateCallback_t)(void* context, int event, uint64_t now);
constexpr int wComLink_Event_CONNECTED = 0;
constexpr int wComLink_Event_DISCONNECTED = 1;

// ---- frame buffer ----
struct wComLink_Counters {
    uint32_t calls = 0;     // ProcessRead / ProcessWrite calls
    uint32_t bytes = 0;     // bytes read or written
    uint32_t frames = 0;    // complete frames received or sent
    uint32_t crcErrors = 0; // receive side: frames failing a CRC
};

struct wComLink_Buffer {
    uint8_t enabled = 1;                   // 0: this direction is switched off by the owner
    uint8_t ready = 0;                     // 1: a complete frame is held (send side: waiting to be written)
    uint8_t type = 0;                      // frame type byte
    uint8_t data[wComLink_DATA_SIZE] = {}; // the frame; the body starts at data + 5
    uint16_t position = 0;                 // next byte to write out, or next free byte while receiving
    uint16_t length = 0;                   // body length while building; whole frame once prepared;
                                           // send side: bytes still to write
    wComLink_Counters stats;               // running counters
    wComLink_Counters lastStats;           // the counters of the last full second
};

inline uint8_t* wComLink_Body(wComLink_Buffer* buffer) {
    return buffer->data + wComFrame_HEADER_SIZE;
}

// Ready 0, type 0, position at the start, length 0 (the enabled flag and the
// statistics stay).
void wComLink_ResetBuffer(wComLink_Buffer* buffer);
// Turns the body at data + 5 (length = body length, at most 500) into a whole
// frame: type, big-endian length, header CRC, and the body CRC behind a
// non-empty body; length becomes the frame length (5, or body + 7), position
// 0, ready 1. 0; -1 when the body length is above 500 (buffer unchanged).
int wComLink_PrepareBuffer(wComLink_Buffer* buffer, uint8_t type);

// ---- the link ----
struct wComLink {
    uint8_t debug = 0;       // non-zero: per-frame lines at DBG (raw send dump at TRC); connection
                             // lines and "CRCERR" are logged regardless
    wComFrame_Reader parser; // receive machine; its state lasts from one read to the next

    void* carrierContext = nullptr;
    wComLink_Connect_t connect = nullptr; // null: the carrier counts as connected
    wComLink_Read_t read = nullptr;
    wComLink_Write_t write = nullptr;
    wComLink_Disconnect_t disconnect = nullptr;

    ComMessage_FuncOut upper; // the network layer above
    ComMessage_FuncIn lower;  // optional cap on the maximum size (not filled by the present owners)

    void* stateContext = nullptr;
    wComLink_StateCallback_t stateCallback = nullptr;

    uint32_t maxSize = wComLink_MAX_SIZE;
    uint8_t connected = 0;

    wComLink_Buffer rx;
    wComLink_Buffer tx;

    uint64_t rxDeadline = 0;   // the peer counts as lost from this time
    uint64_t idleDeadline = 0; // next heartbeat due
    uint8_t halfDuplex = 0;    // entered on the first received RTS, never left
    uint8_t rtsSent = 0;
    uint8_t rtsReceived = 0;
    uint8_t dtrReceived = 0;
    uint64_t tokenDeadline = 0;
    uint64_t nextStatsTime = 1; // 0: statistics off
};

// Stores the carrier, clears the hooks, maximum 500, connected at once
// without Connect, both frame buffers empty and enabled; the idle deadline is
// now and the receive deadline now + 6000 when connected (else 0). now is the
// monotonic clock unless a test gives its own. 0; -1 no link.
constexpr uint64_t wComLink_NOW_FROM_CLOCK = UINT64_MAX;
int wComLink_Initialize(wComLink* link, void* carrierContext, wComLink_Connect_t connect,
                        wComLink_Read_t read, wComLink_Write_t write, wComLink_Disconnect_t disconnect,
                        uint64_t now = wComLink_NOW_FROM_CLOCK);
// 0; -1 out of memory. out may be null (the link is then freed again).
int wComLink_InitializePtr(void* carrierContext, wComLink_Connect_t connect, wComLink_Read_t read,
                           wComLink_Write_t write, wComLink_Disconnect_t disconnect, wComLink** out);
void wComLink_Dispose(wComLink* link);     // releases nothing
void wComLink_DisposePtr(wComLink** link); // frees the record and clears the holder; null ignored

// The lower hook's answer when it has a function, else the link's maximum
// (500). Installed as the GetMaxSize hook of the network layer above.
int wComLink_GetMaxSize(void* link, ComMessage* message);

void wComLink_Work(wComLink* link, uint64_t now); // the whole step; every scheduler turn
void wComLink_ProcessRead(wComLink* link, uint64_t now);
void wComLink_ProcessWrite(wComLink* link, uint64_t now);

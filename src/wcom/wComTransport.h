// wComTransport: the layer above the network header layer (or above the bus
// bridge). It owns the queue of outgoing messages, gives each one an
// identity, sends it once or several times within its timeout, matches
// answers and confirmations to the queued messages, confirms what it
// receives, and reports every step through the message's event callbacks
// (called as (context, event, message, answer or null, data), where data
// carries the current monotonic time in ms: wComTransport_EventData(now);
// callbacks read it back with wComTransport_EventTime(data)).
// Received messages that are not answers go to the wComDevice records on the
// transport; the devices' outgoing messages are asked for in turn.
//
// Events of one request: SENT, RESENT per resend, then RESPONSE or CONFIRMED,
// or TIMEOUT or DONE, and last REMOVED. RESPONSE and CONFIRMED callbacks
// answer 0 or 1 (done), 2 (leave the message unchanged) or 3 (keep waiting
// until the timeout, without resends).
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstdint>

struct wComDevice;

// The time argument of message event callbacks, carried in the pointer's value.
static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "the event time travels in a pointer-sized argument");
inline void* wComTransport_EventData(uint64_t now) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(now));
}
inline uint64_t wComTransport_EventTime(const void* data) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
}

constexpr int wComTransport_QUEUE_LIMIT = 256;
constexpr uint64_t wComTransport_MIN_TIMEOUT_MS = 100;
constexpr uint64_t wComTransport_CONFIRM_TIMEOUT_MS = 1000; // confirmations: no resends
constexpr int wComTransport_DEFAULT_MAX_SIZE = (int)ComMessage_MAX_SIZE;

struct wComTransport {
    ComMessage_FuncOut upper; // owner: asked when no device produces or takes a message
    ComMessage_FuncIn lower;  // the layer below: its maximum body size
    LinkedList queue;         // owned ComMessage records, sending order
    int queueLimit = wComTransport_QUEUE_LIMIT;
    uint16_t nextId = 0;                     // message identity counter
    ComValue segmentId;                      // UI16, last transfer identity handed out
    LinkedList devices;                      // wComDevice records (owned)
    LinkedList_Node* deviceCursor = nullptr; // next device to ask; null: ask the owner first
    double utcTime = 0;                      // last "UTC" service time seen (only logged)
    uint8_t working = 0;                     // 1 inside wComTransport_Work (a nested call does nothing)
    uint8_t burstRefusing = 0;               // the queue is full and refusing; logged once per burst
    uint32_t burstDropped = 0;               // answers dropped in the present burst
    uint32_t answersDropped = 0;             // answers dropped at the limit, in all
    uint32_t messagesRefused = 0;            // messages refused at the limit, in all
};

int wComTransport_Initialize(wComTransport* transport); // 0
int wComTransport_InitializePtr(wComTransport** out);   // 0; -1 out of memory, -2 set-up failed
// Cleans up and frees every device, frees every queued message (no events).
void wComTransport_Dispose(wComTransport* transport);
void wComTransport_DisposePtr(wComTransport** transport); // also frees the record; null ignored

int wComTransport_GetMaxSize(void* transport, ComMessage* message); // lower hook's value, else 500
uint16_t wComTransport_GetNextMessageID(wComTransport* transport);  // counter, then +1 (wraps)
// Increments the transfer identity and copies it out: the first is UI16 1. 0.
int wComTransport_GetNextSegmentID(wComTransport* transport, ComValue* out);

// A queued message in state INIT with a UI16 id. 0; 1 queue full (nothing
// created; at the limit the oldest sent answers that wait only for their
// confirmation are dropped first, the device's own messages never); -1 out
// of memory; -2 not listed.
int wComTransport_CreateMessage(wComTransport* transport, uint32_t type, int32_t bodySize, ComMessage** out);
// The queued answer to a received Request, SegmentRequest or ServiceRequest
// (same id, addresses swapped, routing and segment fields copied). 0; 1 queue
// full; -1 out of memory; -2 not a request type; -3 not listed.
int wComTransport_CreateReponseMessage(wComTransport* transport, int32_t bodySize, const ComMessage* request,
                                       ComMessage** out);
// A queued copy (header with id, body) of the message. 0; -1 failed.
int wComTransport_CopyMessage(wComTransport* transport, const ComMessage* message, ComMessage** out);
// Releases a message in state INIT: 0; 1 in any other state (unchanged).
// Timeout at least 100 ms; a resend count of 1 or less means none.
int wComTransport_SendMessage(wComTransport* transport, ComMessage* message, uint64_t timeout,
                              int32_t resendCount);
// The queued message a received answer belongs to: 0 and *out; 1 none.
int wComTransport_GetRequestMessage(wComTransport* transport, const ComMessage* answer, ComMessage** out);
void wComTransport_DestroyMessage(wComTransport* transport, ComMessage* message); // REMOVE; freed next pass
void wComTransport_RemoveCallbacks(wComTransport* transport, void* context);
// True while the message is one of the queue's records.
bool wComTransport_HoldsMessage(wComTransport* transport, const ComMessage* message);

// The lower layer's upper hook. NextMessage: 1 when a message was copied into
// the lower message. MessageReceived (third argument: now):
// answers: 1 matched, 0 not; other messages: 1 taken, -3 nobody took it.
int wComTransport_NextMessage(void* transport, ComMessage* lower, uint64_t now);
int wComTransport_MessageReceived(void* transport, ComMessage* message, uint64_t now);

// Ages the queue (removal, errors, timeouts, resends), then works the devices
// and drops the first one marked for removal.
void wComTransport_Work(wComTransport* transport, uint64_t now);

// Devices. 0; -1 not created; -2 not listed (cleaned up). out may be null.
int wComTransport_CreateDevice(wComTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                               wComDevice** out);
// The device with both identities: 0 and *out; 1 none.
int wComTransport_GetDevice(wComTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                            wComDevice** out);
// Marks the device for removal (freed at the next work pass) and clears the holder.
void wComTransport_RemoveDevice(wComTransport* transport, wComDevice** device);

// ---- shared with the device and segment layers ----
bool wComTransport_IsAnswerType(uint32_t type);     // the seven received answer types
bool wComTransport_WaitsForAnswer(uint32_t type);   // Ack, Request, Response, Segment*, Service* pairs
uint32_t wComTransport_AnswerTypeOf(uint32_t type); // queued type -> answer type, NONE when none
void wComTransport_SetUI16(ComValue* value, uint16_t number);
void wComTransport_SetUI64(ComValue* value, uint64_t number);

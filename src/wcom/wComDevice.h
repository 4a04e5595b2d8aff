// wComDevice: one addressable party on a wCom transport. It has a device ID
// and a network ID, keeps the sessions opened on it (their openers own
// them), owns the segment senders and receivers that move messages too large
// for one frame, answers the built-in "Discover" service request, hands
// "Sign" to the session layer, and interleaves its sessions' output fairly.
//
// The device reaches its sessions only through wComDevice_SessionHooks, the
// table the session layer installs once at start-up with
// wComDevice_SetSessionHooks; without it no session can be created.
//
// "Discover" answer (ServiceResponse, big-endian): version 1, 16 bytes (the
// device ID's UUID, zeros for an ID of another type), the settings "name"
// and "area" as texts with their NUL (empty when unset), then for every
// session whose remote ID is NONE or the asker: its UUID (16 bytes), its
// function and its channel as ComValues.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstdint>

struct uuid;
struct wComTransport;
struct wComSession; // the session layer's record; the device never looks inside
struct wComDevice;
struct wComSegmentSender;
struct wComSegmentReceiver;

constexpr uint64_t wComDevice_SESSION_WORK_MS = 100;
constexpr uint32_t wComDevice_SEGMENT_MARGIN = 12;      // segment block and version byte of a segment
constexpr uint64_t wComDevice_ANSWER_TIMEOUT_MS = 1000; // built-in answers: one try
constexpr int wComDevice_MAX_RECEIVERS = 32;            // transfers a device rebuilds at once
constexpr uint8_t wComDevice_DISCOVER_VERSION = 1;

// What the device reads of a session.
struct wComDevice_SessionIdentity {
    const uuid* sessionId = nullptr;
    const ComValue* function = nullptr;
    const ComValue* channel = nullptr;  // NONE: takes AES-encrypted messages of its function
    const ComValue* remoteId = nullptr; // NONE: any sender
};

// The session layer's entry points as the device calls them. Any entry may be
// null; the device then treats the session as taking or producing nothing.
struct wComDevice_SessionHooks {
    // wComSession_InitializePtr: 0; -1 no memory; -2 set-up failed.
    int (*create)(wComDevice* device, const char* sessionUUID, const ComValue* function,
                  const ComValue* channel, const ComValue* remoteId, wComSession** out) = nullptr;
    void (*dispose)(wComSession* session) = nullptr;                                    // wComSession_Dispose
    void (*work)(wComSession* session, uint64_t now) = nullptr;                         // wComSession_Work
    int (*next)(wComSession* session, ComMessage* message, uint64_t now) = nullptr;     // 1 produced
    int (*received)(wComSession* session, ComMessage* message, uint64_t now) = nullptr; // 1 consumed
    void (*identity)(wComSession* session, wComDevice_SessionIdentity* out) = nullptr;
    void (*detach)(wComSession* session) = nullptr;       // clears the session's link to its device
    void (*keepAliveNow)(wComSession* session) = nullptr; // next "CF" at the next step
    // Answers a "Sign" ServiceRequest: 0 dispatch goes on, -1 drop the message.
    int (*sign)(wComDevice* device, ComMessage* request, uint64_t now) = nullptr;
};

void wComDevice_SetSessionHooks(const wComDevice_SessionHooks* hooks); // null: none
const wComDevice_SessionHooks* wComDevice_GetSessionHooks();

struct wComDevice {
    uint8_t removal = 0; // 1: the transport cleans it up at its next work pass
    wComTransport* transport = nullptr;
    ComValue network;                  // NONE when not given
    ComValue id;                       // random UUID when none was given
    ComMessage_FuncOut hooks;          // owner: own outgoing messages, messages nobody took
    LinkedList sessions;               // wComSession records, creation order (not owned)
    LinkedList_Node* cursor = nullptr; // session asked next; null: start of a round
    uint64_t nextWork = 0;             // next session work time
    LinkedList receivers;              // wComSegmentReceiver, owned
    LinkedList senders;                // wComSegmentSender, owned
};

// 0. IDs copied (a missing device ID becomes a random UUID).
int wComDevice_Initialize(wComDevice* device, wComTransport* transport, const ComValue* deviceId,
                          const ComValue* networkId);
int wComDevice_InitializePtr(wComTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                             wComDevice** out); // 0; -1 out of memory; -2 set-up failed
void wComDevice_Dispose(wComDevice* device);    // sets the removal mark only
// Detaches the sessions, frees the senders and receivers, empties the lists,
// clears the mark. The record stays.
void wComDevice_Cleanup(wComDevice* device);
void wComDevice_DisposePtr(wComDevice** device); // Cleanup, free, clear the holder; null ignored

void wComDevice_SetNetworkID(wComDevice* device, const ComValue* networkId);

// 1 when an outgoing message was placed in the message (stamped with the
// device's ID and network), else 0.
int wComDevice_NextMessage(wComDevice* device, ComMessage* message, uint64_t now);
// Dispatch; now goes on to whoever takes the message. 1 taken; 0 not; a
// segment receiver's negative code.
int wComDevice_MessageReceived(wComDevice* device, ComMessage* message, uint64_t now);
void wComDevice_Work(wComDevice* device, uint64_t now);

// 0; -2 no transport; -1 the transport failed (a full queue included).
int wComDevice_CreateMessage(wComDevice* device, uint32_t type, int32_t bodySize, ComMessage** out);
// The transport's response builder's result; -2 without a transport.
int wComDevice_CreateResponseMessage(wComDevice* device, int32_t bodySize, const ComMessage* request,
                                     ComMessage** out);
// 0 queued (whole or segmented); 1 already queued; 2 needs segmenting, no
// device ID; 3 needs segmenting, no destination; -1 no segment sender;
// -2 no transport; -3 the transport refused it.
int wComDevice_SendMessage(wComDevice* device, ComMessage* message, uint64_t timeout, int32_t retries);
void wComDevice_DestroyMessage(wComDevice* device, ComMessage* message);
void wComDevice_RemoveCallbacks(wComDevice* device, void* context);

// Sessions. 0; -1 not created (or no session layer); -2 not listed (disposed).
int wComDevice_CreateSession(wComDevice* device, const char* sessionUUID, const ComValue* function,
                             const ComValue* channel, const ComValue* remoteId, wComSession** out);
// The first session matching the UUID text (when given), function, channel and remote: 0; 1 none.
int wComDevice_GetSession(wComDevice* device, const char* sessionUUID, const ComValue* function,
                          const ComValue* channel, const ComValue* remoteId, wComSession** out);
void wComDevice_RemoveSession(wComDevice* device, wComSession* session);  // unlinks; new outgoing round
void wComDevice_DestroySession(wComDevice* device, wComSession* session); // unlinks and disposes

// Segment receivers and senders. 0; -1 not made; -2 not listed (disposed).
int wComDevice_CreateReceiverSegment(wComDevice* device, ComMessage* request, wComSegmentReceiver** out);
// The receiver of the message's transfer (segment.id and src): 0; 1 none.
int wComDevice_GetReceiverSegment(wComDevice* device, const ComMessage* message, wComSegmentReceiver** out);
// -2 also without a transport. A null segment ID takes the transport's next.
int wComDevice_CreateSenderSegment(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                   wComSegmentSender** out);
int wComDevice_GetSenderSegment(wComDevice* device, const ComValue* segmentId, wComSegmentSender** out);

// Called by the transport just before it frees a queued message: every sender
// and receiver that refers to it lets go of it.
void wComDevice_MessageRemoved(wComDevice* device, const ComMessage* message);

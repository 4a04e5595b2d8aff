// wComSegmentReceiver: rebuilds one message that a peer sends in segments
// (formats in wComSegmentSender.h), answers every segment, and on the
// confirm hands the rebuilt message to its transport as if it had arrived
// whole. When the rebuilt message is a Response, the queued Request it
// answers is kept alive (its send time moves on) while the segments come,
// for wComSegmentReceiver_REQUEST_HOLD_MS after the transfer began at most.
//
// Bounds: an announced size above wComSegmentReceiver_MAX_SIZE is denied
// (status 0, allow 1, reason TooLarge) before anything is allocated; a chunk
// that would pass the announced size is refused (status 3); a confirm is
// accepted only when its size equals the announced size and every byte of
// it has arrived (each received byte is marked in a bitmap); the announced
// timeout is held to wComSegmentReceiver_MAX_TIMEOUT_MS.
//
// Owned by its device, which finds it by the transfer's segment.id and src,
// works it and frees it in state Dispose.
#pragma once
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstdint>

struct wComDevice;

constexpr uint32_t wComSegmentReceiver_MAX_SIZE = 64u * 1024u;  // largest message rebuilt
constexpr uint32_t wComSegmentReceiver_START_TIMEOUT_MS = 2000; // until a request is accepted
constexpr uint32_t wComSegmentReceiver_MAX_TIMEOUT_MS = 600000; // cap on a peer's announced timeout
constexpr uint64_t wComSegmentReceiver_ANSWER_TIMEOUT_MS = 1000;
// How long after the transfer began a kept Request's send time may still move
// on: a peer that keeps sending chunks holds the device's request no longer.
constexpr uint64_t wComSegmentReceiver_REQUEST_HOLD_MS = 60000;

enum wComSegmentReceiver_State : uint8_t {
    wComSegmentReceiver_State_Initiated = 0,
    wComSegmentReceiver_State_Requested = 1,
    wComSegmentReceiver_State_Receiving = 2,
    wComSegmentReceiver_State_Done = 3,
    wComSegmentReceiver_State_Timeout = 4,
    wComSegmentReceiver_State_Error = 5,
    wComSegmentReceiver_State_Remove = 6,
    wComSegmentReceiver_State_Dispose = 7,
    wComSegmentReceiver_State_COUNT = 8,
};
extern const char* const wComSegmentReceiver_State_PRI[wComSegmentReceiver_State_COUNT];

struct wComSegmentReceiver {
    wComDevice* device = nullptr;
    ComValue segmentId; // the transfer's identity and source (from its request)
    ComValue source;
    ComMessage* message = nullptr; // the message being rebuilt (owned)
    uint32_t size = 0;             // announced body size
    uint8_t* seen = nullptr;       // one bit per body byte: it has arrived (owned)
    uint32_t covered = 0;          // bytes marked in seen
    uint8_t state = wComSegmentReceiver_State_Initiated;
    uint8_t previousState = wComSegmentReceiver_State_Initiated;
    uint8_t delivered = 0; // 1: the rebuilt message was handed up
    uint64_t deadline = 0;
    uint64_t suspend = 0;
    uint32_t timeout = wComSegmentReceiver_START_TIMEOUT_MS;
    ComMessage* request = nullptr; // queued Request a rebuilt Response answers (not owned)
    uint64_t requestHoldUntil = 0; // its send time moves on to this at most
};

// -1 unless the message is a segment request (address 0, size not 0). 0.
int wComSegmentReceiver_Initialize(wComSegmentReceiver* receiver, wComDevice* device,
                                   const ComMessage* request);
// 0; -1 out of memory; -2 set-up failed.
int wComSegmentReceiver_InitializePtr(wComDevice* device, const ComMessage* request,
                                      wComSegmentReceiver** out);
// One segment. 1 handled (also when refused);
// -2 the answer cannot be created; -3 it cannot be released.
int wComSegmentReceiver_MessageReceived(wComSegmentReceiver* receiver, ComMessage* segment, uint64_t now);
void wComSegmentReceiver_Work(wComSegmentReceiver* receiver, uint64_t now);
void wComSegmentReceiver_RemoveCallbacks(wComSegmentReceiver* receiver, void* context);
// True for the receiver of this transfer (same segment.id and src).
bool wComSegmentReceiver_Matches(const wComSegmentReceiver* receiver, const ComMessage* message);
void wComSegmentReceiver_Dispose(wComSegmentReceiver* receiver);     // frees the rebuilt message
void wComSegmentReceiver_DisposePtr(wComSegmentReceiver** receiver); // also frees the record
void wComSegmentReceiver_SetState(wComSegmentReceiver* receiver, uint8_t state);
const char* wComSegmentReceiver_StateName(uint8_t state);

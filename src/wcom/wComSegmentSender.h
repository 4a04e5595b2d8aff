// wComSegmentSender: moves one message that is too large for a frame to the
// peer in segments, and the segment formats both ends share. Every segment
// is a SegmentRequest carrying the transfer identity in segment.id:
//
//   request   address 0, size = body size: version 1, message type (1 byte),
//             message id (ComValue), receiver timeout ms (u32 BE) =
//             2 x (message timeout + 1000)
//   transfer  address = chunk offset + 1, size 0: version 1, the chunk
//   confirm   address 1, size = body size: version 1
//
// Answers (SegmentResponse, status byte first):
//   request   0 accepted + allow byte (0 allowed, 1 denied + reason byte),
//             1 busy, 2 empty or short body, 3 version, 4 type above 13,
//             5 out of memory, 6 no queued request for a response
//   transfer  0 written + bytes written (u32 BE), 1 empty, 2 version,
//             3 not stored (outside the announced size)
//   confirm   0 accepted, 1 empty, 2 version, 3 size or content incomplete
//
// The sender is owned by its device (which frees it in state Dispose); the
// message belongs to the transport's queue, in state SEGMENTED while the
// sender holds it. The device's work drives it; the transport's event calls
// advance it.
#pragma once
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstdint>

struct wComDevice;

constexpr uint8_t wComSegment_VERSION = 1;
constexpr uint64_t wComSegmentSender_DEADLINE_EXTRA_MS = 2000; // deadline: 2 x timeout + this
constexpr uint64_t wComSegment_RECEIVER_EXTRA_MS = 1000;       // receiver: 2 x (timeout + this)
constexpr int32_t wComSegmentSender_REQUEST_BODY = 128;

enum wComSegment_RequestStatus : uint8_t {
    wComSegment_Request_ACCEPTED = 0,
    wComSegment_Request_BUSY = 1,
    wComSegment_Request_EMPTY = 2,
    wComSegment_Request_VERSION = 3,
    wComSegment_Request_TYPE = 4,
    wComSegment_Request_NO_MEMORY = 5,
    wComSegment_Request_NO_REQUEST = 6,
};
enum wComSegment_TransferStatus : uint8_t {
    wComSegment_Transfer_WRITTEN = 0,
    wComSegment_Transfer_EMPTY = 1,
    wComSegment_Transfer_VERSION = 2,
    wComSegment_Transfer_NOT_STORED = 3,
};
enum wComSegment_ConfirmStatus : uint8_t {
    wComSegment_Confirm_ACCEPTED = 0,
    wComSegment_Confirm_EMPTY = 1,
    wComSegment_Confirm_VERSION = 2,
    wComSegment_Confirm_INCOMPLETE = 3,
};
constexpr uint8_t wComSegment_ALLOWED = 0;
constexpr uint8_t wComSegment_DENIED = 1;

enum wComSegmentSender_DeniedReason : uint8_t {
    wComSegmentSender_DeniedReason_NoReason = 0,
    wComSegmentSender_DeniedReason_OutOfMemory = 1,
    wComSegmentSender_DeniedReason_TooLarge = 2,
    wComSegmentSender_DeniedReason_UnSupported = 3,
    wComSegmentSender_DeniedReason_COUNT = 4,
};
extern const char* const wComSegmentSender_DeniedReason_PRI[wComSegmentSender_DeniedReason_COUNT];

enum wComSegmentSender_State : uint8_t {
    wComSegmentSender_State_Initiated = 0,
    wComSegmentSender_State_Request = 1,
    wComSegmentSender_State_Requesting = 2,
    wComSegmentSender_State_Transfer = 3,
    wComSegmentSender_State_Transfering = 4,
    wComSegmentSender_State_Confirm = 5,
    wComSegmentSender_State_Confirming = 6,
    wComSegmentSender_State_Done = 7,
    wComSegmentSender_State_Timeout = 8,
    wComSegmentSender_State_Error = 9,
    wComSegmentSender_State_Remove = 10,
    wComSegmentSender_State_Dispose = 11,
    wComSegmentSender_State_COUNT = 12,
};
extern const char* const wComSegmentSender_State_PRI[wComSegmentSender_State_COUNT];

struct wComSegmentSender {
    int32_t inFlight = 0; // segment messages in the queue that carry this sender's callback
    wComDevice* device = nullptr;
    ComValue segmentId;            // transfer identity
    ComMessage* message = nullptr; // the message being sent (the transport's); null once let go
    uint8_t state = wComSegmentSender_State_Initiated;
    uint8_t completed = 0; // 1: the receiver confirmed the whole message
    uint64_t suspend = 0;  // no work before this (0: none)
    uint64_t deadline = 0; // 0 until first worked
    uint8_t allow = 0;     // allow byte of the last request answer
};

// -1 without an identity or message. The message goes to state SEGMENTED. 0.
int wComSegmentSender_Initialize(wComSegmentSender* sender, wComDevice* device, const ComValue* segmentId,
                                 ComMessage* message);
// 0; -1 out of memory; -2 set-up failed.
int wComSegmentSender_InitializePtr(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                    wComSegmentSender** out);
void wComSegmentSender_Work(wComSegmentSender* sender, uint64_t now);

// Event callbacks on the three kinds of segment message (context: the sender).
int wComSegmentSender_RequestCallback(void* sender, uint32_t event, ComMessage* segment, void* answer,
                                      void* nowArg);
int wComSegmentSender_TransferCallback(void* sender, uint32_t event, ComMessage* segment, void* answer,
                                       void* nowArg);
int wComSegmentSender_ConfirmCallback(void* sender, uint32_t event, ComMessage* segment, void* answer,
                                      void* nowArg);

// Removes the context's callbacks from the message being sent.
void wComSegmentSender_RemoveCallbacks(wComSegmentSender* sender, void* context);
void wComSegmentSender_Dispose(wComSegmentSender* sender); // state Dispose
// Frees the record: a message still held goes back to the transport for
// removal, and callbacks left on queued segments are taken off first.
void wComSegmentSender_DisposePtr(wComSegmentSender** sender);
void wComSegmentSender_SetState(wComSegmentSender* sender, uint8_t state);
const char* wComSegmentSender_StateName(uint8_t state);

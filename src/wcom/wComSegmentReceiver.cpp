// wComSegmentReceiver: the receiving end of a segmented transfer. The device
// creates one per transfer (segment.id and src of its request), hands it
// every segment of that transfer, works it from the transport's task and
// frees it in state Dispose. The receiver owns the message it rebuilds; the
// queued Request it keeps alive for a rebuilt Response belongs to the
// transport, which clears the reference before it frees that request.
//
// Everything a peer announces is checked before it is used: the size before
// the body is allocated, every chunk against the announced size, the confirm
// against the announced size and the bytes that arrived, so a message handed
// up consists only of bytes that arrived.
#include "wcom/wComSegmentReceiver.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSegmentSender.h"
#include "wcom/wComTransport.h"

#include <iterator>
#include <new>

// Turns incoming segments into state changes and short answers, sorting them by address and size
// alone. An accepted request creates the message and the arrival bitmap, chunks fill both in
// whatever order they come, and a confirm that finds the bitmap full passes the message to the
// transport. The handlers share one path for answers, which also pushes the deadline forward, so a
// transfer lives as long as its segments keep coming in time. A separate work step, driven by the
// clock, brings a finished, failed or overdue transfer to the state in which it can be freed.
static const char LOG_TAG[] = "wComSegmentReceiver";

// Indexed by the state value. The assert below compares only the counts, so a new state's name
// must also stand at the position of its enum value.
constexpr const char* wComSegmentReceiver_State_PRI[] = {
    "Initiated", "Requested", "Receiving", "Done", "Timeout", "Error", "Remove", "Dispose",
};
static_assert(std::size(wComSegmentReceiver_State_PRI) == wComSegmentReceiver_State_COUNT);

// Body capacities in bytes the answers are created with; each must cover what its handler adds. A
// written answer holds one status byte and a four-byte count: 1 + 4 = 5.
constexpr int32_t ANSWER_ACCEPTED = 2; // status, allow
constexpr int32_t ANSWER_DENIED = 3;   // status, allow, reason
constexpr int32_t ANSWER_WRITTEN = 5;  // status, bytes written
constexpr int32_t ANSWER_PLAIN = 1;    // status

const char* wComSegmentReceiver_StateName(uint8_t state) {
    return state < wComSegmentReceiver_State_COUNT ? wComSegmentReceiver_State_PRI[state] : "UNKNOWN";
}

void wComSegmentReceiver_SetState(wComSegmentReceiver* receiver, uint8_t state) {
    if (receiver->state == state) return;
    LOG_DBG("-> %s", wComSegmentReceiver_StateName(state));
    receiver->state = state;
}

// ---- life cycle ----

static bool IsRequest(const ComMessage* segment) {
    return segment->segment.address == 0 && segment->segment.size != 0;
}

int wComSegmentReceiver_Initialize(wComSegmentReceiver* receiver, wComDevice* device,
                                   const ComMessage* request) {
    // Tested before the record is overwritten, so a refused call leaves the receiver as it was.
    if (!request || !IsRequest(request)) return -1;
    *receiver = wComSegmentReceiver{};
    receiver->device = device;
    // Id and source are the key that wComSegmentReceiver_Matches compares later segments with. The
    // message itself is made only when the request is passed to
    // wComSegmentReceiver_MessageReceived.
    receiver->segmentId = request->segment.id;
    receiver->source = request->src;
    return 0;
}

int wComSegmentReceiver_InitializePtr(wComDevice* device, const ComMessage* request,
                                      wComSegmentReceiver** out) {
    void* block = WAllocator_Alloc(sizeof(wComSegmentReceiver));
    if (!block) return -1;
    wComSegmentReceiver* receiver = new (block) wComSegmentReceiver{};
    if (wComSegmentReceiver_Initialize(receiver, device, request) != 0) {
        // No owned memory is attached to the record yet, so freeing the block is enough. On both
        // failures *out stays unwritten.
        WAllocator_Free(block);
        return -2;
    }
    *out = receiver;
    return 0;
}

void wComSegmentReceiver_Dispose(wComSegmentReceiver* receiver) {
    ComMessage_DisposePtr(&receiver->message);
    wFree(receiver->seen);
    receiver->seen = nullptr;
    receiver->request = nullptr;
}

void wComSegmentReceiver_DisposePtr(wComSegmentReceiver** receiver) {
    if (!receiver || !*receiver) return;
    wComSegmentReceiver_Dispose(*receiver);
    WAllocator_Free(*receiver);
    *receiver = nullptr;
}

bool wComSegmentReceiver_Matches(const wComSegmentReceiver* receiver, const ComMessage* message) {
    // Both must be equal, because two peers may choose the same segment id for different
    // transfers.
    return ComValue_Compare(&receiver->segmentId, &message->segment.id) == 0 &&
           ComValue_Compare(&receiver->source, &message->src) == 0;
}

void wComSegmentReceiver_RemoveCallbacks(wComSegmentReceiver* receiver, void* context) {
    // Acts on the kept request, not on the message being rebuilt.
    if (receiver->request) ComMessage_RemoveCallback(receiver->request, context);
}

// ---- answers ----

struct Answer {
    // Set by Begin and given up by Finish; the two texts are what each of them logs when it fails.
    ComMessage* message = nullptr;
    const char* createText;
    const char* queueText;
};

static int Begin(wComSegmentReceiver* receiver, ComMessage* segment, int32_t capacity, Answer* answer) {
    if (wComDevice_CreateResponseMessage(receiver->device, capacity, segment, &answer->message) != 0) {
        answer->message = nullptr;
        return LOG_FAIL(-2, "%s", answer->createText);
    }
    return 0;
}

// Releases the answer; afterwards the transfer's deadline and the kept
// request's send time start again from now.
static int Finish(wComSegmentReceiver* receiver, Answer* answer, uint64_t now) {
    // Once this succeeds the answer must not be touched again; when it fails the answer is still
    // held here and has to be destroyed.
    if (wComDevice_SendMessage(receiver->device, answer->message, wComSegmentReceiver_ANSWER_TIMEOUT_MS, 0) !=
        0) {
        wComDevice_DestroyMessage(receiver->device, answer->message);
        return LOG_FAIL(-3, "%s", answer->queueText);
    }
    // Every released answer, a refusal included, grants another full timeout: with 4000 ms, an
    // answer at 5000 sets the deadline to 9000 and one at 8000 moves it to 12000.
    receiver->deadline = now + receiver->timeout;
    // Moves the send time up to now, but not past the hold limit. For a transfer begun at 10000
    // the limit is 70000, so an answer at 75000 sets 70000 and the request starts to age again.
    if (receiver->request && receiver->request->time < now)
        receiver->request->time = now < receiver->requestHoldUntil ? now : receiver->requestHoldUntil;
    return 0;
}

static int AnswerStatus(wComSegmentReceiver* receiver, ComMessage* segment, Answer* answer, uint8_t status,
                        uint64_t now) {
    int rc = Begin(receiver, segment, ANSWER_PLAIN, answer);
    if (rc != 0) return rc;
    Buffer_AddUInt8(&answer->message->body, status);
    return Finish(receiver, answer, now);
}

static void RaiseOnRequest(wComSegmentReceiver* receiver, uint64_t now) {
    // The rebuilt message goes along while it is still incomplete, so a listener may take this
    // event as progress only, not as the finished response.
    if (receiver->request)
        ComMessage_EventCallback(receiver->request, ComMessage_Event_SEGMENTEDRESPONSE, receiver->message,
                                 wComTransport_EventData(now));
}

// ---- the three kinds of segment ----

static int OnRequest(wComSegmentReceiver* receiver, ComMessage* segment, uint64_t now) {
    Answer answer{nullptr, "Failed to initialize wComSegment. Failed to create response message!",
                  "Failed to initialize wComSegment. Failed to add response message to queue!"};
    // The fields are read in the order SendRequest writes them: version, type, id, timeout. Each
    // read moves the position on, and the first test that fails decides the status.
    Buffer* body = &segment->body;
    uint8_t version = 0, type = 0;
    ComValue id;
    uint32_t timeout = 0;
    uint8_t status = wComSegment_Request_ACCEPTED;
    // A repeated request is refused before any field is read, so it cannot replace the message or
    // clear the bitmap under a running transfer.
    if (receiver->message) {
        status = wComSegment_Request_BUSY;
    } else if (Buffer_ReadUInt8(body, &version) != 0) {
        status = wComSegment_Request_EMPTY;
    } else if (version != wComSegment_VERSION) {
        status = wComSegment_Request_VERSION;
    } else if (Buffer_ReadUInt8(body, &type) != 0) {
        status = wComSegment_Request_EMPTY;
    } else if (type >= ComMessage_Type_COUNT) {
        status = wComSegment_Request_TYPE;
    } else if (Buffer_ReadComValue(body, &id) != 0 || Buffer_ReadUInt32(body, &timeout) != 0) {
        status = wComSegment_Request_EMPTY;
    }
    if (status != wComSegment_Request_ACCEPTED) return AnswerStatus(receiver, segment, &answer, status, now);

    if (segment->segment.size > wComSegmentReceiver_MAX_SIZE) {
        LOG_WRN("Segment transfer of %u bytes denied (at most %u)", segment->segment.size,
                wComSegmentReceiver_MAX_SIZE);
        int rc = Begin(receiver, segment, ANSWER_DENIED, &answer);
        if (rc != 0) return rc;
        // A denial still carries the ACCEPTED status, because the sender reads the allow byte and
        // the reason only after that status. The receiver stays in Initiated and ends when its
        // deadline passes.
        Buffer_AddUInt8(&answer.message->body, wComSegment_Request_ACCEPTED);
        Buffer_AddUInt8(&answer.message->body, wComSegment_DENIED);
        Buffer_AddUInt8(&answer.message->body, wComSegmentSender_DeniedReason_TooLarge);
        return Finish(receiver, &answer, now);
    }

    // The body is exactly the announced size and never grows: chunks outside it are refused.
    ComMessage* rebuilt = nullptr;
    // One bit per body byte, rounded up: 10 bytes need (10 + 7) / 8 = 2, the largest size of 65536
    // needs 8192. Zeroed memory means that nothing has arrived.
    uint8_t* seen = (uint8_t*)wCalloc((segment->segment.size + 7) / 8, 1);
    if (!seen || ComMessage_InitializePtr(type, (int32_t)segment->segment.size, &rebuilt) != 0) {
        wFree(seen);
        return AnswerStatus(receiver, segment, &answer, wComSegment_Request_NO_MEMORY, now);
    }
    // The request segment carries the header of the original message; only type and id come from
    // its body, since the segment has a type of its own.
    rebuilt->proto = segment->proto;
    rebuilt->content = segment->content;
    rebuilt->src = segment->src;
    rebuilt->dst = segment->dst;
    rebuilt->sequence = segment->sequence;
    rebuilt->network = segment->network;
    rebuilt->function = segment->function;
    rebuilt->channel = segment->channel;
    rebuilt->method = segment->method;
    rebuilt->segment = segment->segment;
    rebuilt->hops = segment->hops;
    rebuilt->retry = segment->retry;
    rebuilt->highSpeed = segment->highSpeed;
    rebuilt->cryptography = segment->cryptography;
    rebuilt->id = id;

    ComMessage* request = nullptr;
    // A response without a queued request is refused before anything is stored in the receiver, so
    // both allocations are released here and a later request is examined afresh.
    if (type == ComMessage_Type_Response &&
        wComTransport_GetRequestMessage(receiver->device->transport, rebuilt, &request) != 0) {
        ComMessage_DisposePtr(&rebuilt);
        wFree(seen);
        return AnswerStatus(receiver, segment, &answer, wComSegment_Request_NO_REQUEST, now);
    }
    // Message, size and bitmap are stored together, which is why the other handlers test only the
    // message before they use all three.
    receiver->message = rebuilt;
    receiver->size = segment->segment.size;
    receiver->seen = seen;
    receiver->covered = 0;
    // Replaces the start timeout: an announced 900000 is cut to 600000, a smaller value is taken
    // as it is.
    receiver->timeout =
        timeout < wComSegmentReceiver_MAX_TIMEOUT_MS ? timeout : wComSegmentReceiver_MAX_TIMEOUT_MS;
    wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Requested);
    if (request) {
        receiver->request = request;
        // Set once, when the transfer begins, and before the first answer is released, because
        // Finish already reads it.
        receiver->requestHoldUntil = now + wComSegmentReceiver_REQUEST_HOLD_MS;
        RaiseOnRequest(receiver, now);
    }

    int rc = Begin(receiver, segment, ANSWER_ACCEPTED, &answer);
    if (rc != 0) return rc;
    Buffer_AddUInt8(&answer.message->body, wComSegment_Request_ACCEPTED);
    Buffer_AddUInt8(&answer.message->body, wComSegment_ALLOWED);
    return Finish(receiver, &answer, now);
}

static int OnTransfer(wComSegmentReceiver* receiver, ComMessage* segment, uint64_t now) {
    // No answer goes out here; the sender learns of it when its own segment times out.
    if (!receiver->message) {
        wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Error);
        return 1;
    }
    if (receiver->state == wComSegmentReceiver_State_Initiated) {
        LOG_WRN("Warning! SegmentReceiver received transfer segment before request message!");
        wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Error);
        return 1;
    }
    // A chunk that comes after the end, such as a late copy in state Done, is dropped without an
    // answer and leaves the state alone.
    if (receiver->state != wComSegmentReceiver_State_Requested &&
        receiver->state != wComSegmentReceiver_State_Receiving) {
        LOG_WRN("Warning! SegmentReceiver received transfer segment when Segment is in state: %s!",
                wComSegmentReceiver_StateName(receiver->state));
        return 1;
    }
    wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Receiving);

    Answer answer{
        nullptr, "Failed to initialize wComSegment. Failed to create SegmentTransfer response message!",
        "Failed to initialize wComSegment. Failed to add SegmentTransfer response message to queue!"};
    Buffer* body = &segment->body;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0)
        return AnswerStatus(receiver, segment, &answer, wComSegment_Transfer_EMPTY, now);
    if (version != wComSegment_VERSION)
        return AnswerStatus(receiver, segment, &answer, wComSegment_Transfer_VERSION, now);

    // Chunk addresses start at 1 because address 0 marks a request: address 1 is offset 0, address
    // 200 is offset 199.
    uint32_t offset = segment->segment.address - 1;
    uint32_t length = body->unread;
    // The offset is tested first so that size - offset cannot wrap, and the sum offset + length is
    // avoided because it could overflow. With size 1000 and offset 900, 100 bytes fit and 101 are
    // refused.
    if (length == 0 || offset >= receiver->size || length > receiver->size - offset) {
        LOG_WRN("Segment chunk at %u with %u bytes refused (size %u)", offset, length, receiver->size);
        return AnswerStatus(receiver, segment, &answer, wComSegment_Transfer_NOT_STORED, now);
    }
    Buffer* rebuilt = &receiver->message->body;
    int written = Buffer_WriteBuffer(rebuilt, offset, Buffer_GetReadPtr(body), length);
    if (written <= 0) {
        LOG_ERR("Failed to write received segment into buffer! Errorocode: %i", written);
        return AnswerStatus(receiver, segment, &answer, wComSegment_Transfer_NOT_STORED, now);
    }
    // Only bytes reported as written count. The answer carries the same number, and the sender
    // goes on from there.
    uint32_t end = offset + (uint32_t)written;
    // Byte 10 is bit 2 of seen[1]. A byte already marked is not counted again, so covered reaches
    // the size only when each byte has arrived at least once, however the chunks overlap or
    // repeat.
    for (uint32_t i = offset; i < end; ++i) {
        uint8_t bit = (uint8_t)(1u << (i & 7));
        if (receiver->seen[i >> 3] & bit) continue;
        receiver->seen[i >> 3] |= bit;
        receiver->covered++;
    }
    // The data size only grows: a resent earlier chunk does not cut off later bytes.
    if (end > rebuilt->length) Buffer_ForwardWrite(rebuilt, end - rebuilt->length);

    int rc = Begin(receiver, segment, ANSWER_WRITTEN, &answer);
    if (rc != 0) return rc;
    Buffer_AddUInt8(&answer.message->body, wComSegment_Transfer_WRITTEN);
    Buffer_AddUInt32(&answer.message->body, (uint32_t)written);
    rc = Finish(receiver, &answer, now);
    if (rc != 0) return rc;
    // Comes after the answer is released, so a chunk whose answer failed raises no progress event.
    RaiseOnRequest(receiver, now);
    return 1;
}

static int OnConfirm(wComSegmentReceiver* receiver, ComMessage* segment, uint64_t now) {
    if (!receiver->message) {
        wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Error);
        return 1;
    }
    Answer answer{nullptr, "Failed to initialize wComSegment. Failed to create confirm message!",
                  "Failed to initialize wComSegment. Failed to add confirm message to queue!"};
    uint8_t version = 0;
    if (Buffer_ReadUInt8(&segment->body, &version) != 0)
        return AnswerStatus(receiver, segment, &answer, wComSegment_Confirm_EMPTY, now);
    if (version != wComSegment_VERSION)
        return AnswerStatus(receiver, segment, &answer, wComSegment_Confirm_VERSION, now);

    // After the first delivery the checks are skipped and the confirm is accepted again, since the
    // sender repeats it when an answer was lost.
    if (!receiver->delivered) {
        if (segment->segment.size != receiver->size || receiver->covered != receiver->size) {
            LOG_WRN("Segment confirm refused: size %u announced %u, %u received", segment->segment.size,
                    receiver->size, receiver->covered);
            // Missing bytes are not waited for: Error leads to removal, and the refusal makes the
            // sender start over with a new request. A request that reaches this receiver before it
            // is freed is answered BUSY.
            wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Error);
            return AnswerStatus(receiver, segment, &answer, wComSegment_Confirm_INCOMPLETE, now);
        }
        ComMessage* rebuilt = receiver->message;
        Buffer_ResetRead(&rebuilt->body);
        rebuilt->state = ComMessage_State_RECEIVED;
        rebuilt->time = now;
        receiver->delivered = 1; // a repeated confirm is answered, never handed up twice
        wComTransport_MessageReceived(receiver->device->transport, rebuilt, now);
    }
    // The message is already handed up at this point. If the answer fails, Done is not reached but
    // delivered stays set, so the repeated confirm needs nothing but an answer.
    int rc = AnswerStatus(receiver, segment, &answer, wComSegment_Confirm_ACCEPTED, now);
    if (rc != 0) return rc;
    wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Done);
    return 1;
}

int wComSegmentReceiver_MessageReceived(wComSegmentReceiver* receiver, ComMessage* segment, uint64_t now) {
    uint32_t address = segment->segment.address, size = segment->segment.size;
    int rc;
    // The pair tells the kinds apart: (0, 500) asks to send 500 bytes, (200, 0) is a chunk at
    // offset 199, (1, 500) confirms 500 bytes. (0, 0) is none of them and ends only a receiver
    // that has no message.
    if (address == 0 && size != 0)
        rc = OnRequest(receiver, segment, now);
    else if (address != 0 && size == 0)
        rc = OnTransfer(receiver, segment, now);
    else if (address != 0)
        rc = OnConfirm(receiver, segment, now);
    else {
        if (!receiver->message) wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Error);
        return 1;
    }
    // Finish reports success as 0 while the caller expects 1 for a handled segment; the negative
    // codes pass through.
    return rc == 0 ? 1 : rc;
}

// ---- work ----

void wComSegmentReceiver_Work(wComSegmentReceiver* receiver, uint64_t now) {
    // A receiver that has released no answer yet gets its first deadline here, counted from the
    // first work call.
    if (receiver->deadline == 0) receiver->deadline = now + receiver->timeout;
    // An overdue transfer becomes Timeout and the switch below moves it on to Remove in the same
    // call, so the next call reaches Dispose.
    if (now >= receiver->deadline) {
        if (receiver->state != wComSegmentReceiver_State_Remove &&
            receiver->state != wComSegmentReceiver_State_Dispose)
            wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Timeout);
    } else if (receiver->suspend && now < receiver->suspend) {
        return;
    }
    receiver->suspend = 0;
    receiver->previousState = receiver->state;
    switch (receiver->state) {
    case wComSegmentReceiver_State_Done:
    case wComSegmentReceiver_State_Timeout:
    case wComSegmentReceiver_State_Error:
        wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Remove);
        break;
    case wComSegmentReceiver_State_Remove:
        wComSegmentReceiver_SetState(receiver, wComSegmentReceiver_State_Dispose);
        break;
    // Initiated, Requested and Receiving wait for segments or the deadline; Dispose waits to be
    // freed.
    default:
        break;
    }
}

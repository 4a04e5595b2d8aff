// wComSegmentSender: sends one oversized message as a request, transfer
// chunks and a confirm, each answered by the peer's segment receiver. The
// device creates the sender, works it from the transport's task and frees it
// in state Dispose; the message stays in the transport's queue (state
// SEGMENTED) and goes back to it at the end. The sender's callbacks on its
// segment messages advance it; it counts those messages so it is never freed
// while one of them can still call it.
#include "wcom/wComSegmentSender.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "wcom/wComDevice.h"
#include "wcom/wComTransport.h"

#include <iterator>
#include <new>

// Drives one message through its transfer as a state machine shared by a work step and three
// callbacks. The work step sends a segment and enters a waiting state; that segment's callback, on
// an answer or a failure, chooses the state to work next. The body's read position, moved forward
// by answers alone, records how far the peer has got, so whatever was not acknowledged is sent
// again. A transfer that ends passes through Remove, which waits until no counted segment can call
// back before the message is returned to the queue.
static const char LOG_TAG[] = "wComSegmentSender";

// Indexed by the state value, and the assert checks only the count. The order matters too: the
// callbacks treat every state from Done on as ended, so a new working state belongs before Done.
constexpr const char* wComSegmentSender_State_PRI[] = {
    "Initiated",  "Request", "Requesting", "Transfer", "Transfering", "Confirm",
    "Confirming", "Done",    "Timeout",    "Error",    "Remove",      "Dispose",
};
static_assert(std::size(wComSegmentSender_State_PRI) == wComSegmentSender_State_COUNT);

constexpr const char* wComSegmentSender_DeniedReason_PRI[] = {"NoReason", "OutOfMemory", "TooLarge",
                                                              "UnSupported"};
static_assert(std::size(wComSegmentSender_DeniedReason_PRI) == wComSegmentSender_DeniedReason_COUNT);

// Pauses after a setback. The short one follows when the transport gives no segment or a chunk or
// confirm must be repeated, the long one when a segment could not be filled or released or the
// request failed.
constexpr uint64_t SUSPEND_SHORT_MS = 100;
constexpr uint64_t SUSPEND_LONG_MS = 1000;

const char* wComSegmentSender_StateName(uint8_t state) {
    return state < wComSegmentSender_State_COUNT ? wComSegmentSender_State_PRI[state] : "UNKNOWN";
}

void wComSegmentSender_SetState(wComSegmentSender* sender, uint8_t state) {
    if (sender->state == state) return;
    LOG_DBG("-> %s", wComSegmentSender_StateName(state));
    sender->state = state;
}

static uint64_t Deadline(const wComSegmentSender* sender, uint64_t now) {
    // Two message timeouts plus a fixed extra: at 10000 with a timeout of 3000 the result is 16000
    // plus the extra. The deadline is set anew when the transfer is allowed and after each
    // acknowledged chunk, so it limits the time without progress, not the length of the whole
    // transfer.
    uint64_t timeout = sender->message ? sender->message->timeout : 0;
    if (timeout > UINT32_MAX) timeout = UINT32_MAX; // no wrap-around into the past
    return now + 2 * timeout + wComSegmentSender_DEADLINE_EXTRA_MS;
}

static void Raise(wComSegmentSender* sender, uint32_t event, ComMessage* object, uint64_t now) {
    // Raised on the oversized message, not on a segment, so the events reach whoever listens for
    // that message's outcome.
    if (sender->message)
        ComMessage_EventCallback(sender->message, event, object, wComTransport_EventData(now));
}

static wComTransport* TransportOf(const wComSegmentSender* sender) {
    return sender->device ? sender->device->transport : nullptr;
}

// ---- life cycle ----

int wComSegmentSender_Initialize(wComSegmentSender* sender, wComDevice* device, const ComValue* segmentId,
                                 ComMessage* message) {
    // Refused before anything changes, so the message keeps its state. An id is required because
    // the peer finds the transfer by id and source.
    if (!segmentId || segmentId->type == COMVALUE_NONE || !message) return -1;
    *sender = wComSegmentSender{};
    sender->device = device;
    sender->segmentId = *segmentId;
    sender->message = message;
    // From here the message depends on this sender: HandBack or wComSegmentSender_DisposePtr has
    // to give it another state at the end.
    message->state = ComMessage_State_SEGMENTED;
    return 0;
}

int wComSegmentSender_InitializePtr(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                    wComSegmentSender** out) {
    void* block = WAllocator_Alloc(sizeof(wComSegmentSender));
    if (!block) return -1;
    wComSegmentSender* sender = new (block) wComSegmentSender{};
    if (wComSegmentSender_Initialize(sender, device, segmentId, message) != 0) {
        WAllocator_Free(block);
        return -2;
    }
    *out = sender;
    return 0;
}

void wComSegmentSender_Dispose(wComSegmentSender* sender) {
    // Only marks the sender, and the work step does nothing more in this state. The message is not
    // handed back and no memory is freed until wComSegmentSender_DisposePtr.
    wComSegmentSender_SetState(sender, wComSegmentSender_State_Dispose);
}

void wComSegmentSender_DisposePtr(wComSegmentSender** holder) {
    if (!holder || !*holder) return;
    wComSegmentSender* sender = *holder;
    // After a normal end there is neither a message nor a counted segment left and only the record
    // is freed. Otherwise the transport is asked whether it still holds the message before the
    // message's state is written.
    wComTransport* transport = TransportOf(sender);
    if (transport) {
        // Freed before the end of its transfer (its device is going): the
        // message is handed back for removal and no segment may call it again.
        if (sender->message && wComTransport_HoldsMessage(transport, sender->message))
            sender->message->state = ComMessage_State_REMOVE;
        if (sender->inFlight > 0) wComTransport_RemoveCallbacks(transport, sender);
    }
    WAllocator_Free(sender);
    *holder = nullptr;
}

void wComSegmentSender_RemoveCallbacks(wComSegmentSender* sender, void* context) {
    // Concerns the oversized message only; the sender's own callbacks on its segments stay in
    // place.
    if (sender->message) ComMessage_RemoveCallback(sender->message, context);
}

// ---- segment messages ----

// A queued SegmentRequest with the message's header, this transfer's
// identity and the given segment fields; none (and a short pause) when the
// transport cannot take one now.
static ComMessage* NewSegment(wComSegmentSender* sender, int32_t bodySize, uint32_t address, uint32_t size,
                              uint64_t now) {
    wComTransport* transport = TransportOf(sender);
    ComMessage* segment = nullptr;
    if (!transport ||
        wComTransport_CreateMessage(transport, ComMessage_Type_SegmentRequest, bodySize, &segment) != 0) {
        // The state is left alone, so the work step makes the same attempt again once the pause is
        // over.
        sender->suspend = now + SUSPEND_SHORT_MS;
        return nullptr;
    }
    // The receiver builds its copy of the message from the header of the request segment, so a
    // header field missing here would be missing from the rebuilt message.
    const ComMessage* message = sender->message;
    segment->src = message->src;
    segment->dst = message->dst;
    segment->sequence = message->sequence;
    segment->network = message->network;
    segment->function = message->function;
    segment->channel = message->channel;
    segment->method = message->method;
    segment->proto = message->proto;
    segment->content = message->content;
    segment->highSpeed = message->highSpeed;
    segment->cryptography = message->cryptography;
    segment->segment.id = sender->segmentId;
    segment->segment.address = address;
    segment->segment.size = size;
    return segment;
}

// A segment whose body could not be written: dropped, tried again later.
static void Abandon(wComSegmentSender* sender, ComMessage* segment, uint64_t now) {
    // Used before Release, while the segment has no callback yet, so the in-flight count is not
    // touched. The unchanged state makes the work step try again.
    wComTransport_DestroyMessage(TransportOf(sender), segment);
    sender->suspend = now + SUSPEND_LONG_MS;
}

// Puts the callback on the segment and releases it: true when it went out.
// The segment counts as in flight from the callback on, so a segment that
// is destroyed unreleased still reports its removal.
static bool Release(wComSegmentSender* sender, ComMessage* segment, ComMessage_EventCallback_t callback,
                    uint8_t nextState, uint32_t event, uint64_t now) {
    wComTransport* transport = TransportOf(sender);
    if (ComMessage_SetCallback(segment, callback, sender) == 0) sender->inFlight++;
    if (wComTransport_SendMessage(transport, segment, sender->message->timeout,
                                  (int32_t)sender->message->resendLimit) != 0) {
        LOG_ERR("wComSegmentSender error! State: %s", wComSegmentSender_StateName(sender->state));
        // Destroying the segment reports its removal to the callback, which takes back the count
        // added above. The state has not advanced, so the same step is repeated after the pause.
        wComTransport_DestroyMessage(transport, segment);
        sender->suspend = now + SUSPEND_LONG_MS;
        return false;
    }
    wComSegmentSender_SetState(sender, nextState);
    Raise(sender, event, segment, now);
    return true;
}

static void SendRequest(wComSegmentSender* sender, uint64_t now) {
    ComMessage* message = sender->message;
    // Address 0 with a size is what the receiver recognizes as a request. It allocates this size
    // and later holds the confirm against it.
    ComMessage* segment = NewSegment(sender, wComSegmentSender_REQUEST_BODY, 0, message->body.length, now);
    if (!segment) return;
    // Every request starts the body again from its first byte: after a refused
    // confirm the renewed request is followed by the whole body once more.
    Buffer_ResetRead(&message->body);
    // With a message timeout of 3000 this is 6000 plus twice the extra; the receiver cuts it to
    // its own maximum.
    uint32_t receiverTimeout = (uint32_t)(2 * (message->timeout + wComSegment_RECEIVER_EXTRA_MS));
    Buffer* body = &segment->body;
    // The receiver reads these fields in the same order. The results are gathered so that one test
    // covers all four writes and a partly filled request is never released.
    int failed = Buffer_AddUInt8(body, wComSegment_VERSION);
    failed |= Buffer_AddUInt8(body, (uint8_t)message->type);
    failed |= Buffer_AddComValue(body, &message->id);
    failed |= Buffer_AddUInt32(body, receiverTimeout);
    if (failed) return Abandon(sender, segment, now);
    Release(sender, segment, wComSegmentSender_RequestCallback, wComSegmentSender_State_Requesting,
            ComMessage_Event_REQUESTING, now);
}

static void SendChunk(wComSegmentSender* sender, uint64_t now) {
    ComMessage* message = sender->message;
    Buffer* source = &message->body;
    // The read position moves forward only on answers, so nothing unread means the peer has
    // acknowledged the whole body. The confirm goes out on the next call.
    if (source->unread == 0) {
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Confirm);
        return;
    }
    // One is added because address 0 would mean a request, and size 0 is what marks a chunk: the
    // first byte of the body has address 1.
    ComMessage* segment = NewSegment(sender, -1, Buffer_GetReadAddress(source) + 1, 0, now);
    if (!segment) return;
    // Asked after the header is filled in, since the maximum is that of this segment; one byte of
    // it goes to the version. With a maximum of 200 and 500 bytes unread, the chunks carry 199,
    // 199 and 102 bytes.
    int room = wComTransport_GetMaxSize(TransportOf(sender), segment) - 1;
    uint32_t chunk = room > 0 ? (source->unread < (uint32_t)room ? source->unread : (uint32_t)room) : 0;
    if (chunk == 0 || Buffer_AddUInt8(&segment->body, wComSegment_VERSION) != 0 ||
        Buffer_AddBuffer(&segment->body, Buffer_GetReadPtr(source), chunk) != 0) {
        if (chunk == 0) LOG_ERR("No room for a chunk below (maximum %i)", room + 1);
        return Abandon(sender, segment, now);
    }
    // The bytes were copied without moving the read position, so a lost chunk is taken from the
    // same place again.
    Release(sender, segment, wComSegmentSender_TransferCallback, wComSegmentSender_State_Transfering,
            ComMessage_Event_TRANSFERING, now);
}

static void SendConfirm(wComSegmentSender* sender, uint64_t now) {
    // Address and size both set mark a confirm. The size repeats the announced length, and the
    // receiver refuses any other.
    ComMessage* segment = NewSegment(sender, 1, 1, sender->message->body.length, now);
    if (!segment) return;
    if (Buffer_AddUInt8(&segment->body, wComSegment_VERSION) != 0) return Abandon(sender, segment, now);
    Release(sender, segment, wComSegmentSender_ConfirmCallback, wComSegmentSender_State_Confirming,
            ComMessage_Event_TRANSFERING, now);
}

// Hands the message back: after a confirmed transfer a message that waits for
// an answer waits for it under its own timeout, counted from now; anything
// else (and every failed transfer, whose outcome was already told) is removed.
static void HandBack(wComSegmentSender* sender, uint64_t now) {
    ComMessage* message = sender->message;
    // Let go first, so that wComSegmentSender_DisposePtr finds nothing left to hand back.
    sender->message = nullptr;
    if (!message) return;
    bool waits = message->type == ComMessage_Type_Request ||
                 message->type == ComMessage_Type_ServiceRequest || message->type == ComMessage_Type_Ack;
    // A confirmed Request goes on to wait for its answer, while a confirmed Response is finished
    // and removed. After a failure completed is still 0, so a Request is removed as well.
    if (sender->completed && waits) {
        message->time = now;
        message->transportTime = 0;
        message->state = ComMessage_State_WAITING;
    } else {
        message->state = ComMessage_State_REMOVE;
    }
}

// ---- work ----

void wComSegmentSender_Work(wComSegmentSender* sender, uint64_t now) {
    if (sender->state == wComSegmentSender_State_Dispose) return;
    if (sender->deadline == 0) sender->deadline = Deadline(sender, now);
    // An expired deadline overrides a running pause, and the switch below reports the timeout in
    // the same call. Remove is exempt, so it goes on waiting for its segments however late it
    // gets.
    if (now >= sender->deadline) {
        if (sender->state != wComSegmentSender_State_Remove)
            wComSegmentSender_SetState(sender, wComSegmentSender_State_Timeout);
    } else if (sender->suspend && now < sender->suspend) {
        return;
    }
    sender->suspend = 0;
    // Without a message there is nothing to send and nobody to tell, so the end comes without an
    // event.
    if (sender->state != wComSegmentSender_State_Remove && !sender->message) {
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Remove);
        return;
    }
    switch (sender->state) {
    case wComSegmentSender_State_Initiated:
        sender->deadline = Deadline(sender, now);
        // Only announces the transfer; the request follows on the next call.
        Raise(sender, ComMessage_Event_SEGMENTED, nullptr, now);
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Request);
        break;
    case wComSegmentSender_State_Request:
        SendRequest(sender, now);
        break;
    case wComSegmentSender_State_Transfer:
        SendChunk(sender, now);
        break;
    case wComSegmentSender_State_Confirm:
        SendConfirm(sender, now);
        break;
    case wComSegmentSender_State_Done:
        // Tells HandBack that the peer has the whole message; the other endings leave it 0.
        sender->completed = 1;
        Raise(sender, ComMessage_Event_CONFIRMED, nullptr, now);
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Remove);
        break;
    case wComSegmentSender_State_Timeout:
        Raise(sender, ComMessage_Event_TIMEOUT, nullptr, now);
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Remove);
        break;
    case wComSegmentSender_State_Error:
        Raise(sender, ComMessage_Event_ERROR, nullptr, now);
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Remove);
        break;
    case wComSegmentSender_State_Remove:
        // Each counted segment has a callback holding this sender's address. If the sender were
        // freed earlier, that segment's removal would be reported to freed memory.
        if (sender->inFlight > 0) break;
        HandBack(sender, now);
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Dispose);
        break;
    // Requesting, Transfering and Confirming wait for a callback; if none comes, the deadline ends
    // them.
    default:
        break;
    }
}

// ---- callbacks ----

static bool Released(wComSegmentSender* sender, uint32_t event) {
    // Each callback asks this first. A removal only lowers the count and never moves the transfer,
    // so it can arrive in any state, also long after the outcome is known.
    if (event != ComMessage_Event_REMOVED) return false;
    if (sender->inFlight > 0) sender->inFlight--;
    return true;
}

// Sets what the work step does next and how long it waits before that. Segments still in flight
// can report a failure after the end, and then neither state nor pause may change.
static void Retry(wComSegmentSender* sender, uint8_t state, uint64_t now, uint64_t delay) {
    // A transfer already ended (its message gone, or its outcome told) stays ended.
    if (sender->state >= wComSegmentSender_State_Done) return;
    wComSegmentSender_SetState(sender, state);
    sender->suspend = now + delay;
}

int wComSegmentSender_RequestCallback(void* context, uint32_t event, ComMessage* segment, void* object,
                                      void* nowArg) {
    (void)segment;
    wComSegmentSender* sender = (wComSegmentSender*)context;
    uint64_t now = wComTransport_EventTime(nowArg);
    if (Released(sender, event)) return 0;
    // Status, allow and reason are read one after the other, each only when the byte before calls
    // for it. Branches that merely log fall through to the Retry at the end, which sends a new
    // request after 1000 ms; a BUSY answer takes that way too.
    if (event == ComMessage_Event_RESPONSE) {
        ComMessage* answer = (ComMessage*)object;
        uint8_t status = 0;
        if (!answer || Buffer_ReadUInt8(&answer->body, &status) != 0) {
            LOG_ERR("wComSegment_RequestCallback: Buffer_Read success error!");
        } else if (status != wComSegment_Request_ACCEPTED) {
            LOG_DBG("wComSegment_RequestCallback: success = %i", status);
        } else if (Buffer_ReadUInt8(&answer->body, &sender->allow) != 0) {
            LOG_ERR("wComSegment_RequestCallback: Buffer_Read allow error!");
        } else if (sender->allow == wComSegment_ALLOWED) {
            // A late permission must not reopen a transfer that has ended.
            if (sender->state >= wComSegmentSender_State_Done) return 1;
            sender->deadline = Deadline(sender, now);
            wComSegmentSender_SetState(sender, wComSegmentSender_State_Transfer);
            return 1;
        } else if (sender->allow >= 2) {
            LOG_DBG("wComSegment_RequestCallback: allow = %u", sender->allow);
        } else {
            uint8_t reason = 0;
            if (Buffer_ReadUInt8(&answer->body, &reason) != 0) {
                LOG_ERR("wComSegment_RequestCallback: Buffer_Read reason error!");
            } else if (reason < wComSegmentSender_DeniedReason_COUNT) {
                LOG_DBG("Segment transfer denied: %s", wComSegmentSender_DeniedReason_PRI[reason]);
                if (sender->state < wComSegmentSender_State_Done) {
                    // A known reason is final. The event is raised here and the state skips Error,
                    // which would raise it a second time. A message of 100000 bytes against the
                    // receiver's limit of 65536 ends here with TooLarge and is later removed from
                    // the queue.
                    Raise(sender, ComMessage_Event_ERROR, nullptr, now);
                    wComSegmentSender_SetState(sender, wComSegmentSender_State_Remove);
                }
                return 0;
            } else {
                LOG_DBG("wComSegment_RequestCallback: reason = %u", reason);
            }
        }
    } else if (event == ComMessage_Event_ERROR) {
        LOG_ERR("wComSegmentSender_RequestCallback: ComMessage_Event_ERROR");
    } else if (event == ComMessage_Event_TIMEOUT) {
        LOG_DBG("wComSegmentSender_RequestCallback: ComMessage_Event_TIMEOUT");
    } else {
        // Other events are not failures and must not cause another request.
        return 0;
    }
    Retry(sender, wComSegmentSender_State_Request, now, SUSPEND_LONG_MS);
    return 0;
}

int wComSegmentSender_TransferCallback(void* context, uint32_t event, ComMessage* segment, void* object,
                                       void* nowArg) {
    wComSegmentSender* sender = (wComSegmentSender*)context;
    uint64_t now = wComTransport_EventTime(nowArg);
    if (Released(sender, event)) return 0;
    if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
        if (event == ComMessage_Event_ERROR)
            LOG_ERR("wComSegmentSender_TransferCallback: ComMessage_Event_ERROR");
        else
            LOG_DBG("wComSegmentSender_TransferCallback: ComMessage_Event_TIMEOUT");
        // The read position has not moved, so the same bytes go out again. If the first copy did
        // arrive, the receiver does not count them twice.
        Retry(sender, wComSegmentSender_State_Transfer, now, SUSPEND_SHORT_MS);
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE) return 0;
    ComMessage* answer = (ComMessage*)object;
    uint8_t status = 0;
    uint32_t written = 0;
    // The chunk this segment carried: a peer cannot claim more was written.
    uint32_t sent = segment && segment->body.length ? segment->body.length - 1 : 0;
    if (!answer || Buffer_ReadUInt8(&answer->body, &status) != 0) {
        LOG_ERR("wComSegmentSender_TransferCallback: Buffer_Read success error!");
    } else if (status != wComSegment_Transfer_WRITTEN) {
        LOG_DBG("wComSegmentSender_TransferCallback: success = %i", status);
    } else if (Buffer_ReadUInt32(&answer->body, &written) != 0) {
        LOG_ERR("wComSegmentSender_TransferCallback: Buffer_Read bytesWritten error!");
    } else if (written == 0 || written > sent) {
        // Zero would renew the deadline without any progress. A null segment also ends up here,
        // because sent is then 0, so its address is never read below.
        LOG_DBG("wComSegmentSender_TransferCallback: bytesWritten = %u", written);
    } else if (!sender->message) {
        LOG_ERR("wComSegmentSender_TransferCallback: _Segment->m_Message == NULL!!");
    } else {
        if (sender->state >= wComSegmentSender_State_Done) return 1;
        // The answer may be to a resent chunk: the read position moves to the
        // end of what this segment's bytes covered, never backwards.
        Buffer* body = &sender->message->body;
        // Address 200 with 199 bytes written gives 199 + 199 = 398, where the next chunk starts.
        // Had only 100 been written, the end would be 299 and the rest would go out again.
        uint32_t end = segment->segment.address - 1 + written;
        if (end > Buffer_GetReadAddress(body)) Buffer_SetReadAddress(body, end);
        sender->deadline = Deadline(sender, now);
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Transfer);
        return 1;
    }
    // Unlike a timeout, a refusal or an unusable answer ends the transfer: the chunk is not
    // repeated, and the work step raises the error after the pause.
    Retry(sender, wComSegmentSender_State_Error, now, SUSPEND_SHORT_MS);
    return 0;
}

int wComSegmentSender_ConfirmCallback(void* context, uint32_t event, ComMessage* segment, void* object,
                                      void* nowArg) {
    (void)segment;
    wComSegmentSender* sender = (wComSegmentSender*)context;
    uint64_t now = wComTransport_EventTime(nowArg);
    if (Released(sender, event)) return 0;
    if (event == ComMessage_Event_ERROR || event == ComMessage_Event_TIMEOUT) {
        LOG_DBG("wComSegmentSender_ConfirmCallback: ComMessage_Event_TIMEOUT");
        // Repeating the confirm is enough when just its answer was lost, because the receiver
        // hands the message up once and then only answers.
        Retry(sender, wComSegmentSender_State_Confirm, now, SUSPEND_SHORT_MS);
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE) return 0;
    ComMessage* answer = (ComMessage*)object;
    uint8_t status = 0;
    if (!answer || Buffer_ReadUInt8(&answer->body, &status) != 0) {
        LOG_ERR("wComSegmentSender_ConfirmCallback: Buffer_Read success error!");
        Retry(sender, wComSegmentSender_State_Confirm, now, SUSPEND_SHORT_MS);
        return 0;
    }
    if (sender->state >= wComSegmentSender_State_Done) return 1;
    if (status == wComSegment_Confirm_ACCEPTED) {
        // Only records the success; the CONFIRMED event and the hand-back follow from the work
        // step.
        wComSegmentSender_SetState(sender, wComSegmentSender_State_Done);
    } else {
        LOG_DBG("wComSegmentSender_ConfirmCallback: success = %i", status);
        // A refusal such as INCOMPLETE starts the transfer over under the same segment id. The
        // deadline is not renewed until the new request is allowed, so the old one limits the
        // attempts.
        Retry(sender, wComSegmentSender_State_Request, now, SUSPEND_SHORT_MS);
    }
    return 1;
}

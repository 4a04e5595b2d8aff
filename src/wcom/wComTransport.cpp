// wComTransport: message identities, sending and resending, answer matching
// and confirmations, and dispatch to the devices on the transport. The
// transport owns its queued messages and its devices; whoever assembles the
// stack owns the transport and calls wComTransport_Work from its task (the
// bridge task for the main bus, the board task for the I/O board).
//
// Queued messages are freed only by the work pass (and by Dispose), so a
// message stays valid through every call that may raise its events; just
// before it is freed its devices' segment senders and receivers let go of it.
#include "wcom/wComTransport.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "wcom/wComDevice.h"

#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "wComTransport";

// ---- helpers ----

void wComTransport_SetUI16(ComValue* value, uint16_t number) {
    // The number is stored as its raw bytes in the machine's own byte order, with type and length
    // set beside it. Ids made here are matched as whole values by SameValue, so both sides of a
    // match need the same form.
    ComValue_Clear(value);
    value->type = COMVALUE_UI16;
    value->length = sizeof number;
    memcpy(value->content, &number, sizeof number);
}

void wComTransport_SetUI64(ComValue* value, uint64_t number) {
    ComValue_Clear(value);
    value->type = COMVALUE_UI64;
    value->length = sizeof number;
    memcpy(value->content, &number, sizeof number);
}

static bool SameValue(const ComValue& a, const ComValue& b) {
    return ComValue_Compare(&a, &b) == 0;
}

static bool IsNone(const ComValue& value) {
    return value.type == COMVALUE_NONE;
}

// These seven types are exactly the results wComTransport_AnswerTypeOf can give apart from NONE.
// Keep the two switches in step: a type added only there would go to the devices in
// wComTransport_MessageReceived and never reach the message that waits for it.
bool wComTransport_IsAnswerType(uint32_t type) {
    switch (type) {
    case ComMessage_Type_ConfirmAck:
    case ComMessage_Type_Response:
    case ComMessage_Type_ConfirmResponse:
    case ComMessage_Type_SegmentResponse:
    case ComMessage_Type_ConfirmSegmentResponse:
    case ComMessage_Type_ServiceResponse:
    case ComMessage_Type_ConfirmServiceResponse:
        return true;
    default:
        return false;
    }
}

bool wComTransport_WaitsForAnswer(uint32_t type) {
    return wComTransport_AnswerTypeOf(type) != ComMessage_Type_NONE;
}

// The pairs form chains that end: Request is answered by Response, Response by ConfirmResponse,
// and ConfirmResponse maps to NONE. A response is therefore both an answer to one side and a
// message that waits on the other, while a confirmation is never confirmed itself.
uint32_t wComTransport_AnswerTypeOf(uint32_t type) {
    switch (type) {
    case ComMessage_Type_Ack:
        return ComMessage_Type_ConfirmAck;
    case ComMessage_Type_Request:
        return ComMessage_Type_Response;
    case ComMessage_Type_Response:
        return ComMessage_Type_ConfirmResponse;
    case ComMessage_Type_ServiceRequest:
        return ComMessage_Type_ServiceResponse;
    case ComMessage_Type_ServiceResponse:
        return ComMessage_Type_ConfirmServiceResponse;
    case ComMessage_Type_SegmentRequest:
        return ComMessage_Type_SegmentResponse;
    case ComMessage_Type_SegmentResponse:
        return ComMessage_Type_ConfirmSegmentResponse;
    default:
        return ComMessage_Type_NONE;
    }
}

static bool IsConfirmation(uint32_t type) {
    return type == ComMessage_Type_ConfirmAck || type == ComMessage_Type_ConfirmResponse ||
           type == ComMessage_Type_ConfirmSegmentResponse || type == ComMessage_Type_ConfirmServiceResponse;
}

static bool IsSegmentAnswer(uint32_t type) {
    return type == ComMessage_Type_SegmentResponse || type == ComMessage_Type_ConfirmSegmentResponse;
}

// The result is the callback's own. Only ReceiveAnswer uses it, to decide what becomes of the
// queued message; the other callers ignore it.
static int RaiseEvent(ComMessage* message, uint32_t event, ComMessage* answer, uint64_t now) {
    return ComMessage_EventCallback(message, event, answer, wComTransport_EventData(now));
}

// ---- life cycle ----

int wComTransport_Initialize(wComTransport* transport) {
    LOG_DBG("wComTransport_Initialize: %p", (void*)transport);
    *transport = wComTransport{};
    LinkedList_Initialize(&transport->queue);
    LinkedList_Initialize(&transport->devices);
    wComTransport_SetUI16(&transport->segmentId, 0);
    return 0;
}

int wComTransport_InitializePtr(wComTransport** out) {
    void* block = WAllocator_Alloc(sizeof(wComTransport));
    if (!block) return -1;
    // The allocator hands out raw memory, so the record is constructed in place before
    // wComTransport_Initialize assigns over it. On either failure the caller's pointer is left as
    // it was.
    wComTransport* transport = new (block) wComTransport{};
    if (wComTransport_Initialize(transport) != 0) {
        WAllocator_Free(block);
        return -2;
    }
    *out = transport;
    return 0;
}

void wComTransport_Dispose(wComTransport* transport) {
    LOG_DBG("wComTransport_Dispose: %p", (void*)transport);
    // Devices first: their senders hand held messages back before the queue goes.
    while (wComDevice* device = (wComDevice*)LinkedList_RemoveFirst(&transport->devices))
        wComDevice_DisposePtr(&device);
    // The cursor may still point at a node of the device list that was just emptied.
    transport->deviceCursor = nullptr;
    while (ComMessage* message = (ComMessage*)LinkedList_RemoveFirst(&transport->queue))
        ComMessage_DisposePtr(&message);
    LinkedList_Dispose(&transport->devices);
    LinkedList_Dispose(&transport->queue);
}

void wComTransport_DisposePtr(wComTransport** transport) {
    if (!transport || !*transport) return;
    wComTransport_Dispose(*transport);
    WAllocator_Free(*transport);
    *transport = nullptr;
}

// ---- identities and sizes ----

int wComTransport_GetMaxSize(void* context, ComMessage* message) {
    wComTransport* transport = (wComTransport*)context;
    if (transport->lower.getMaxSize) return transport->lower.getMaxSize(transport->lower.context, message);
    return wComTransport_DEFAULT_MAX_SIZE;
}

uint16_t wComTransport_GetNextMessageID(wComTransport* transport) {
    // Confirmations draw a number here too, although SendConfirmation then overwrites it, so the
    // ids of successive requests may have gaps.
    return transport->nextId++;
}

int wComTransport_GetNextSegmentID(wComTransport* transport, ComValue* out) {
    ComValue_Increment(&transport->segmentId, 1);
    *out = transport->segmentId;
    return 0;
}

// ---- creating messages ----

// Room for one more message. At the limit of messages still in play (not
// marked for removal) the oldest answers that were sent and wait only for
// their confirmation go first: they are kept for a resend alone, and a peer
// that sends calls and never confirms the answers fills the queue with them.
// The device's own messages are never dropped to make room: when nothing
// else can go, the new message is refused (1). Marked messages are freed at
// the next pass; until then at most twice the limit are held in all.
static bool IsDroppableAnswer(const ComMessage* message) {
    // Only the WAITING state qualifies: an answer that is still ENQUEUED has yet to go out, first
    // or again, and one that is SEGMENTED is still held by its sender.
    return message->state == ComMessage_State_WAITING &&
           (message->type == ComMessage_Type_Response || message->type == ComMessage_Type_ServiceResponse ||
            message->type == ComMessage_Type_SegmentResponse);
}

// The list's own count cannot serve here, because marked messages stay linked until the next work
// pass. Each call walks the whole queue.
static int InPlay(const wComTransport* transport) {
    int count = 0;
    for (LinkedList_Node* node = transport->queue.head; node; node = node->next)
        count += ((ComMessage*)node->item)->state != ComMessage_State_REMOVE;
    return count;
}

static void LogQueue(const wComTransport* transport) {
    for (LinkedList_Node* node = transport->queue.head; node; node = node->next) {
        ComMessage* message = (ComMessage*)node->item;
        char function[160], channel[160];
        // Function and channel are copied out before the next ComValue_ToString call, so that one
        // log line can show all three texts. Each copy is cut at 159 characters.
        snprintf(function, sizeof function, "%s", ComValue_ToString(&message->function));
        snprintf(channel, sizeof channel, "%s", ComValue_ToString(&message->channel));
        LOG_WRN("function: %s, channel: %s, method: %s", function, channel, ComValue_ToString(&message->method));
    }
}

// This is more than a question: it may mark an answer for removal to make room. With a limit of
// 256 and 256 messages in play, one marked answer leaves 255 and the new message makes it 256
// again. The marked ones stay linked, so 512 records in the list mean refusal whatever their
// states.
static bool QueueFull(wComTransport* transport) {
    // A limit of zero or less switches the check off, and the queue then grows without bound.
    if (transport->queueLimit <= 0) return false;
    bool full = transport->queue.count >= 2 * transport->queueLimit;
    if (!full && InPlay(transport) >= transport->queueLimit) {
        ComMessage* oldest = nullptr;
        // Oldest means nearest the head of the queue, not earliest created: AgeMessage moves a
        // message to the end for each resend.
        for (LinkedList_Node* node = transport->queue.head; node && !oldest; node = node->next)
            if (IsDroppableAnswer((ComMessage*)node->item)) oldest = (ComMessage*)node->item;
        if (oldest) {
            if (transport->burstDropped++ == 0)
                LOG_WRN("Transport queue at %i: dropping the oldest answers that wait for their confirmation",
                        transport->queueLimit);
            transport->answersDropped++;
            // Marking is enough to lower the count of InPlay. The record, its REMOVED event and
            // its memory are left to the work pass, so a pointer held by a caller further up stays
            // valid.
            oldest->state = ComMessage_State_REMOVE;
        } else {
            full = true;
        }
    }
    if (!full) return false;
    if (!transport->burstRefusing) {
        LOG_WRN("Transport queue is full!");
        LogQueue(transport);
    }
    // The flag keeps the queue from being logged again for every refused message; EndBurst clears
    // it.
    transport->burstRefusing = 1;
    transport->messagesRefused++;
    return true;
}

// A burst ends when the queue is back under its limit: what it cost is logged once.
static void EndBurst(wComTransport* transport) {
    // Without a burst this returns at once, so ordinary passes do not pay for the count.
    if (!transport->burstDropped && !transport->burstRefusing) return;
    if (InPlay(transport) >= transport->queueLimit) return;
    LOG_WRN("Transport queue burst over: %u answers dropped, %u messages refused in all",
            transport->burstDropped, transport->messagesRefused);
    transport->burstDropped = 0;
    transport->burstRefusing = 0;
}

// Once the message is listed, the queue owns it; if listing fails it is freed here and the caller
// gets nothing. State INIT keeps it out of both sending and ageing until wComTransport_SendMessage
// releases it, so the caller can fill it over several passes.
static int NewQueued(wComTransport* transport, uint32_t type, int32_t bodySize, ComMessage** out,
                     int listCode, const char* listText) {
    ComMessage* message = nullptr;
    if (ComMessage_InitializePtr(type, bodySize, &message) != 0) return -1;
    if (LinkedList_AddLast(&transport->queue, message) != 0) {
        ComMessage_DisposePtr(&message);
        return LOG_FAIL(listCode, "%s", listText);
    }
    message->state = ComMessage_State_INIT;
    *out = message;
    return 0;
}

int wComTransport_CreateMessage(wComTransport* transport, uint32_t type, int32_t bodySize, ComMessage** out) {
    if (QueueFull(transport)) return 1;
    ComMessage* message = nullptr;
    int rc = NewQueued(transport, type, bodySize, &message, -2, "FAILED 1!");
    if (rc != 0) return rc;
    // The number is drawn only after the message is listed, so a refused or failed creation does
    // not use one up.
    wComTransport_SetUI16(&message->id, wComTransport_GetNextMessageID(transport));
    *out = message;
    return 0;
}

int wComTransport_CreateReponseMessage(wComTransport* transport, int32_t bodySize, const ComMessage* request,
                                       ComMessage** out) {
    uint32_t type;
    // The type is checked before QueueFull, so a call with a wrong type cannot cost a waiting
    // answer its place.
    switch (request->type) {
    case ComMessage_Type_Request:
        type = ComMessage_Type_Response;
        break;
    case ComMessage_Type_SegmentRequest:
        type = ComMessage_Type_SegmentResponse;
        break;
    case ComMessage_Type_ServiceRequest:
        type = ComMessage_Type_ServiceResponse;
        break;
    default:
        return -2;
    }
    if (QueueFull(transport)) return 1;
    ComMessage* response = nullptr;
    int rc = NewQueued(transport, type, bodySize, &response, -3, "FAILED 2!");
    if (rc != 0) return rc;
    // The answer takes the request's id and not a new one from the counter, because the peer finds
    // its request by that id. The swapped addresses serve the same search: a request from A to B
    // is answered from B to A, and wComTransport_GetRequestMessage compares the queued source with
    // the answer's destination.
    response->id = request->id;
    response->dst = request->src;
    response->src = request->dst;
    response->sequence = request->sequence;
    response->network = request->network;
    response->function = request->function;
    response->channel = request->channel;
    response->method = request->method;
    response->segment = request->segment;
    // An answer speaks its request's protocol. Left cleared, a WCOM response
    // is never confirmed, waits out its time-out in the queue, and steady
    // traffic then fills the queue and its flush drops calls.
    response->proto = request->proto;
    *out = response;
    return 0;
}

int wComTransport_CopyMessage(wComTransport* transport, const ComMessage* message, ComMessage** out) {
    ComMessage* copy = nullptr;
    int32_t capacity = message->body.length ? (int32_t)message->body.length : -1;
    // Every failure becomes -1 here, including the 1 that means a full queue.
    if (wComTransport_CreateMessage(transport, message->type, capacity, &copy) != 0) return -1;
    if (ComMessage_Clone(copy, message) != 0) {
        // The copy is already in the queue, so it is marked for the work pass and not freed
        // directly.
        wComTransport_DestroyMessage(transport, copy);
        return -1;
    }
    *out = copy;
    return 0;
}

int wComTransport_SendMessage(wComTransport* transport, ComMessage* message, uint64_t timeout,
                              int32_t resendCount) {
    (void)transport;
    // Only a message in INIT can be released, so a second call cannot restart the timeout or the
    // resends of one already under way.
    if (message->state != ComMessage_State_INIT) return 1;
    // Expiry is later judged against the time passed to wComTransport_Work and
    // wComTransport_NextMessage, so those callers must use the same monotonic clock.
    message->time = SystemMonotonicMS();
    message->timeout = timeout < wComTransport_MIN_TIMEOUT_MS ? wComTransport_MIN_TIMEOUT_MS : timeout;
    // The count includes the first sending. With a timeout of 3000 and a count of 3, sendings fall
    // due at 0, 1000 and 2000 ms. A count of 1, 0 or below is stored as 0, which also guards the
    // divisions by the limit.
    message->resendLimit = resendCount > 1 ? (uint32_t)resendCount : 0;
    message->retry = 0;
    message->transportTime =
        message->resendLimit ? message->time + message->timeout / message->resendLimit : 0;
    // Nothing is sent at this point: the message waits until the layer below asks for it through
    // wComTransport_NextMessage.
    message->state = ComMessage_State_ENQUEUED;
    return 0;
}

void wComTransport_DestroyMessage(wComTransport* transport, ComMessage* message) {
    (void)transport;
    // The message is only marked, which is why this may be called from the message's own
    // callbacks. A REMOVED event still follows when the work pass frees it.
    if (message) message->state = ComMessage_State_REMOVE;
}

// Marked messages are included, since their REMOVED event is still to come and would otherwise
// reach a context that may be gone.
void wComTransport_RemoveCallbacks(wComTransport* transport, void* context) {
    for (LinkedList_Node* node = transport->queue.head; node; node = node->next)
        ComMessage_RemoveCallback((ComMessage*)node->item, context);
}

bool wComTransport_HoldsMessage(wComTransport* transport, const ComMessage* message) {
    return message && LinkedList_IndexOf(&transport->queue, message) >= 0;
}

// ---- matching ----

// The queued message of the paired type with the answer's id, sent by the
// answer's addressee to the answer's sender (or to everyone). Messages already
// marked for removal no longer take answers.
int wComTransport_GetRequestMessage(wComTransport* transport, const ComMessage* answer, ComMessage** out) {
    // For segment answers the id and addresses are not enough: both sides must also carry the same
    // transfer identity, and an empty one on either side never matches.
    bool segmentPair = IsSegmentAnswer(answer->type);
    for (LinkedList_Node* node = transport->queue.head; node; node = node->next) {
        ComMessage* queued = (ComMessage*)node->item;
        if (queued->state == ComMessage_State_REMOVE) continue;
        // The state need not be WAITING: a message that is ENQUEUED again for a resend still takes
        // its answer. If several fit, the first in queue order wins.
        if (wComTransport_AnswerTypeOf(queued->type) != answer->type) continue;
        if (!SameValue(queued->id, answer->id)) continue;
        if (!SameValue(queued->src, answer->dst)) continue;
        if (!IsNone(queued->dst) && !SameValue(queued->dst, answer->src)) continue;
        if (segmentPair && (IsNone(queued->segment.id) || IsNone(answer->segment.id) ||
                            !SameValue(queued->segment.id, answer->segment.id)))
            continue;
        *out = queued;
        return 0;
    }
    return 1;
}

// A bodiless confirmation of a received message, released at once.
static int SendConfirmation(wComTransport* transport, const ComMessage* received, uint32_t type,
                            bool withSegment) {
    ComMessage* confirm = nullptr;
    // A confirmation passes through the same queue and limit as other messages, so it can be
    // refused when the queue is full.
    if (wComTransport_CreateMessage(transport, type, 0, &confirm) != 0) return -1;
    confirm->id = received->id;
    confirm->sequence = received->sequence;
    confirm->network = received->network;
    confirm->function = received->function;
    confirm->channel = received->channel;
    if (withSegment) confirm->segment = received->segment;
    confirm->dst = received->src;
    confirm->src = received->dst;
    // Confirmation types wait for no answer and are sent without resends here, so
    // wComTransport_NextMessage marks them for removal as soon as they are handed down.
    if (wComTransport_SendMessage(transport, confirm, wComTransport_CONFIRM_TIMEOUT_MS, 0) != 0) {
        wComTransport_DestroyMessage(transport, confirm);
        return -1;
    }
    return 0;
}

static int ReceiveAnswer(wComTransport* transport, ComMessage* answer, uint64_t now) {
    ComMessage* queued = nullptr;
    // An answer without a queued partner raises no event and is not confirmed.
    if (wComTransport_GetRequestMessage(transport, answer, &queued) != 0) return 0;
    bool confirmation = IsConfirmation(answer->type);
    // The event comes before the confirmation and before any change of state. The callback's
    // result steers the rest, but it has no effect when the answer is itself a confirmation.
    int result = RaiseEvent(queued, confirmation ? ComMessage_Event_CONFIRMED : ComMessage_Event_RESPONSE,
                            answer, now);
    // An answer can overtake the last segment answer of a message still held
    // by its segment sender; it ends that message like any other, and the
    // sender lets go of it on the removal.
    if (confirmation) {
        queued->state = ComMessage_State_REMOVE;
        return 1;
    }
    if (answer->proto == ComMessage_ProtoType_WCOM) {
        uint32_t confirmType = answer->type == ComMessage_Type_Response ? ComMessage_Type_ConfirmResponse
                               : answer->type == ComMessage_Type_SegmentResponse
                                   ? ComMessage_Type_ConfirmSegmentResponse
                                   : ComMessage_Type_ConfirmServiceResponse;
        (void)SendConfirmation(transport, answer, confirmType, true);
    }
    // A message sent to everyone can draw answers from several peers, so only a result of 1 ends
    // it. Any other result leaves it queued for further answers until it times out.
    if (IsNone(queued->dst)) {
        if (result == 1) queued->state = ComMessage_State_REMOVE;
        return 1;
    }
    if (result == 2) return 1;
    if (result == 3) {
        // An ENQUEUED message goes back to WAITING, which cancels a resend that was due but not
        // yet handed down. The original timeout keeps running; clearing the resend time only stops
        // new sendings.
        if (queued->state != ComMessage_State_SEGMENTED) queued->state = ComMessage_State_WAITING;
        queued->transportTime = 0;
        return 1;
    }
    // Results 0 and 1, and any other value not handled above, finish the message.
    queued->state = ComMessage_State_REMOVE;
    return 1;
}

static bool IsTimeMessage(const ComMessage* message) {
    return message->type == ComMessage_Type_Service && IsNone(message->network) && IsNone(message->src) &&
           IsNone(message->dst) && message->method.type == COMVALUE_STRING &&
           strcmp((const char*)message->method.content, "UTC") == 0;
}

// An empty network on either side counts as a match, so only two different networks keep a message
// away. A device does not hear messages that carry its own id as source. A message with a
// destination goes only to the device with that id, while one without a destination goes to every
// other device on the network.
static bool DeviceHears(const wComDevice* device, const ComMessage* message) {
    if (device->removal) return false;
    if (!IsNone(device->network) && !IsNone(message->network) &&
        !SameValue(device->network, message->network))
        return false;
    if (!IsNone(device->id) && SameValue(message->src, device->id)) return false;
    if (!IsNone(message->dst) && !SameValue(message->dst, device->id)) return false;
    return true;
}

int wComTransport_MessageReceived(void* context, ComMessage* message, uint64_t now) {
    wComTransport* transport = (wComTransport*)context;
    // Answers are settled against the queue alone and never offered to the devices or the owner.
    if (wComTransport_IsAnswerType(message->type)) return ReceiveAnswer(transport, message, now);

    if (IsTimeMessage(message)) {
        uint8_t variant = 0;
        if (Buffer_ReadUInt8(&message->body, &variant) == 0 && variant == 1 &&
            Buffer_ReadDouble(&message->body, &transport->utcTime) == 0)
            LOG_DBG("wComTransport_MessageReceived: Updated UTC from server to %f", transport->utcTime);
    }

    // Devices read from the shared body and move its read position, so the position is noted here
    // and restored after each device. Without that, the second device would start where the first
    // one stopped.
    uint32_t start = Buffer_GetReadAddress(&message->body);
    int taken = 0;
    for (LinkedList_Node* node = transport->devices.head; node;) {
        LinkedList_Node* next = node->next;
        wComDevice* device = (wComDevice*)node->item;
        if (DeviceHears(device, message)) {
            // The walk does not stop at the first taker: every device that hears the message gets
            // it.
            if (wComDevice_MessageReceived(device, message, now) == 1) taken++;
            int rc = Buffer_SetReadAddress(&message->body, start);
            if (rc != 0) {
                LOG_ERR("TR. Buffer_SetReadPtr: %i", rc);
                ComMessage_Print("1. Bridge_MessageReceived", message);
            }
        }
        node = next;
    }
    if (!taken && transport->upper.received)
        taken = transport->upper.received(transport->upper.context, message, now) == 1;
    if (!taken) return -3;
    // An Ack is confirmed only once somebody has taken it. If the confirmation cannot be queued
    // the result is -3 as well, even though the message was delivered.
    if (message->type == ComMessage_Type_Ack &&
        SendConfirmation(transport, message, ComMessage_Type_ConfirmAck, false) != 0)
        return -3;
    return 1;
}

// ---- sending ----

int wComTransport_NextMessage(void* context, ComMessage* lower, uint64_t now) {
    wComTransport* transport = (wComTransport*)context;
    for (LinkedList_Node* node = transport->queue.head; node; node = node->next) {
        ComMessage* message = (ComMessage*)node->item;
        if (message->state != ComMessage_State_ENQUEUED) continue;
        // The comparison mirrors the one in AgeMessage, so at any given time a message is either
        // still sendable or expired, never both.
        if (message->time + message->timeout <= now) continue; // expired: the work pass times it out
        if (ComMessage_Clone(lower, message) != 0) {
            LOG_ERR("Message of %u bytes does not fit the layer below!", message->body.length);
            // The work pass reports the error to the message's callbacks and then removes it. The
            // loop goes on, so one oversized message does not hold up those behind it.
            message->state = ComMessage_State_ERROR;
            continue;
        }
        lower->timeout = message->timeout;
        // A message that expects neither an answer nor a resend is finished once handed down, and
        // gets SENT and REMOVED but no DONE or TIMEOUT. The state is set before the event, so a
        // callback that changes it, for example by destroying the message, has the last word.
        message->state = message->resendLimit || wComTransport_WaitsForAnswer(message->type)
                             ? ComMessage_State_WAITING
                             : ComMessage_State_REMOVE;
        RaiseEvent(message, message->retry == 0 ? ComMessage_Event_SENT : ComMessage_Event_RESENT, nullptr,
                   now);
        return 1;
    }

    uint8_t area[ComMessage_MAX_SIZE];
    ComMessage local;
    // Devices and owner build their message in this stack buffer, and the lower message is touched
    // only when one of them produces something. The buffer ends with this call, so the result is
    // copied down before returning.
    Buffer_Set(&local.body, area, sizeof area);

    // Queued messages always go first; after them the owner and the devices take turns. With
    // devices A and B, an idle owner sets the cursor to A and the call returns 0. The next call
    // asks A, then B, and if both are idle it returns 0 with the cursor null, so the owner is
    // asked after that. Without devices the cursor stays null and the owner is asked each time.
    if (transport->deviceCursor) {
        while (LinkedList_Node* node = transport->deviceCursor) {
            // The cursor moves on before the device is asked, so a device that has produced a
            // message waits until the rest have had their turn.
            transport->deviceCursor = node->next;
            wComDevice* device = (wComDevice*)node->item;
            if (device->removal) continue;
            if (wComDevice_NextMessage(device, &local, now) == 1) {
                ComMessage_Copy(lower, &local);
                return 1;
            }
        }
        return 0;
    }
    if (transport->upper.next && transport->upper.next(transport->upper.context, &local, now) == 1) {
        ComMessage_Copy(lower, &local);
        return 1;
    }
    transport->deviceCursor = transport->devices.head;
    return 0;
}

// ---- ageing ----

static void FreeQueued(wComTransport* transport, LinkedList_Node* node, uint64_t now) {
    ComMessage* message = (ComMessage*)node->item;
    // The order matters: the callbacks and the devices still receive the message as a live record,
    // so unlinking and freeing come last.
    RaiseEvent(message, ComMessage_Event_REMOVED, nullptr, now);
    for (LinkedList_Node* d = transport->devices.head; d; d = d->next)
        wComDevice_MessageRemoved((wComDevice*)d->item, message);
    LinkedList_Remove(&transport->queue, message);
    ComMessage_DisposePtr(&message);
}

static void AgeMessage(wComTransport* transport, LinkedList_Node* node, uint64_t now) {
    ComMessage* message = (ComMessage*)node->item;
    switch (message->state) {
    // A message in INIT has no start time yet, and a SEGMENTED one is in the hands of its segment
    // sender, so neither may time out here.
    case ComMessage_State_INIT:
    case ComMessage_State_SEGMENTED:
        return;
    case ComMessage_State_REMOVE:
        FreeQueued(transport, node, now);
        return;
    case ComMessage_State_ERROR:
        RaiseEvent(message, ComMessage_Event_ERROR, nullptr, now);
        // The event is raised in this pass and the record freed in the next one.
        message->state = ComMessage_State_REMOVE;
        return;
    default:
        break;
    }
    if (now >= message->time + message->timeout) {
        // DONE is for messages that expect no answer and have gone out as often as asked. With a
        // limit of 3 and two resends, retry is 2 and 2 + 1 reaches 3, so the end of the timeout is
        // a success; a Request in the same position gets TIMEOUT.
        bool done = !wComTransport_WaitsForAnswer(message->type) && message->resendLimit &&
                    (uint32_t)message->retry + 1 >= message->resendLimit;
        RaiseEvent(message, done ? ComMessage_Event_DONE : ComMessage_Event_TIMEOUT, nullptr, now);
        // The state is set after the event, so a callback cannot keep an expired message alive.
        message->state = ComMessage_State_REMOVE;
        return;
    }
    // A resend time of 0 means no resends, either because none were asked for or because a
    // response callback chose to keep waiting.
    if (message->state == ComMessage_State_WAITING && message->transportTime &&
        now >= message->transportTime) {
        message->retry++;
        if (message->retry >= message->resendLimit) {
            message->transportTime = 0;
            message->state = ComMessage_State_REMOVE;
            return;
        }
        // The next resend is counted from now and not from the time it was due, so a late work
        // pass shifts the later ones instead of bunching them.
        message->transportTime = now + message->timeout / message->resendLimit;
        message->state = ComMessage_State_ENQUEUED;
        // The resend queues up behind messages already waiting, so repeated traffic does not hold
        // back first sendings.
        LinkedList_MoveToEnd(&transport->queue, message);
    }
}

void wComTransport_Work(wComTransport* transport, uint64_t now) {
    // A callback raised by the walk may end up here again; a nested walk could free the very
    // message, or the saved next node, that the outer walk stands on.
    if (transport->working) return;
    transport->working = 1;
    // The walk keeps the next node first: callbacks may add, release and mark
    // messages, and only this walk unlinks them.
    LinkedList_Node* last = transport->queue.count > 1 ? transport->queue.tail : transport->queue.head;
    for (LinkedList_Node* node = transport->queue.head; node;) {
        LinkedList_Node* next = node->next;
        // This is decided before ageing, because afterwards the node may be freed or moved to the
        // end.
        bool end = node == last;
        AgeMessage(transport, node, now);
        if (end) break; // messages moved behind it or created during the walk wait for the next pass
        node = next;
    }

    EndBurst(transport);

    for (LinkedList_Node* node = transport->devices.head; node; node = node->next) {
        wComDevice* device = (wComDevice*)node->item;
        if (!device->removal) {
            wComDevice_Work(device, now);
            continue;
        }
        // The node is about to be freed, so a cursor resting on it must move on first, or
        // wComTransport_NextMessage would follow a dead node.
        if (transport->deviceCursor == node) transport->deviceCursor = node->next;
        LinkedList_Remove(&transport->devices, device);
        wComDevice_DisposePtr(&device);
        // The loop cannot step on from a removed node, so it ends here. Devices behind it are
        // worked in the next pass, and several marked devices leave one pass at a time.
        break;
    }
    transport->working = 0;
}

// ---- devices ----

int wComTransport_CreateDevice(wComTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                               wComDevice** out) {
    wComDevice* device = nullptr;
    if (wComDevice_InitializePtr(transport, deviceId, networkId, &device) != 0) return -1;
    LOG_DBG("wComTransport_CreateDevice: %p > %p", (void*)transport, (void*)device);
    if (LinkedList_AddLast(&transport->devices, device) != 0) {
        wComDevice_DisposePtr(&device);
        return -2;
    }
    // The transport owns the device from here on; the pointer handed out is only a reference, to
    // be given back through wComTransport_RemoveDevice.
    if (out) *out = device;
    return 0;
}

int wComTransport_GetDevice(wComTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                            wComDevice** out) {
    ComValue none;
    // A null argument is compared as a default ComValue and is not a wildcard. Both identities
    // must be equal, which is stricter than DeviceHears, where an empty network matches every
    // other.
    if (!deviceId) deviceId = &none;
    if (!networkId) networkId = &none;
    for (LinkedList_Node* node = transport->devices.head; node; node = node->next) {
        wComDevice* device = (wComDevice*)node->item;
        if (SameValue(device->id, *deviceId) && SameValue(device->network, *networkId)) {
            if (out) *out = device;
            return 0;
        }
    }
    return 1;
}

void wComTransport_RemoveDevice(wComTransport* transport, wComDevice** device) {
    if (!device || !*device) return;
    LOG_DBG("wComTransport_RemoveDevice: %p > %p", (void*)transport, (void*)*device);
    // The record stays in the device list until the work pass unlinks it, so a device can be
    // removed while wComTransport_MessageReceived or the work pass is walking that list.
    wComDevice_Dispose(*device);
    *device = nullptr;
}

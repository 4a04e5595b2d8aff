// wComDevice: one party on a wCom transport. The transport owns the device
// record and drives it (dispatch of received messages, the outgoing round,
// the work step from the transport's own task); the device owns its segment
// senders and receivers and lists, but does not own, the sessions opened on
// it. Sessions are reached only through the hook table the session layer
// installs (wComDevice_SetSessionHooks).
#include "wcom/wComDevice.h"

#include "Libs/JSON.h"
#include "Libs/uuid.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "wcom/wComSegmentReceiver.h"
#include "wcom/wComSegmentSender.h"
#include "wcom/wComTransport.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

static const char LOG_TAG[] = "wComDevice";

static const wComDevice_SessionHooks* s_SessionHooks = nullptr;

void wComDevice_SetSessionHooks(const wComDevice_SessionHooks* hooks) {
    s_SessionHooks = hooks;
}

const wComDevice_SessionHooks* wComDevice_GetSessionHooks() {
    return s_SessionHooks;
}

static wComDevice_SessionIdentity IdentityOf(wComSession* session) {
    wComDevice_SessionIdentity identity;
    if (s_SessionHooks && s_SessionHooks->identity) s_SessionHooks->identity(session, &identity);
    return identity;
}

static bool Same(const ComValue* a, const ComValue* b) {
    static const ComValue none;
    return ComValue_Compare(a ? a : &none, b ? b : &none) == 0;
}

static bool IsNone(const ComValue* value) {
    return !value || value->type == COMVALUE_NONE;
}

// ---- life cycle ----

int wComDevice_Initialize(wComDevice* device, wComTransport* transport, const ComValue* deviceId,
                          const ComValue* networkId) {
    *device = wComDevice{};
    device->transport = transport;
    if (deviceId && deviceId->type != COMVALUE_NONE) {
        device->id = *deviceId;
    } else {
        uuid fresh;
        uuid_Generate(&fresh);
        device->id.type = COMVALUE_UUID;
        device->id.length = UUID_SIZE;
        memcpy(device->id.content, fresh.data, UUID_SIZE);
    }
    if (networkId) device->network = *networkId;
    LinkedList_Initialize(&device->sessions);
    LinkedList_Initialize(&device->receivers);
    LinkedList_Initialize(&device->senders);
    return 0;
}

int wComDevice_InitializePtr(wComTransport* transport, const ComValue* deviceId, const ComValue* networkId,
                             wComDevice** out) {
    void* block = WAllocator_Alloc(sizeof(wComDevice));
    if (!block) return -1;
    wComDevice* device = new (block) wComDevice{};
    if (wComDevice_Initialize(device, transport, deviceId, networkId) != 0) {
        WAllocator_Free(block);
        return -2;
    }
    *out = device;
    return 0;
}

void wComDevice_Dispose(wComDevice* device) {
    device->removal = 1;
}

void wComDevice_Cleanup(wComDevice* device) {
    LOG_DBG("wComDevice_Dispose(%p): %s", (void*)device, ComValue_ToString_ex(&device->id));
    while (wComSession* session = (wComSession*)LinkedList_RemoveFirst(&device->sessions))
        if (s_SessionHooks && s_SessionHooks->detach) s_SessionHooks->detach(session);
    device->cursor = nullptr;
    while (wComSegmentReceiver* receiver = (wComSegmentReceiver*)LinkedList_RemoveFirst(&device->receivers))
        wComSegmentReceiver_DisposePtr(&receiver);
    while (wComSegmentSender* sender = (wComSegmentSender*)LinkedList_RemoveFirst(&device->senders))
        wComSegmentSender_DisposePtr(&sender);
    LinkedList_Dispose(&device->sessions);
    LinkedList_Dispose(&device->receivers);
    LinkedList_Dispose(&device->senders);
    device->removal = 0;
}

void wComDevice_DisposePtr(wComDevice** device) {
    if (!device || !*device) return;
    wComDevice_Cleanup(*device);
    WAllocator_Free(*device);
    *device = nullptr;
}

void wComDevice_SetNetworkID(wComDevice* device, const ComValue* networkId) {
    if (networkId)
        device->network = *networkId;
    else
        ComValue_Clear(&device->network);
    if (!s_SessionHooks || !s_SessionHooks->keepAliveNow) return;
    for (LinkedList_Node* node = device->sessions.head; node; node = node->next)
        s_SessionHooks->keepAliveNow((wComSession*)node->item);
}

// ---- outgoing round ----

static int Stamp(wComDevice* device, ComMessage* message) {
    message->src = device->id;
    message->network = device->network;
    return 1;
}

int wComDevice_NextMessage(wComDevice* device, ComMessage* message, uint64_t now) {
    if (!device->cursor) {
        // Start of a round: the device's own messages come first, then one
        // message per session per call, so a busy session cannot starve the rest.
        device->cursor = device->sessions.head;
        if (device->hooks.next && device->hooks.next(device->hooks.context, message, now) == 1)
            return Stamp(device, message);
        return 0;
    }
    while (LinkedList_Node* node = device->cursor) {
        device->cursor = node->next;
        if (s_SessionHooks && s_SessionHooks->next &&
            s_SessionHooks->next((wComSession*)node->item, message, now) == 1)
            return Stamp(device, message);
    }
    return 0;
}

// ---- built-in answers ----

static int AddText(Buffer* body, const char* text) {
    return Buffer_AddString(body, text ? text : "");
}

// The settings "name" and "area" as the Discover answer carries them; the
// area is a number in the settings file and travels as its decimal text.
static void SettingText(const char* key, char* out, size_t room) {
    out[0] = '\0';
    json_t* value = g_OrmuCore.config ? jansson_object_get(g_OrmuCore.config, key) : nullptr;
    if (!value) return;
    if (jansson_is_string(value))
        snprintf(out, room, "%s", jansson_string_value(value));
    else if (jansson_is_integer(value))
        snprintf(out, room, "%" PRId64, (int64_t)jansson_integer_value(value));
}

static void AnswerDiscover(wComDevice* device, ComMessage* request) {
    ComMessage* response = nullptr;
    if (wComDevice_CreateResponseMessage(device, -1, request, &response) != 0) return;
    Buffer* body = &response->body;
    uint8_t field[UUID_SIZE] = {};
    if (device->id.type == COMVALUE_UUID) memcpy(field, device->id.content, UUID_SIZE);
    char name[256], area[64];
    SettingText("name", name, sizeof name);
    SettingText("area", area, sizeof area);
    int failed = Buffer_AddUInt8(body, wComDevice_DISCOVER_VERSION);
    failed |= Buffer_AddBuffer(body, field, sizeof field);
    failed |= AddText(body, name);
    failed |= AddText(body, area);
    for (LinkedList_Node* node = device->sessions.head; node && !failed; node = node->next) {
        wComDevice_SessionIdentity identity = IdentityOf((wComSession*)node->item);
        if (!IsNone(identity.remoteId) && !Same(identity.remoteId, &request->src)) continue;
        uint8_t sessionId[UUID_SIZE] = {};
        if (identity.sessionId) memcpy(sessionId, identity.sessionId->data, UUID_SIZE);
        ComValue function = identity.function ? *identity.function : ComValue{};
        ComValue channel = identity.channel ? *identity.channel : ComValue{};
        failed |= Buffer_AddBuffer(body, sessionId, sizeof sessionId);
        failed |= Buffer_AddComValue(body, &function);
        failed |= Buffer_AddComValue(body, &channel);
    }
    if (failed || wComDevice_SendMessage(device, response, wComDevice_ANSWER_TIMEOUT_MS, 1) != 0) {
        LOG_DBG("Discover answer not sent");
        wComDevice_DestroyMessage(device, response);
    }
}

static bool MethodIs(const ComMessage* message, const char* name) {
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}

// ---- dispatch ----

static bool SessionTakes(wComSession* session, const ComMessage* message) {
    wComDevice_SessionIdentity identity = IdentityOf(session);
    if (!Same(identity.function, &message->function)) return false;
    if (message->cryptography.AES_Encrypted && IsNone(identity.channel)) return true;
    return Same(identity.channel, &message->channel);
}

int wComDevice_MessageReceived(wComDevice* device, ComMessage* message, uint64_t now) {
    if (message->type == ComMessage_Type_ServiceRequest && message->method.type == COMVALUE_STRING) {
        if (MethodIs(message, "Discover")) {
            AnswerDiscover(device, message);
        } else if (MethodIs(message, "Sign")) {
            uint32_t start = Buffer_GetReadAddress(&message->body);
            int rc = s_SessionHooks && s_SessionHooks->sign ? s_SessionHooks->sign(device, message, now) : 0;
            Buffer_SetReadAddress(&message->body, start);
            if (rc < 0) return 0;
        }
    }

    if (message->type == ComMessage_Type_SegmentRequest) {
        wComSegmentReceiver* receiver = nullptr;
        if (wComDevice_GetReceiverSegment(device, message, &receiver) == 0 ||
            wComDevice_CreateReceiverSegment(device, message, &receiver) == 0)
            return wComSegmentReceiver_MessageReceived(receiver, message, now);
    }

    if (s_SessionHooks && s_SessionHooks->received) {
        for (LinkedList_Node* node = device->sessions.head; node; node = node->next) {
            wComSession* session = (wComSession*)node->item;
            if (!SessionTakes(session, message)) continue;
            s_SessionHooks->received(session, message, now);
            return 1;
        }
    }

    switch (message->type) {
    case ComMessage_Type_Service:
    case ComMessage_Type_ServiceRequest:
    case ComMessage_Type_ServiceResponse:
    case ComMessage_Type_ConfirmServiceResponse:
        return 0;
    default:
        break;
    }
    if (device->hooks.received) return device->hooks.received(device->hooks.context, message, now);
    return 0;
}

// ---- work ----

void wComDevice_Work(wComDevice* device, uint64_t now) {
    if (now >= device->nextWork) {
        device->nextWork = now + wComDevice_SESSION_WORK_MS;
        if (s_SessionHooks && s_SessionHooks->work) {
            // A session's step may dispose it and the sessions it spawned, so
            // the list is read again after every step.
            for (int i = 0; i < device->sessions.count;) {
                wComSession* session = (wComSession*)LinkedList_Get(&device->sessions, i);
                s_SessionHooks->work(session, now);
                if (LinkedList_Get(&device->sessions, i) == session) i++;
            }
        }
    }

    wComSegmentReceiver* doneReceiver = nullptr;
    for (LinkedList_Node* node = device->receivers.head; node; node = node->next) {
        wComSegmentReceiver* receiver = (wComSegmentReceiver*)node->item;
        wComSegmentReceiver_Work(receiver, now);
        if (!doneReceiver && receiver->state == wComSegmentReceiver_State_Dispose) doneReceiver = receiver;
    }
    if (doneReceiver) {
        LinkedList_Remove(&device->receivers, doneReceiver);
        wComSegmentReceiver_DisposePtr(&doneReceiver);
    }

    wComSegmentSender* doneSender = nullptr;
    for (LinkedList_Node* node = device->senders.head; node; node = node->next) {
        wComSegmentSender* sender = (wComSegmentSender*)node->item;
        wComSegmentSender_Work(sender, now);
        if (!doneSender && sender->state == wComSegmentSender_State_Dispose) doneSender = sender;
    }
    if (doneSender) {
        LinkedList_Remove(&device->senders, doneSender);
        wComSegmentSender_DisposePtr(&doneSender);
    }
}

// ---- messages ----

int wComDevice_CreateMessage(wComDevice* device, uint32_t type, int32_t bodySize, ComMessage** out) {
    if (!device->transport) return -2;
    ComMessage* message = nullptr;
    if (wComTransport_CreateMessage(device->transport, type, bodySize, &message) != 0) return -1;
    message->proto = ComMessage_ProtoType_WCOM;
    message->src = device->id;
    message->network = device->network;
    *out = message;
    return 0;
}

int wComDevice_CreateResponseMessage(wComDevice* device, int32_t bodySize, const ComMessage* request,
                                     ComMessage** out) {
    if (!device->transport) return -2;
    return wComTransport_CreateReponseMessage(device->transport, bodySize, request, out);
}

int wComDevice_SendMessage(wComDevice* device, ComMessage* message, uint64_t timeout, int32_t retries) {
    if (message->state != ComMessage_State_INIT) return 1;
    if (!device->transport) return -2;
    message->src = device->id;
    int limit = wComTransport_GetMaxSize(device->transport, message) - (int)wComDevice_SEGMENT_MARGIN;
    if (limit > 0 && message->body.length > (uint32_t)limit) {
        if (IsNone(&device->id)) return 2;
        if (IsNone(&message->dst)) {
            LOG_DBG("No segmented broadcast!");
            return 3;
        }
        if (message->type == ComMessage_Type_UnAck) message->type = ComMessage_Type_Ack;
        message->timeout = timeout < wComTransport_MIN_TIMEOUT_MS ? wComTransport_MIN_TIMEOUT_MS : timeout;
        message->resendLimit = retries > 1 ? (uint32_t)retries : 0;
        message->retry = 0;
        message->transportTime = 0; // never resent whole: the sender moves it
        message->time = SystemMonotonicMS();
        return wComDevice_CreateSenderSegment(device, nullptr, message, nullptr) == 0 ? 0 : -1;
    }
    int rc = wComTransport_SendMessage(device->transport, message, timeout, retries);
    if (rc != 0) {
        LOG_DBG("wComTransport_SendMessage: %i", rc);
        return -3;
    }
    return 0;
}

void wComDevice_DestroyMessage(wComDevice* device, ComMessage* message) {
    if (device->transport) wComTransport_DestroyMessage(device->transport, message);
}

void wComDevice_RemoveCallbacks(wComDevice* device, void* context) {
    for (LinkedList_Node* node = device->senders.head; node; node = node->next)
        wComSegmentSender_RemoveCallbacks((wComSegmentSender*)node->item, context);
    for (LinkedList_Node* node = device->receivers.head; node; node = node->next)
        wComSegmentReceiver_RemoveCallbacks((wComSegmentReceiver*)node->item, context);
    if (device->transport) wComTransport_RemoveCallbacks(device->transport, context);
}

void wComDevice_MessageRemoved(wComDevice* device, const ComMessage* message) {
    for (LinkedList_Node* node = device->senders.head; node; node = node->next) {
        wComSegmentSender* sender = (wComSegmentSender*)node->item;
        if (sender->message == message) sender->message = nullptr;
    }
    for (LinkedList_Node* node = device->receivers.head; node; node = node->next) {
        wComSegmentReceiver* receiver = (wComSegmentReceiver*)node->item;
        if (receiver->request == message) receiver->request = nullptr;
    }
}

// ---- sessions ----

int wComDevice_CreateSession(wComDevice* device, const char* sessionUUID, const ComValue* function,
                             const ComValue* channel, const ComValue* remoteId, wComSession** out) {
    if (!s_SessionHooks || !s_SessionHooks->create) return -1;
    wComSession* session = nullptr;
    if (s_SessionHooks->create(device, sessionUUID, function, channel, remoteId, &session) != 0 || !session)
        return -1;
    if (LinkedList_AddLast(&device->sessions, session) != 0) {
        if (s_SessionHooks->dispose) s_SessionHooks->dispose(session);
        return -2;
    }
    if (out) *out = session;
    return 0;
}

int wComDevice_GetSession(wComDevice* device, const char* sessionUUID, const ComValue* function,
                          const ComValue* channel, const ComValue* remoteId, wComSession** out) {
    for (LinkedList_Node* node = device->sessions.head; node; node = node->next) {
        wComSession* session = (wComSession*)node->item;
        wComDevice_SessionIdentity identity = IdentityOf(session);
        if (sessionUUID && (!identity.sessionId || strcasecmp(identity.sessionId->text, sessionUUID) != 0))
            continue;
        if (!Same(identity.function, function) || !Same(identity.channel, channel) ||
            !Same(identity.remoteId, remoteId))
            continue;
        if (out) *out = session;
        return 0;
    }
    return 1;
}

void wComDevice_RemoveSession(wComDevice* device, wComSession* session) {
    LOG_DBG("wComDevice_RemoveSession(%p)", (void*)session);
    LinkedList_Remove(&device->sessions, session);
    device->cursor = nullptr;
}

void wComDevice_DestroySession(wComDevice* device, wComSession* session) {
    LOG_DBG("wComDevice_DestroySession(%p)", (void*)session);
    wComDevice_RemoveSession(device, session);
    if (s_SessionHooks && s_SessionHooks->dispose) s_SessionHooks->dispose(session);
}

// ---- segment receivers and senders ----

int wComDevice_CreateReceiverSegment(wComDevice* device, ComMessage* request, wComSegmentReceiver** out) {
    if (device->receivers.count >= wComDevice_MAX_RECEIVERS) {
        LOG_WRN("Segment transfer refused: %i transfers under way", device->receivers.count);
        return -1;
    }
    wComSegmentReceiver* receiver = nullptr;
    if (wComSegmentReceiver_InitializePtr(device, request, &receiver) != 0) return -1;
    if (LinkedList_AddLast(&device->receivers, receiver) != 0) {
        wComSegmentReceiver_DisposePtr(&receiver);
        return -2;
    }
    if (out) *out = receiver;
    return 0;
}

int wComDevice_GetReceiverSegment(wComDevice* device, const ComMessage* message, wComSegmentReceiver** out) {
    for (LinkedList_Node* node = device->receivers.head; node; node = node->next) {
        wComSegmentReceiver* receiver = (wComSegmentReceiver*)node->item;
        // A transfer that ended (timed out, failed, or on its way out) takes no
        // further segments: a new request from the same source starts afresh.
        if (receiver->state >= wComSegmentReceiver_State_Timeout) continue;
        if (!wComSegmentReceiver_Matches(receiver, message)) continue;
        if (out) *out = receiver;
        return 0;
    }
    return 1;
}

int wComDevice_CreateSenderSegment(wComDevice* device, const ComValue* segmentId, ComMessage* message,
                                   wComSegmentSender** out) {
    if (!device->transport) return -2;
    ComValue identity;
    if (segmentId && segmentId->type != COMVALUE_NONE)
        identity = *segmentId;
    else
        wComTransport_GetNextSegmentID(device->transport, &identity);
    wComSegmentSender* sender = nullptr;
    if (wComSegmentSender_InitializePtr(device, &identity, message, &sender) != 0) return -1;
    if (LinkedList_AddLast(&device->senders, sender) != 0) {
        wComSegmentSender_DisposePtr(&sender);
        return -2;
    }
    if (out) *out = sender;
    return 0;
}

int wComDevice_GetSenderSegment(wComDevice* device, const ComValue* segmentId, wComSegmentSender** out) {
    for (LinkedList_Node* node = device->senders.head; node; node = node->next) {
        wComSegmentSender* sender = (wComSegmentSender*)node->item;
        if (!Same(&sender->segmentId, segmentId)) continue;
        if (out) *out = sender;
        return 0;
    }
    return 1;
}

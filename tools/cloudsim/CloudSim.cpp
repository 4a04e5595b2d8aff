// CloudSim: the server end of the cloud link for the cloud stand-in, the
// tests and the benchmarks. Owns its stack (link, network layer, transport
// with the central device), its two sessions and the last central data
// received; the carrier and the key store belong to its owner. Stepped by the
// owner's loop or test through CloudSim_Work.
#include "CloudSim.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

static const char LOG_TAG[] = "CloudSim";

static bool MethodIs(const ComMessage* message, const char* name) {
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}

static ComValue Parse(const char* text) {
    ComValue value;
    ComValue_Parse(text, &value);
    return value;
}

// ---- central service ----

static void AnswerHeartbeat(CloudSim* sim, ComMessage* request, uint64_t now) {
    const uint8_t* body = Buffer_GetReadPtr(&request->body);
    uint32_t length = request->body.unread;
    sim->heartbeats++;
    if (sim->hooks.heartbeat) sim->hooks.heartbeat(sim->hooks.context, body, length, now);
    if (request->src.type == COMVALUE_UUID && ComValue_Compare(&request->src, &sim->deviceId) != 0)
        CloudSim_SetDevice(sim, &request->src);

    uint8_t reply[CloudSim_MAX_REPLY];
    uint32_t replyLength = 3;
    if (sim->fixedReplySet) {
        replyLength = sim->fixedReplyLength;
        memcpy(reply, sim->fixedReply, replyLength);
    } else {
        bool known =
            sim->haveData && length >= 17 && body[0] == 1 && memcmp(body + 1, sim->dataDigest, 16) == 0;
        reply[0] = 1;
        reply[1] = 0;
        reply[2] = known ? 0 : 1;
    }
    ComMessage* response = nullptr;
    if (wComSession_CreateResponseMessage(sim->central, -1, request, &response) != 0) return;
    if ((replyLength && Buffer_AddBuffer(&response->body, reply, replyLength) != 0) ||
        wComSession_SendMessage(sim->central, response, 2000, 1, nullptr, nullptr) != 0)
        wComSession_DestroyMessage(sim->central, response);
}

static void TakeData(CloudSim* sim, ComMessage* message, uint64_t now) {
    Buffer* body = &message->body;
    const uint8_t* start = Buffer_GetReadPtr(body);
    uint32_t length = body->unread;
    sim->dataMessages++;
    const char* text = nullptr;
    if (length > 17 && start[0] == 1 && memchr(start + 17, 0, length - 17)) {
        text = (const char*)start + 17;
        json_t* parsed = jansson_loads(text, 0, nullptr);
        if (parsed) {
            jansson_decrefp(&sim->centralData);
            sim->centralData = parsed;
            memcpy(sim->dataDigest, start + 1, 16);
            sim->haveData = 1;
        } else {
            text = nullptr;
        }
    }
    LOG_DBG("Data (%u bytes) from %s", length, ComValue_ToString(&message->src));
    if (sim->hooks.data) sim->hooks.data(sim->hooks.context, start, length, text, now);
}

static int CentralReceived(void* context, ComMessage* message, uint64_t now) {
    CloudSim* sim = (CloudSim*)context;
    if (MethodIs(message, "Heartbeat") && message->type == ComMessage_Type_Request) {
        AnswerHeartbeat(sim, message, now);
        return 1;
    }
    if (MethodIs(message, "Data")) {
        TakeData(sim, message, now);
        return 1;
    }
    return 0;
}

// Whatever the device sends that no session of ours takes.
static int DeviceReceived(void* context, ComMessage* message, uint64_t now) {
    CloudSim* sim = (CloudSim*)context;
    if (message->type != ComMessage_Type_UnAck && message->type != ComMessage_Type_Ack) return 0;
    const char* method = message->method.type == COMVALUE_STRING ? (const char*)message->method.content : "";
    LOG_DBG("%s \"%s\" on %s (%u bytes)", ComMessage_Type_ToString(message->type), method,
            ComValue_ToString(&message->channel), message->body.unread);
    if (sim->hooks.message && message->content == ComMessage_Content_JSON) {
        char* text = nullptr;
        if (json_t* json = ComMessage_ReadJSON(message)) {
            text = jansson_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY);
            jansson_decref(json);
        }
        char channel[COMVALUE_TEXT_MAX + 1];
        snprintf(channel, sizeof channel, "%s", ComValue_ToString(&message->channel));
        sim->hooks.message(sim->hooks.context, channel, method, text, message->type, now);
        jansson_free_text(text);
    }
    if (sim->hooks.unack)
        sim->hooks.unack(sim->hooks.context, &message->channel, method, Buffer_GetReadPtr(&message->body),
                         message->body.unread, now);
    return 1;
}

// ---- set-up ----

// Between the network layer and the transport: every "Encrypt" request that
// goes out is kept, and a replay asked for goes out before anything else.
static int NextOutgoing(void* context, ComMessage* lower, uint64_t now) {
    CloudSim* sim = (CloudSim*)context;
    if (sim->replayDue && sim->lastEncrypt) {
        sim->replayDue = 0;
        return ComMessage_Clone(lower, sim->lastEncrypt) == 0 ? 1 : 0;
    }
    int rc = wComTransport_NextMessage(&sim->peer.transport, lower, now);
    if (rc == 1 && lower->type == ComMessage_Type_ServiceRequest && MethodIs(lower, "Encrypt")) {
        if (!sim->lastEncrypt && ComMessage_InitializePtr(lower->type, (int32_t)ComMessage_MAX_SIZE, &sim->lastEncrypt) != 0)
            sim->lastEncrypt = nullptr;
        if (sim->lastEncrypt && ComMessage_Clone(sim->lastEncrypt, lower) != 0) ComMessage_DisposePtr(&sim->lastEncrypt);
    }
    return rc;
}

static int ReceivedIncoming(void* context, ComMessage* message, uint64_t now) {
    return wComTransport_MessageReceived(&((CloudSim*)context)->peer.transport, message, now);
}

int CloudSim_Initialize(CloudSim* sim, const DataLink_Carrier* carrier) {
    ComValue id = Parse("UUID(53455256-0000-0000-0000-345a606ee010)");
    for (CloudSim_CallSlot& call : sim->calls)
        call = CloudSim_CallSlot{};
    if (wComPeer_Initialize(&sim->peer, &id, nullptr) != 0) return LOG_FAIL(-1, "wComPeer_Initialize failed");
    DataLink_Initialize(&sim->link);
    ComMessage_FuncOut_Set(&sim->link.funcOut, &sim->peer.network, wComNetwork_NextMessage,
                           wComNetwork_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&sim->peer.network.lower, &sim->link, DataLink_GetMaxSize);
    if (carrier) DataLink_Setup(&sim->link, carrier);
    ComMessage_FuncOut_Set(&sim->peer.network.upper, sim, NextOutgoing, ReceivedIncoming, nullptr);

    wComSession_RegisterDeviceHooks();
    ComValue function = Parse("STRING(Central)"), channel = Parse("UI8(0)");
    if (wComDevice_CreateSession(sim->peer.device, nullptr, &function, &channel, nullptr, &sim->central) !=
        0) {
        sim->central = nullptr;
        CloudSim_Dispose(sim);
        return LOG_FAIL(-2, "the central session cannot be opened");
    }
    ComMessage_FuncOut_Set(&sim->central->upper, sim, nullptr, CentralReceived, nullptr);
    ComMessage_FuncOut_Set(&sim->peer.device->hooks, sim, nullptr, DeviceReceived, nullptr);
    return 0;
}

static void DropPlain(CloudSim* sim) {
    for (wComSession*& s : sim->plain)
        if (s) {
            if (sim->peer.device) wComDevice_DestroySession(sim->peer.device, s);
            s = nullptr;
        }
}

void CloudSim_Dispose(CloudSim* sim) {
    DropPlain(sim);
    if (sim->peer.device) {
        for (wComSession** s : {&sim->core, &sim->central})
            if (*s) {
                wComDevice_DestroySession(sim->peer.device, *s);
                *s = nullptr;
            }
    }
    DataLink_Dispose(&sim->link);
    wComPeer_Dispose(&sim->peer);
    ComMessage_DisposePtr(&sim->lastEncrypt);
    sim->replayDue = 0;
    jansson_decrefp(&sim->centralData);
    for (CloudSim_CallSlot& call : sim->calls)
        call = CloudSim_CallSlot{};
}

void CloudSim_Work(CloudSim* sim, uint64_t now) {
    DataLink_Work(&sim->link, now);
    wComPeer_Work(&sim->peer, now);
}

// ---- the device ----

int CloudSim_SetDevice(CloudSim* sim, const ComValue* deviceId) {
    if (sim->core && ComValue_Compare(&sim->deviceId, deviceId) == 0) return 1;
    if (sim->core) {
        wComDevice_DestroySession(sim->peer.device, sim->core);
        sim->core = nullptr;
    }
    DropPlain(sim);
    sim->deviceId = *deviceId;
    ComValue function = Parse("STRING(Core)");
    if (wComDevice_CreateSession(sim->peer.device, nullptr, &function, nullptr, deviceId, &sim->core) != 0) {
        sim->core = nullptr;
        return LOG_FAIL(-1, "the Core session towards %s cannot be opened", ComValue_ToString(deviceId));
    }
    LOG_INF("Device %s", ComValue_ToString(deviceId));
    if (sim->encrypt) wComSession_Encrypt(sim->core);
    if (sim->hooks.device) sim->hooks.device(sim->hooks.context, deviceId);
    return 0;
}

const char* CloudSim_EncryptionState(const CloudSim* sim) {
    return sim->core ? wComSession_EncryptionState_ToString(sim->core->encryptionState) : "None";
}

bool CloudSim_IsEncrypted(const CloudSim* sim) {
    return sim->core && sim->core->encryptedChild &&
           sim->core->encryptionState == wComSession_EncryptionState_Established;
}

void CloudSim_SetHeartbeatReply(CloudSim* sim, const uint8_t* bytes, uint32_t length) {
    sim->fixedReplySet = bytes ? 1 : 0;
    sim->fixedReplyLength = (uint8_t)(length < CloudSim_MAX_REPLY ? length : CloudSim_MAX_REPLY);
    if (bytes) memcpy(sim->fixedReply, bytes, sim->fixedReplyLength);
}

// ---- calls ----

static int CallEvent(void* context, uint32_t event, ComMessage*, void* answer, void* data) {
    CloudSim_CallSlot* call = (CloudSim_CallSlot*)context;
    CloudSim* sim = call->sim;
    if (!sim || call->id == 0) return 0;
    uint64_t now = wComTransport_EventTime(data);
    if (event == ComMessage_Event_RESPONSE && answer && !call->answered && call->binary) {
        ComMessage* response = (ComMessage*)answer;
        call->answered = 1;
        if (sim->hooks.binaryReply)
            sim->hooks.binaryReply(sim->hooks.context, call->id, Buffer_GetReadPtr(&response->body),
                                   response->body.unread, &response->cryptography, now);
    } else if (event == ComMessage_Event_RESPONSE && answer && !call->answered) {
        ComMessage* response = (ComMessage*)answer;
        call->answered = 1;
        char* text = nullptr;
        if (json_t* json = ComMessage_ReadJSON(response)) {
            text = jansson_dumps(json, JSON_COMPACT);
            jansson_decref(json);
        }
        if (sim->hooks.reply)
            sim->hooks.reply(sim->hooks.context, call->id, text ? text : "null", &response->cryptography,
                             now);
        jansson_free_text(text);
    } else if (event == ComMessage_Event_REMOVED) {
        if (!call->answered && call->binary && sim->hooks.binaryReply)
            sim->hooks.binaryReply(sim->hooks.context, call->id, nullptr, 0, nullptr, now);
        else if (!call->answered && !call->binary && sim->hooks.reply)
            sim->hooks.reply(sim->hooks.context, call->id, nullptr, nullptr, now);
        *call = CloudSim_CallSlot{};
    }
    return 0;
}

// A call slot not in use, or null.
static CloudSim_CallSlot* FreeCall(CloudSim* sim) {
    for (CloudSim_CallSlot& slot : sim->calls)
        if (slot.id == 0) return &slot;
    return nullptr;
}

// Takes the slot for the next call id (never 0).
static void TakeCall(CloudSim* sim, CloudSim_CallSlot* call, uint8_t binary) {
    *call = CloudSim_CallSlot{sim, sim->nextCallId++, 0, binary};
    if (sim->nextCallId == 0) sim->nextCallId = 1;
}

// A JSON message towards the device on the channel given as text.
static int MakeMessage(CloudSim* sim, const char* channel, uint32_t type, const char* method, const json_t* params,
                       ComMessage** out) {
    if (!sim->core) return -1;
    ComValue target;
    if (channel && *channel && strcmp(channel, "STRING(Core)") != 0 && ComValue_Parse(channel, &target) <= 0)
        return -2;
    if (wComSession_CreateJSONMessage(sim->core, nullptr, type, method, params, out) != 0) return -4;
    // Through the encrypted child the message carries the child's function;
    // the channel picks the Core session's sub-session on the device.
    (*out)->channel = target;
    return 0;
}

int CloudSim_Call(CloudSim* sim, const char* channel, const char* method, const json_t* params,
                  uint64_t timeout, uint32_t* callId) {
    if (!sim->core) return -1;
    ComValue target;
    if (channel && *channel && strcmp(channel, "STRING(Core)") != 0 && ComValue_Parse(channel, &target) <= 0)
        return -2;
    CloudSim_CallSlot* call = FreeCall(sim);
    if (!call) return -3;
    ComMessage* message = nullptr;
    int rc = MakeMessage(sim, channel, ComMessage_Type_Request, method, params, &message);
    if (rc != 0) return rc;
    TakeCall(sim, call, 0);
    if (wComSession_SendMessage(sim->core, message, timeout ? timeout : CloudSim_CALL_TIMEOUT_MS, 1,
                                CallEvent, call) != 0) {
        wComSession_DestroyMessage(sim->core, message);
        *call = CloudSim_CallSlot{};
        return -5;
    }
    if (callId) *callId = call->id;
    return 0;
}

int CloudSim_Send(CloudSim* sim, const char* channel, const char* method, const json_t* params) {
    ComMessage* message = nullptr;
    int rc = MakeMessage(sim, channel, ComMessage_Type_UnAck, method, params, &message);
    if (rc != 0) return rc;
    if (wComSession_SendMessage(sim->core, message, CloudSim_CALL_TIMEOUT_MS, 1, nullptr, nullptr) != 0) {
        wComSession_DestroyMessage(sim->core, message);
        return -5;
    }
    return 0;
}

int CloudSim_SendTime(CloudSim* sim, uint64_t epochMS) {
    ComMessage* message = nullptr;
    if (wComTransport_CreateMessage(&sim->peer.transport, ComMessage_Type_Service, 16, &message) != 0 || !message)
        return -1;
    if (ComMessage_SetMethodString(message, "UTC") != 0 || Buffer_AddUInt8(&message->body, 2) != 0 ||
        Buffer_AddUInt64(&message->body, epochMS) != 0 ||
        wComTransport_SendMessage(&sim->peer.transport, message, CloudSim_CALL_TIMEOUT_MS, 1) != 0) {
        wComTransport_DestroyMessage(&sim->peer.transport, message);
        return -2;
    }
    return 0;
}

// A binary message of `type` on `session` (with `channel`, or the session's
// own); a request (or service request) takes a free call slot and its answer comes to CallEvent.
// 0 and *callId for a request; -3 no free slot; -4 the message cannot be
// built; -5 it was not sent.
static int SendBinary(CloudSim* sim, wComSession* session, const ComValue* channel, uint32_t type,
                      const char* method, const uint8_t* body, uint32_t length, uint64_t timeout,
                      uint32_t* callId) {
    CloudSim_CallSlot* call = nullptr;
    bool answered = type == ComMessage_Type_Request || type == ComMessage_Type_ServiceRequest;
    if (answered && !(call = FreeCall(sim))) return -3;
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session, nullptr, type, method, -1, &message) != 0) return -4;
    if (length && Buffer_AddBuffer(&message->body, body, length) != 0) {
        wComSession_DestroyMessage(session, message);
        return -4;
    }
    if (channel) message->channel = *channel;
    if (call) TakeCall(sim, call, 1);
    if (wComSession_SendMessage(session, message, timeout ? timeout : CloudSim_CALL_TIMEOUT_MS, 1,
                                call ? CallEvent : nullptr, call) != 0) {
        wComSession_DestroyMessage(session, message);
        if (call) *call = CloudSim_CallSlot{};
        return -5;
    }
    if (callId && call) *callId = call->id;
    return 0;
}

int CloudSim_BinaryCall(CloudSim* sim, const char* channel, uint32_t type, const char* method,
                        const uint8_t* body, uint32_t length, uint64_t timeout, uint32_t* callId) {
    if (callId) *callId = 0;
    if (!sim->core) return -1;
    ComValue target;
    if (!channel || ComValue_Parse(channel, &target) <= 0) return -2;
    return SendBinary(sim, sim->core, &target, type, method, body, length, timeout, callId);
}

// The clear session of this function and channel towards the device, opened
// at the first use. 0; -4 it cannot be opened; -6 no slot left.
static int PlainSession(CloudSim* sim, const ComValue* fn, const ComValue* ch, wComSession** out) {
    for (wComSession* s : sim->plain)
        if (s && ComValue_Compare(&s->function, fn) == 0 && ComValue_Compare(&s->channel, ch) == 0) {
            *out = s;
            return 0;
        }
    for (wComSession*& s : sim->plain) {
        if (s) continue;
        if (wComDevice_CreateSession(sim->peer.device, nullptr, fn, ch, &sim->deviceId, &s) != 0 || !s) {
            s = nullptr;
            return -4;
        }
        *out = s;
        return 0;
    }
    return -6;
}

int CloudSim_SessionCall(CloudSim* sim, const char* function, const char* channel, uint32_t type, const char* method,
                         const uint8_t* body, uint32_t length, uint64_t timeout, uint32_t* callId) {
    if (callId) *callId = 0;
    if (!sim->core) return -1;
    ComValue fn, ch;
    if (!function || ComValue_Parse(function, &fn) <= 0 || !channel || ComValue_Parse(channel, &ch) <= 0) return -2;
    wComSession* session = nullptr;
    int rc = PlainSession(sim, &fn, &ch, &session);
    if (rc != 0) return rc;
    return SendBinary(sim, session, nullptr, type, method, body, length, timeout, callId);
}

int CloudSim_SignedCall(CloudSim* sim, const char* channel, const char* method, const uint8_t* body,
                        uint32_t length, const uint8_t signerId[16], const uint8_t* signature,
                        uint32_t signatureLength, uint64_t timeout, uint32_t* callId) {
    if (callId) *callId = 0;
    if (!sim->core) return -1;
    if (signatureLength > 255) return -7;
    // As CloudSim_Call: "STRING(Core)" (or none) is the Core session itself, which has no channel.
    ComValue fn = Parse("STRING(Core)"), ch;
    if (channel && *channel && strcmp(channel, "STRING(Core)") != 0 && ComValue_Parse(channel, &ch) <= 0)
        return -2;
    wComSession* session = nullptr;
    int rc = PlainSession(sim, &fn, &ch, &session);
    if (rc != 0) return rc;
    CloudSim_CallSlot* call = FreeCall(sim);
    if (!call) return -3;
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, method, -1, &message) != 0) return -4;
    uint8_t size = (uint8_t)signatureLength;
    if (Buffer_AddBuffer(&message->body, signerId, 16) != 0 || Buffer_AddUInt8(&message->body, size) != 0 ||
        (signatureLength && Buffer_AddBuffer(&message->body, signature, signatureLength) != 0) ||
        (length && Buffer_AddBuffer(&message->body, body, length) != 0)) {
        wComSession_DestroyMessage(session, message);
        return -4;
    }
    message->content = ComMessage_Content_JSON;
    message->cryptography.RSA_Signed = 1;
    TakeCall(sim, call, 0);
    if (wComSession_SendMessage(session, message, timeout ? timeout : CloudSim_CALL_TIMEOUT_MS, 1, CallEvent,
                                call) != 0) {
        wComSession_DestroyMessage(session, message);
        *call = CloudSim_CallSlot{};
        return -5;
    }
    if (callId) *callId = call->id;
    return 0;
}

int CloudSim_ReplayEncrypt(CloudSim* sim) {
    if (!sim->lastEncrypt) return -1;
    sim->replayDue = 1;
    return 0;
}

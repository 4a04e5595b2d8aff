// CloudsimAuth: the stand-in's authentication server and vesk service. Owns
// its responder sessions (on the parties its caller made), the key records it
// serves and the digests its vesk storage holds. Runs inside the caller's stack:
// the session layer calls CloudsimAuth_MessageReceived for every message that
// reaches a responder (decrypted when it came through an encrypted spawn).
#include "CloudsimAuth.h"

#include "Libs/Buffer.h"
#include "Libs/ComPublicKey.h"
#include "Libs/TZD_Random.h"
#include "Libs/hex.h"
#include "Libs/md5.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/wComDevice.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "CloudsimAuth";

static int OpenResponder(CloudsimAuth* server, wComDevice* device, const char* channelText,
                         wComSession** out) {
    *out = nullptr;
    if (!device) return 0;
    ComValue function, channel;
    ComValue_Parse("STRING(Core)", &function);
    ComValue_Parse(channelText, &channel);
    if (wComDevice_CreateSession(device, nullptr, &function, &channel, nullptr, out) != 0 || !*out) return -1;
    ComMessage_FuncOut_Set(&(*out)->upper, server, nullptr, CloudsimAuth_MessageReceived, nullptr);
    return 0;
}

int CloudsimAuth_Initialize(CloudsimAuth* server, wComDevice* authDevice, wComDevice* veskDevice,
                            wComKeyTable* keys, const char* storage) {
    *server = CloudsimAuth{};
    LinkedList_Initialize(&server->records);
    LinkedList_Initialize(&server->stored);
    LinkedList_Initialize(&server->notifications);
    server->authDevice = authDevice;
    server->veskDevice = veskDevice;
    server->keys = keys;
    if (storage) snprintf(server->storage, sizeof server->storage, "%s", storage);
    if (OpenResponder(server, authDevice, "STRING(Auth)", &server->authSession) != 0 ||
        OpenResponder(server, veskDevice, "STRING(Vesk)", &server->veskSession) != 0) {
        CloudsimAuth_Dispose(server);
        return -1;
    }
    return 0;
}

static void FreeRecord(CloudsimAuth_Record* record) {
    if (record->privateBytes) wFree(record->privateBytes);
    if (record->publicBytes) wFree(record->publicBytes);
    record->~CloudsimAuth_Record();
    wFree(record);
}

void CloudsimAuth_Dispose(CloudsimAuth* server) {
    if (server->authSession && server->authDevice)
        wComDevice_DestroySession(server->authDevice, server->authSession);
    if (server->veskSession && server->veskDevice)
        wComDevice_DestroySession(server->veskDevice, server->veskSession);
    while (auto* record = (CloudsimAuth_Record*)LinkedList_RemoveFirst(&server->records))
        FreeRecord(record);
    while (void* digest = LinkedList_RemoveFirst(&server->stored))
        wFree(digest);
    CloudsimAuth_ClearNotifications(server);
    LinkedList_Dispose(&server->records);
    LinkedList_Dispose(&server->stored);
    LinkedList_Dispose(&server->notifications);
    *server = CloudsimAuth{};
}

CloudsimAuth_Record* CloudsimAuth_GetRecord(CloudsimAuth* server, const uuid* id) {
    for (LinkedList_Node* node = server->records.head; node; node = node->next) {
        auto* record = (CloudsimAuth_Record*)node->item;
        if (uuid_Compare(&record->id, id) == 0) return record;
    }
    return nullptr;
}

static int Replace(uint8_t** field, uint32_t* length, const uint8_t* bytes, uint32_t n) {
    if (!bytes || n == 0) return 0;
    auto* copy = (uint8_t*)wAlloc(n);
    if (!copy) return -1;
    memcpy(copy, bytes, n);
    if (*field) wFree(*field);
    *field = copy;
    *length = n;
    return 0;
}

int CloudsimAuth_PutRecord(CloudsimAuth* server, const uuid* id, const uint8_t* privateBytes,
                           uint32_t privateLength, const uint8_t* publicBytes, uint32_t publicLength) {
    CloudsimAuth_Record* record = CloudsimAuth_GetRecord(server, id);
    if (!record) {
        void* area = wAlloc(sizeof(CloudsimAuth_Record));
        if (!area) return -1;
        record = new (area) CloudsimAuth_Record{};
        record->id = *id;
        if (LinkedList_AddLast(&server->records, record) != 0) {
            FreeRecord(record);
            return -1;
        }
    }
    if (Replace(&record->privateBytes, &record->privateLength, privateBytes, privateLength) != 0 ||
        Replace(&record->publicBytes, &record->publicLength, publicBytes, publicLength) != 0)
        return -1;
    return 0;
}

// The length of the serialised record at the body's cursor (version, N, data,
// CRC), or 0 when the bytes cannot be one.
static uint32_t RecordLength(const Buffer* body) {
    if (body->unread < 5) return 0;
    const uint8_t* p = Buffer_GetReadPtr(body);
    uint32_t n = (uint32_t)(p[1] << 8 | p[2]) + 5;
    return n <= body->unread ? n : 0;
}

// Takes the next serialised record off the body: its bytes and length (0 none).
static uint32_t TakeRecord(Buffer* body, const uint8_t** bytes) {
    uint32_t n = RecordLength(body);
    *bytes = n ? Buffer_GetReadPtr(body) : nullptr;
    if (n) Buffer_ForwardRead(body, n);
    return n;
}

// The public key a party sent becomes known to this side's key store.
static void LearnPublicKey(CloudsimAuth* server, const uint8_t* bytes, uint32_t length) {
    if (!server->keys || !bytes) return;
    ComPublicKey record;
    ComPublicKey_Initialize(&record, nullptr);
    uint32_t n = length;
    if (ComPublicKey_FromBytes(&record, bytes, &n) > 0)
        wComKeyTable_SetPublic(server->keys, record.id.text, &record);
    ComPublicKey_Dispose(&record);
}

static bool SameHash(const uint8_t* bytes, uint32_t length, const uint8_t digest[16]) {
    uint8_t mine[16];
    MD5_Hash(bytes, length, mine);
    return bytes && memcmp(mine, digest, 16) == 0;
}

static void GetKeyReply(CloudsimAuth* server, Buffer* body, const CloudsimAuth_Request* request,
                        Buffer* reply) {
    uint8_t version = 0, flag = 0, isSigned = 0, selfSigned = 0, privateHash[16] = {}, publicHash[16] = {};
    uuid id;
    if (Buffer_ReadUInt8(body, &version) != 0 || Buffer_ReadBuffer(body, id.data, 16) != 16) {
        Buffer_AddUInt8(reply, 2);
        Buffer_AddInt8(reply, -1);
        return;
    }
    uuid_Update(&id);
    Buffer_ReadUInt8(body, &flag);
    if (flag) {
        Buffer_ReadUInt8(body, &isSigned);
        Buffer_ReadUInt8(body, &selfSigned);
        Buffer_ReadBuffer(body, privateHash, 16);
        Buffer_ReadBuffer(body, publicHash, 16);
    }
    CloudsimAuth_Record* record = CloudsimAuth_GetRecord(server, &id);
    Buffer_AddUInt8(reply, 2);
    if (!record || !record->publicBytes) {
        Buffer_AddInt8(reply, flag ? 2 : 3);
        return;
    }
    if (flag && SameHash(record->publicBytes, record->publicLength, publicHash) &&
        (!record->privateBytes || SameHash(record->privateBytes, record->privateLength, privateHash))) {
        Buffer_AddInt8(reply, 1);
        return;
    }
    bool own = request->src && memcmp(request->src, id.data, 16) == 0;
    Buffer_AddInt8(reply, 0);
    bool withPrivate = own && record->privateBytes;
    Buffer_AddUInt8(reply, withPrivate ? 1 : 0);
    if (withPrivate) Buffer_AddBuffer(reply, record->privateBytes, record->privateLength);
    Buffer_AddUInt8(reply, 1);
    Buffer_AddBuffer(reply, record->publicBytes, record->publicLength);
}

// SetKey (1, private, public) and SetPublicKey (2, private, public; 1, public).
static int StoreRecords(CloudsimAuth* server, Buffer* body, bool publicOnly) {
    const uint8_t* privateBytes = nullptr;
    const uint8_t* publicBytes = nullptr;
    uint32_t privateLength = publicOnly ? 0 : TakeRecord(body, &privateBytes);
    uint32_t publicLength = TakeRecord(body, &publicBytes);
    if (!publicLength) return -1;
    ComPublicKey record;
    ComPublicKey_Initialize(&record, nullptr);
    uint32_t n = publicLength;
    int rc = ComPublicKey_FromBytes(&record, publicBytes, &n) > 0 ? 0 : -1;
    if (rc == 0)
        rc = CloudsimAuth_PutRecord(server, &record.id, privateBytes, privateLength, publicBytes,
                                    publicLength);
    ComPublicKey_Dispose(&record);
    LearnPublicKey(server, publicBytes, publicLength);
    return rc;
}

static void VeskReply(CloudsimAuth* server, Buffer* body, Buffer* reply) {
    uint8_t version = 0, kind = 0, digest[16] = {};
    uint32_t size = 0;
    const char* path = nullptr;
    Buffer_AddUInt8(reply, 1);
    if (Buffer_ReadUInt8(body, &version) || Buffer_ReadUInt32(body, &size) || Buffer_ReadUInt8(body, &kind) ||
        Buffer_ReadBuffer(body, digest, 16) != 16 || Buffer_ReadString(body, &path) || !server->storage[0]) {
        Buffer_AddInt8(reply, 3);
        return;
    }
    bool known = false;
    for (LinkedList_Node* node = server->stored.head; node && !known; node = node->next)
        known = memcmp(node->item, digest, 16) == 0;
    char url[CloudsimAuth_STORAGE_MAX + 40];
    snprintf(url, sizeof url, "%s%s", server->storage, hex_toString(digest, 16));
    uint8_t keys[32];
    s_read_TZD_ChosenRandomFunc(keys, sizeof keys);
    Buffer_AddInt8(reply, known ? 1 : 0);
    Buffer_AddString(reply, url);
    Buffer_AddBuffer(reply, keys, 16);
    if (!known) Buffer_AddBuffer(reply, keys + 16, 16);
}

int CloudsimAuth_MarkStored(CloudsimAuth* server, const uint8_t digest[16]) {
    void* copy = wAlloc(16);
    if (!copy) return -1;
    memcpy(copy, digest, 16);
    if (LinkedList_AddLast(&server->stored, copy) != 0) {
        wFree(copy);
        return -1;
    }
    return 0;
}

static char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* copy = (char*)wAlloc((uint32_t)n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

void CloudsimAuth_FreeNotification(CloudsimAuth_Notification* notification) {
    if (!notification) return;
    if (notification->title) wFree(notification->title);
    if (notification->body) wFree(notification->body);
    *notification = CloudsimAuth_Notification{};
}

int CloudsimAuth_ParseNotification(const uint8_t* bytes, uint32_t length, CloudsimAuth_Notification* out) {
    *out = CloudsimAuth_Notification{};
    Buffer body;
    uint8_t recipient[16];
    const char *title = nullptr, *text = nullptr;
    if (!bytes || Buffer_Set(&body, (void*)bytes, length) != 0 || Buffer_ForwardWrite(&body, length) != 0) return -1;
    if (Buffer_ReadUInt8(&body, &out->version) != 0 || (out->version != 1 && out->version != 2) ||
        Buffer_ReadBuffer(&body, recipient, 16) != 16 || Buffer_ReadString(&body, &title) != 0 ||
        Buffer_ReadString(&body, &text) != 0 || (out->version == 2 && Buffer_ReadUInt8(&body, &out->items) != 0)) {
        *out = CloudsimAuth_Notification{};
        return -1;
    }
    uuid_ToString(recipient, out->recipient);
    out->title = CopyText(title);
    out->body = CopyText(text);
    if (!out->title || !out->body) {
        CloudsimAuth_FreeNotification(out);
        return -1;
    }
    return 0;
}

void CloudsimAuth_ClearNotifications(CloudsimAuth* server) {
    while (auto* n = (CloudsimAuth_Notification*)LinkedList_RemoveFirst(&server->notifications)) {
        CloudsimAuth_FreeNotification(n);
        n->~CloudsimAuth_Notification();
        wFree(n);
    }
}

static void RecordNotification(CloudsimAuth* server, const CloudsimAuth_Request* request) {
    void* block = wAlloc(sizeof(CloudsimAuth_Notification));
    if (!block) return;
    auto* n = new (block) CloudsimAuth_Notification{};
    if (CloudsimAuth_ParseNotification(request->body, request->length, n) != 0 ||
        LinkedList_AddLast(&server->notifications, n) != 0) {
        LOG_WRN("SendNotification: body not read (%u bytes)", request->length);
        CloudsimAuth_FreeNotification(n);
        n->~CloudsimAuth_Notification();
        wFree(n);
        return;
    }
    n->encrypted = request->encrypted;
    if (server->onNotification) server->onNotification(server->onNotificationContext, n);
}

int CloudsimAuth_MessageReceived(void* context, ComMessage* message, uint64_t) {
    auto* server = (CloudsimAuth*)context;
    if (!server || !message || message->method.type != COMVALUE_STRING) return 0;
    CloudsimAuth_Request request;
    request.method = (const char*)message->method.content;
    request.body = Buffer_GetReadPtr(&message->body);
    request.length = message->body.unread;
    request.encrypted = message->cryptography.AES_Decrypted;
    request.authenticated = message->cryptography.Authenticated;
    request.type = message->type;
    request.src = message->src.type == COMVALUE_UUID ? message->src.content : nullptr;
    server->requests++;
    LOG_DBG("%s (%u bytes%s)", request.method, request.length, request.encrypted ? ", encrypted" : "");
    if (server->observer) server->observer(server->observerContext, &request);
    if (strcmp(request.method, "SendNotification") == 0) RecordNotification(server, &request);

    bool vesk = strcmp(request.method, "req") == 0;
    wComSession* session = vesk ? server->veskSession : server->authSession;
    Buffer reply;
    if (Buffer_Allocate(&reply, 256, 1) != 0) return 1;
    int chosen = server->override ? server->override(server->overrideContext, &request, &reply) : 0;
    Buffer* body = &message->body;
    if (chosen == 0) {
        if (strcmp(request.method, "GetKey") == 0) {
            GetKeyReply(server, body, &request, &reply);
        } else if (strcmp(request.method, "SetKey") == 0) {
            uint8_t version = 0;
            Buffer_ReadUInt8(body, &version);
            Buffer_AddUInt8(&reply, 1);
            Buffer_AddInt8(&reply, StoreRecords(server, body, false) == 0 ? 0 : -1);
        } else if (strcmp(request.method, "SetPublicKey") == 0) {
            uint8_t version = 0;
            Buffer_ReadUInt8(body, &version);
            StoreRecords(server, body, version == 1);
        } else if (strcmp(request.method, "SendNotification") == 0 ||
                   strcmp(request.method, "SendMail") == 0) {
            Buffer_AddUInt8(&reply, 1);
            Buffer_AddInt8(&reply, server->notificationCode);
        } else if (vesk) {
            VeskReply(server, body, &reply);
        }
    }
    if (chosen != 2 && reply.length > 0 && session && message->type == ComMessage_Type_Request) {
        ComMessage* response = nullptr;
        if (wComSession_CreateResponseMessage(session, -1, message, &response) == 0 && response) {
            if (Buffer_AddBuffer(&response->body, reply.data, reply.length) != 0 ||
                wComSession_SendMessage(session, response, 2000, 1, nullptr, nullptr) != 0)
                wComSession_DestroyMessage(session, response);
        }
    }
    Buffer_Free(&reply);
    return 1;
}

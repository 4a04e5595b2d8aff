// Auth_ClientKey: one followed key of the authentication client, its "GetKey"
// and "SetKey" requests and what a reply may store. The records and their
// files belong to the key; the key belongs to g_AuthClient's list. Driven by
// the client's task (Auth_ClientKey_Work) and by the message callbacks the
// wCom transport raises from its own task.
#include "wcom/Auth_ClientKey.h"

#include "Libs/Buffer.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/Auth_Client.h"
#include "wcom/CloudClientSession.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "Auth_ClientKey";

// ---- records ----

int Auth_ClientKey_Initialize(Auth_ClientKey* key, Auth_Client* owner, const char* idText, int remote) {
    *key = Auth_ClientKey{};
    if (!idText || !uuid_tryParse(&key->id, idText)) return -1;
    key->owner = owner;
    key->requestInterval = Auth_ClientKey_REQUEST_INTERVAL_MS;
    key->lastRequest = 0;
    // The file names come from the parsed id, never from the text given.
    int rc = ComPrivateKey_InitializePtr(key->id.text, &key->privateKey);
    if (rc < 0) {
        key->privateKey = nullptr;
        return LOG_FAIL_AT(NLOG_DBG, -1, "ComPrivateKey_InitializePtr: %i", rc);
    }
    rc = ComPublicKey_InitializePtr(key->id.text, &key->publicKey);
    if (rc < 0) {
        key->publicKey = nullptr;
        ComPrivateKey_DisposePtr(&key->privateKey);
        return LOG_FAIL_AT(NLOG_DBG, -2, "ComPublicKey_InitializePtr: %i", rc);
    }
    key->remote = remote ? 1 : 0;
    key->requestState = Auth_ClientKey_State_Idle;
    return 0;
}

int Auth_ClientKey_InitializePtr(Auth_Client* owner, const char* idText, int remote, Auth_ClientKey** out) {
    void* area = wAlloc(sizeof(Auth_ClientKey));
    if (!area) return -1;
    Auth_ClientKey* key = new (area) Auth_ClientKey{};
    int rc = Auth_ClientKey_Initialize(key, owner, idText, remote);
    if (rc != 0) {
        key->~Auth_ClientKey();
        wFree(area);
        return LOG_FAIL_AT(NLOG_DBG, -2, "Auth_ClientKey_Initialize: %i", rc);
    }
    *out = key;
    return 0;
}

bool Auth_ClientKey_IsProtectedId(const uuid* id) {
    if (!id) return true;
    return strcmp(id->text, Auth_ClientKey_MASTER_KEY_ID) == 0 ||
           strncmp(id->text, Auth_ClientKey_SERVER_ID_PREFIX, sizeof Auth_ClientKey_SERVER_ID_PREFIX - 1) ==
               0;
}

static bool BothValid(const Auth_ClientKey* key) {
    return ComPrivateKey_IsValid(key->privateKey) && ComPublicKey_IsValid(key->publicKey);
}

// The encrypted child the key requests must travel through, or null.
static wComSession* EncryptedSession(const Auth_ClientKey* key) {
    wComSession* session = key->owner ? key->owner->encryptedSession : nullptr;
    return session && session->encryptionState == wComSession_EncryptionState_Encrypted ? session : nullptr;
}

// ---- GetKey ----

void Auth_ClientKey_Work(Auth_ClientKey* key, uint64_t now) {
    if (!key || key->requestState != Auth_ClientKey_State_Idle) return;
    if (now < key->lastRequest + key->requestInterval) return;
    wComSession* session = EncryptedSession(key);
    if (!session) return;
    key->lastRequest = now;
    ComMessage* message = nullptr;
    int rc = wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, "GetKey", -1, &message);
    if (rc != 0 || !message) {
        LOG_DBG("wComSession_CreateMessage: %i", rc);
        return;
    }
    Buffer* body = &message->body;
    int failed = Buffer_AddUInt8(body, Auth_ClientKey_GETKEY_VERSION);
    failed |= Buffer_AddBuffer(body, key->id.data, UUID_SIZE);
    if (BothValid(key)) {
        uint8_t privateHash[16], publicHash[16];
        failed |= ComPrivateKey_GetHash(key->privateKey, privateHash);
        failed |= ComPublicKey_GetHash(key->publicKey, publicHash);
        failed |= Buffer_AddUInt8(body, 1);
        failed |= Buffer_AddUInt8(body, key->publicKey->isSigned ? 1 : 0);
        failed |= Buffer_AddUInt8(body, key->publicKey->isSelfSigned ? 1 : 0);
        failed |= Buffer_AddBuffer(body, privateHash, sizeof privateHash);
        failed |= Buffer_AddBuffer(body, publicHash, sizeof publicHash);
    } else {
        LOG_DBG(">>>>>>>>>>>>>>>>>>>>>>>>>No valid key! Requesting key from server!<<<<<<<<<<<<<<<<<<<<<");
        failed |= Buffer_AddUInt8(body, 0);
    }
    if (failed == 0 &&
        wComSession_SendMessage(session, message, Auth_ClientKey_REQUEST_TIMEOUT_MS,
                                Auth_ClientKey_REQUEST_SENDS, Auth_ClientKet_GetKey_Callback, key) == 0) {
        key->requestState = Auth_ClientKey_State_GetKey;
        return;
    }
    wComSession_DestroyMessage(session, message);
}

// A private record from a reply, parsed into `record`: saved over the key's
// file only when it may be (see the header), locked with the wrap key.
static void StorePrivate(Auth_ClientKey* key, ComPrivateKey* record) {
    if (key->remote) {
        LOG_WRN("Refused a private key record for the remote key %s", key->id.text);
        return;
    }
    if (uuid_Compare(&record->id, &key->id) != 0 || Auth_ClientKey_IsProtectedId(&record->id)) {
        LOG_WRN("Refused a private key record for %s in the reply for %s", record->id.text, key->id.text);
        return;
    }
    if (record->lockType == COMPRIVATEKEY_LOCK_AES_256_CBC) {
        // A record this device cannot unlock would replace a working key with a dead one.
        if (!ComPrivateKey_SoftUnlock(record)) {
            LOG_WRN("Refused a private key record for %s: it does not unlock with the wrap key",
                    key->id.text);
            return;
        }
        ComPrivateKey_SoftLock(record);
    } else {
        int rc = ComPrivateKey_Lock(record);
        if (rc != 0) {
            LOG_WRN("Refused an unlocked private key record for %s: locking it failed (%i)", key->id.text,
                    rc);
            return;
        }
    }
    int rc = ComPrivateKey_Save(record);
    if (rc != 0) {
        LOG_DBG("ComPrivateKey_Save: %i", rc);
        return;
    }
    ComPrivateKey_Load(key->privateKey);
}

static void StorePublic(Auth_ClientKey* key, ComPublicKey* record) {
    if (uuid_Compare(&record->id, &key->id) != 0 || Auth_ClientKey_IsProtectedId(&record->id)) {
        LOG_WRN("Refused a public key record for %s in the reply for %s", record->id.text, key->id.text);
        return;
    }
    int rc = ComPublicKey_Save(record);
    if (rc != 0) {
        LOG_DBG("ComPublicKey_Save: %i", rc);
        return;
    }
    ComPublicKey_Load(key->publicKey);
}

// Reads a presence byte (version 2 only): true when a record follows.
static bool Present(Buffer* body, uint8_t version) {
    if (version != 2) return true;
    uint8_t flag = 0;
    return Buffer_ReadUInt8(body, &flag) == 0 && flag != 0;
}

static int HandleRecords(Auth_ClientKey* key, Buffer* body, uint8_t version) {
    if (Present(body, version)) {
        ComPrivateKey record;
        ComPrivateKey_Initialize(&record, nullptr);
        int rc = ComPrivateKey_FromBuffer(&record, body);
        if (rc != 0) {
            ComPrivateKey_Dispose(&record);
            return LOG_FAIL_AT(NLOG_DBG, 1, "ComPrivateKey_FromBuffer: %i", rc);
        }
        StorePrivate(key, &record);
        ComPrivateKey_Dispose(&record);
    }
    if (Present(body, version)) {
        ComPublicKey record;
        ComPublicKey_Initialize(&record, nullptr);
        int rc = ComPublicKey_FromBuffer(&record, body);
        if (rc != 0) {
            ComPublicKey_Dispose(&record);
            return LOG_FAIL_AT(NLOG_DBG, 1, "ComPublicKey_FromBuffer: %i", rc);
        }
        StorePublic(key, &record);
        ComPublicKey_Dispose(&record);
    }
    return 1;
}

int Auth_ClientKet_GetKey_Callback(void* context, uint32_t event, ComMessage* message, void* response,
                                   void* data) {
    (void)message;
    auto* key = (Auth_ClientKey*)context;
    if (event == ComMessage_Event_RESPONSE) {
        auto* reply = (ComMessage*)response;
        if (!reply) return 0;
        // Only the server holds the key of the encrypted child: a reply that
        // did not come through it could be anybody's and changes nothing.
        if (!reply->cryptography.AES_Decrypted) {
            LOG_WRN("Ignored a GetKey reply for %s that did not arrive encrypted", key->id.text);
            return 1;
        }
        Buffer* body = &reply->body;
        uint8_t version = 0;
        if (Buffer_ReadUInt8(body, &version) != 0) return 0;
        if (version != 1 && version != 2) {
            LOG_ERR("Received unknown response version! > %u", (unsigned)version);
            return 0;
        }
        int8_t code = -1;
        if (Buffer_ReadInt8(body, &code) != 0) code = -1;
        if (code == 1) return 1;
        if (code != 0) {
            LOG_DBG("Auth_ClientKet_GetKey_Callback: server response code = %i", (int)code);
            if (key->remote == 0 && BothValid(key)) Auth_ClientKey_SendSetKey(key);
            return 1;
        }
        return HandleRecords(key, body, version);
    }
    if (event == ComMessage_Event_REMOVED) {
        key->lastRequest = wComTransport_EventTime(data);
        if (key->requestState != Auth_ClientKey_State_SetKey) key->requestState = Auth_ClientKey_State_Idle;
    }
    return 0;
}

// ---- SetKey ----

int Auth_ClientKey_SendSetKey(Auth_ClientKey* key) {
    wComSession* session = EncryptedSession(key);
    if (!session)
        return LOG_FAIL_AT(NLOG_DBG, -1, "SetKey for %s not sent: no encrypted session", key->id.text);
    if (!BothValid(key)) return -2;
    if (key->privateKey->lockType != COMPRIVATEKEY_LOCK_AES_256_CBC)
        return LOG_FAIL_AT(NLOG_WRN, -2, "SetKey for %s not sent: the private key record is not locked",
                           key->id.text);
    ComMessage* message = nullptr;
    int rc = wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, "SetKey", -1, &message);
    if (rc != 0 || !message) return LOG_FAIL_AT(NLOG_DBG, -3, "wComSession_CreateMessage: %i", rc);
    int failed = Buffer_AddUInt8(&message->body, Auth_ClientKey_SETKEY_VERSION);
    failed |= ComPrivateKey_ToBuffer(key->privateKey, &message->body, nullptr);
    failed |= ComPublicKey_ToBuffer(key->publicKey, &message->body, nullptr);
    if (failed) {
        wComSession_DestroyMessage(session, message);
        return -3;
    }
    rc = wComSession_SendMessage(session, message, Auth_ClientKey_REQUEST_TIMEOUT_MS,
                                 Auth_ClientKey_REQUEST_SENDS, Auth_ClientKet_SetKey_Callback, key);
    if (rc != 0) {
        wComSession_DestroyMessage(session, message);
        return LOG_FAIL_AT(NLOG_DBG, -4, "wComSession_SendMessage: %i", rc);
    }
    key->requestState = Auth_ClientKey_State_SetKey;
    return 0;
}

int Auth_ClientKet_SetKey_Callback(void* context, uint32_t event, ComMessage* message, void* response,
                                   void* data) {
    (void)message;
    (void)response;
    auto* key = (Auth_ClientKey*)context;
    if (event == ComMessage_Event_REMOVED) {
        key->lastRequest = wComTransport_EventTime(data);
        if (key->requestState != Auth_ClientKey_State_GetKey) key->requestState = Auth_ClientKey_State_Idle;
    }
    return 0;
}

// ---- files and disposal ----

int Auth_ClientKey_Delete(Auth_ClientKey* key) {
    char path[FILE_PATH_MAX];
    snprintf(path, sizeof path, "%s", ComPublicKey_GetPath(key->id.text));
    int publicRemoved = File_Remove(path);
    snprintf(path, sizeof path, "%s", ComPrivateKey_GetPath(key->id.text));
    int privateRemoved = File_Remove(path);
    if (privateRemoved != 0 && File_Exist(path)) return -2;
    if (publicRemoved != 0 && File_Exist(ComPublicKey_GetPath(key->id.text))) return -1;
    return 0;
}

void Auth_ClientKey_Dispose(Auth_ClientKey* key) {
    if (!key) return;
    if (Auth_Client* owner = key->owner) {
        // No callback may reach a released key: pending requests may sit on
        // the encrypted child or already on the session's device.
        if (owner->encryptedSession) wComSession_RemoveCallbacks(owner->encryptedSession, key);
        if (owner->session && owner->session->session)
            wComSession_RemoveCallbacks(owner->session->session, key);
    }
    ComPrivateKey_DisposePtr(&key->privateKey);
    ComPublicKey_DisposePtr(&key->publicKey);
    uuid_Clear(&key->id);
    key->owner = nullptr;
}

void Auth_ClientKey_DisposePtr(Auth_ClientKey** key) {
    if (!key || !*key) return;
    Auth_ClientKey_Dispose(*key);
    (*key)->~Auth_ClientKey();
    wFree(*key);
    *key = nullptr;
}

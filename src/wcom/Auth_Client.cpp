// Auth_Client: the authentication client of the device. Owns g_AuthClient
// with its cloud network, its session to the authentication server, the list
// of followed keys and the task "Auth_Client", which sets the network and
// session up one step per second and steps every key. It is the session
// layer's key store, and fetches the server's own key file from the key server.
#include "wcom/Auth_Client.h"

#include "Libs/Buffer.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON.h"
#include "core/EventHooks.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"
#include "wcom/CloudClient.h"
#include "wcom/wComSession.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "Auth_Client";

Auth_Client* g_AuthClient = nullptr;

// ---- the session layer's key store ----

static void RecordOf(const Auth_ClientKey* key, wComSession_KeyRecord* out) {
    out->privateKey = key->privateKey;
    out->publicKey = key->publicKey;
}

static int HookAddKey(void*, const char* idText, int remote, wComSession_KeyRecord* out) {
    Auth_ClientKey* key = nullptr;
    if (Auth_Client_AddKey(idText, remote, &key) != 0 || !key) return -1;
    RecordOf(key, out);
    return 0;
}

static int HookGetKey(void*, const char* idText, wComSession_KeyRecord* out) {
    Auth_ClientKey* key = nullptr;
    if (Auth_Client_GetKey(idText, &key) != 0 || !key) return 1;
    RecordOf(key, out);
    return 0;
}

static void UnlinkKey(Auth_Client* client, Auth_ClientKey* key) {
    LinkedList_Remove(&client->keys, key);
    Auth_ClientKey_DisposePtr(&key);
}

// The session layer lets go of signers whose key never came. Only such
// remote keys are dropped, and their files (if any) stay: a forged signer id
// must not be able to delete anything.
static void HookRemoveKey(void*, const char* idText) {
    Auth_ClientKey* key = nullptr;
    if (!g_AuthClient || Auth_Client_GetKey(idText, &key) != 0 || !key || !key->remote) return;
    UnlinkKey(g_AuthClient, key);
}

static void InstallKeyHooks() {
    wComSession_KeyHooks hooks;
    hooks.context = g_AuthClient;
    hooks.addKey = HookAddKey;
    hooks.getKey = HookGetKey;
    hooks.removeKey = HookRemoveKey;
    wComSession_SetKeyHooks(&hooks);
}

static void RemoveKeyHooks() {
    const wComSession_KeyHooks* hooks = wComSession_GetKeyHooks();
    if (hooks && hooks->addKey == HookAddKey) wComSession_SetKeyHooks(nullptr);
}

// ---- the server's key file ----

// One download at a time, also across a disposal of the client (the HTTP
// client reports to this module, never to a client record).
static uint8_t s_Downloading = 0;
static uint8_t s_NoKeyServerLogged = 0;

static void ServerKeyPath(char (&out)[256]) {
    snprintf(out, sizeof out, "%s", ComPublicKey_GetPath(Auth_Client_SERVER_KEY_ID));
}

// host or host:port; anything that could change the URL's meaning is refused.
static bool IsHostText(const char* text) {
    if (!text || !*text || strlen(text) > Auth_Client_KEY_SERVER_MAX) return false;
    for (const char* p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c <= 0x20 || c >= 0x7f || strchr("/?#@\\%", c)) return false;
    }
    return true;
}

static void ServerKeyDownloaded(void*, int event, SimpleHTTPClient*) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    s_Downloading = 0;
    char target[256];
    ServerKeyPath(target);
    const char* temp = Auth_Client_DOWNLOAD_FILE;
    if (event == SimpleHTTPClient_Event_Done) {
        ComPublicKey record;
        ComPublicKey_Initialize(&record, nullptr);
        uuid expected;
        uuid_Parse(&expected, Auth_Client_SERVER_KEY_ID);
        int rc = ComPublicKey_LoadFromFile(&record, temp);
        bool good = rc == 0 && ComPublicKey_IsValid(&record) && uuid_Compare(&record.id, &expected) == 0;
        ComPublicKey_Dispose(&record);
        if (!good) {
            LOG_ERR("Refused the downloaded authentication server key: not a public key record of %s (%i)",
                    Auth_Client_SERVER_KEY_ID, rc);
        } else if (File_Rename(temp, target) != 0) {
            LOG_ERR("Failed to move the authentication server key into place");
        } else {
            LOG_INF("Fetched the authentication server key %s", Auth_Client_SERVER_KEY_ID);
            Auth_ClientKey* key = nullptr;
            if (g_AuthClient && Auth_Client_GetKey(Auth_Client_SERVER_KEY_ID, &key) == 0 && key)
                ComPublicKey_Load(key->publicKey);
        }
    }
    if (File_Exist(temp)) File_Remove(temp);
}

bool Auth_Client_FetchingServerKey() {
    return s_Downloading != 0;
}

int Auth_Client_FetchServerKey() {
    char target[256];
    ServerKeyPath(target);
    if (File_Exist(target) || s_Downloading) return 1;
    char host[Auth_Client_KEY_SERVER_MAX + 2] = {};
    const char* setting = g_OrmuCore.config
                              ? JSON_getString(g_OrmuCore.config, Auth_Client_KEY_SERVER_SETTING, "", nullptr)
                              : "";
    snprintf(host, sizeof host, "%s", setting ? setting : "");
    if (!host[0]) {
        if (!s_NoKeyServerLogged)
            LOG_INF("No key server set (\"%s\"): the authentication server key is not fetched",
                    Auth_Client_KEY_SERVER_SETTING);
        s_NoKeyServerLogged = 1;
        return -1;
    }
    s_NoKeyServerLogged = 0;
    if (!IsHostText(host))
        return LOG_FAIL_AT(NLOG_WRN, -2,
                           "Warning! \"%s\" is not a host: the authentication server key is not fetched",
                           Auth_Client_KEY_SERVER_SETTING);
    SimpleHTTPClient_Config config;
    snprintf(config.url, sizeof config.url, "https://%s/certs/%s.public", host, Auth_Client_SERVER_KEY_ID);
    snprintf(config.file, sizeof config.file, "%s", Auth_Client_DOWNLOAD_FILE);
    config.timeout = Auth_Client_DOWNLOAD_TIMEOUT_MS;
    config.callback = ServerKeyDownloaded;
    int rc = SimpleHTTPClient_DOWNLOAD(&config);
    if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -3, "SimpleHTTPClient_DOWNLOAD: %i", rc);
    s_Downloading = 1;
    return 0;
}

// ---- the client ----

int Auth_Client_InitializeGlobal() {
    if (g_AuthClient) return 0;
    int rc = Auth_Client_InitializePtr(&g_AuthClient);
    if (rc != 0) {
        g_AuthClient = nullptr;
        return rc;
    }
    InstallKeyHooks();
    return 0;
}

int Auth_Client_InitializePtr(Auth_Client** out) {
    void* area = wAlloc(sizeof(Auth_Client));
    if (!area) return -1;
    Auth_Client* client = new (area) Auth_Client{};
    int rc = Auth_Client_Initialize(client);
    if (rc != 0) {
        LOG_DBG("Auth_Client_Initialize: %i", rc);
        Auth_Client_Dispose(client);
        client->~Auth_Client();
        wFree(area);
        return -2;
    }
    *out = client;
    return 0;
}

int Auth_Client_Initialize(Auth_Client* client) {
    *client = Auth_Client{};
    LinkedList_Initialize(&client->keys);
    if (Folder_Create("certs") < 0) return -1;
    // Key file rewrites cut short by a kill leave "<id>.private.~tmp" and
    // "<id>.public.~tmp" behind: gone before any key is read.
    static const char* const kKeyEndings[] = {".private", ".public"};
    File_RemoveLeftoversIn("certs", kKeyEndings, 2);
    ComValue_Parse(Auth_Client_NETWORK_ID, &client->networkId);
    ComValue_Parse(Auth_Client_SERVER_ID, &client->serverId);
    Auth_Client_FetchServerKey();
    client->task = StateMachineWorker_CreateTask(client, Auth_Client_Work, "Auth_Client", nullptr);
    client->nextSetup = 0;
    return 0;
}

static void OpenSession(Auth_Client* client) {
    ComValue function, channel;
    ComValue_Parse(Auth_Client_FUNCTION, &function);
    ComValue_Parse(Auth_Client_CHANNEL, &channel);
    CloudClientSession* session = nullptr;
    if (CloudClientNetwork_OpenSession(client->network, &function, &channel, &client->serverId, &session) !=
            0 ||
        !session || !session->session)
        return;
    client->session = session;
    client->hook = EventHooks_Hook(&session->session->hooks, client, Auth_Client_SessionEvent);
    int rc = wComSession_Encrypt(session->session);
    if (rc != 0) LOG_DBG("wComSession_Encrypt: %i", rc);
}

static void Setup(Auth_Client* client) {
    if (!client->network) {
        int rc = CloudClient_NewNetwork(nullptr, &client->networkId, &client->network);
        if (rc != 0) {
            client->network = nullptr;
            LOG_DBG("CloudClient_NewNetwork: %i", rc);
        }
        return;
    }
    if (!client->session) OpenSession(client);
}

void Auth_Client_Work(StateMachineTask* task, uint64_t now) {
    auto* client = (Auth_Client*)task->context;
    if (!client) return;
    if (now >= client->nextSetup) {
        client->nextSetup = now + Auth_Client_SETUP_INTERVAL_MS;
        Setup(client);
    }
    for (LinkedList_Node* node = client->keys.head; node; node = node->next)
        Auth_ClientKey_Work((Auth_ClientKey*)node->item, now);
}

// ---- the server's request for this device's key ----

static int SendPublicKey(Auth_Client* client, Auth_ClientKey* key) {
    wComSession* encrypted = client->encryptedSession;
    bool throughChild = encrypted && encrypted->encryptionState == wComSession_EncryptionState_Encrypted;
    // The private record goes only locked and only through the encrypted
    // child; in the clear the message carries the public record alone.
    bool withPrivate = throughChild && key->privateKey->lockType == COMPRIVATEKEY_LOCK_AES_256_CBC;
    ComMessage* message = nullptr;
    int rc = throughChild ? wComSession_CreateMessage(encrypted, nullptr, ComMessage_Type_Ack, "SetPublicKey",
                                                      -1, &message)
                          : CloudClientSession_CreateMessage(client->session, ComMessage_Type_Ack,
                                                             "SetPublicKey", -1, &message);
    if (rc != 0 || !message) return -1;
    int failed = Buffer_AddUInt8(&message->body, withPrivate ? 2 : 1);
    if (withPrivate) failed |= ComPrivateKey_ToBuffer(key->privateKey, &message->body, nullptr);
    failed |= ComPublicKey_ToBuffer(key->publicKey, &message->body, nullptr);
    if (failed == 0) {
        rc = throughChild
                 ? wComSession_SendMessage(encrypted, message, Auth_Client_REQUEST_TIMEOUT_MS,
                                           Auth_Client_PUBLICKEY_SENDS, Auth_Client_SetPublicKey_Callback,
                                           client)
                 : CloudClientSession_SendMessage(client->session, message, Auth_Client_REQUEST_TIMEOUT_MS,
                                                  Auth_Client_PUBLICKEY_SENDS,
                                                  Auth_Client_SetPublicKey_Callback, client);
        if (rc == 0) {
            client->nextSetup = SystemMonotonicMS() + Auth_Client_PUBLICKEY_HOLDOFF_MS;
            return 0;
        }
    }
    if (client->session && client->session->session)
        wComSession_DestroyMessage(client->session->session, message);
    return -2;
}

static void RemoteWantsPublicKey(Auth_Client* client) {
    char shown[128] = "?", bare[64] = {};
    CloudClient* cloud = client->network ? client->network->client : nullptr;
    if (cloud) {
        snprintf(shown, sizeof shown, "%s", ComValue_ToString(&cloud->deviceId));
        snprintf(bare, sizeof bare, "%s", ComValue_ToString_ex(&cloud->deviceId));
    }
    LOG_WRN("Remote auth server wants this device public key. (%s)", shown);
    Auth_ClientKey* key = nullptr;
    if (client->network) {
        if (Auth_Client_AddKey(bare, 0, &key) != 0 || !key) return;
        if (ComPrivateKey_IsValid(key->privateKey) && ComPublicKey_IsValid(key->publicKey)) {
            SendPublicKey(client, key);
            return;
        }
    }
    LOG_WRN("Warning! Remote auth server wants this device public key, but we do not have it!");
}

int Auth_Client_SessionEvent(EventHooks* hooks, int32_t event, EventHook* hook, void* data) {
    auto* client = (Auth_Client*)(hook ? hook->context : nullptr);
    if (!client) return 0;
    switch (event) {
    case wComSession_Event_Encrypted:
        client->encryptedSession = (wComSession*)data;
        break;
    case wComSession_Event_EncryptFailed:
    case wComSession_Event_Uncrypted:
        client->encryptedSession = nullptr;
        break;
    case wComSession_Event_RemoteMissingPublicKey:
        RemoteWantsPublicKey(client);
        break;
    case wComSession_Event_Disposed:
        if (client->hook) EventHooks_Unhook(hooks, client->hook);
        client->hook = nullptr;
        // The record stays listed on the network, which frees it; it no longer has a session.
        if (client->session) client->session->session = nullptr;
        client->session = nullptr;
        client->encryptedSession = nullptr;
        break;
    default:
        break;
    }
    return 0;
}

// ---- followed keys ----

// The followed key of that id: the parsed form decides, so "ABCD..." and
// "abcd..." are one key.
static Auth_ClientKey* FindKey(Auth_Client* client, const char* idText) {
    uuid parsed;
    bool canonical = idText && uuid_tryParse(&parsed, idText);
    for (LinkedList_Node* node = client->keys.head; node; node = node->next) {
        auto* key = (Auth_ClientKey*)node->item;
        if (canonical ? uuid_Compare(&key->id, &parsed) == 0
                      : strcmp(key->id.text, idText ? idText : "") == 0)
            return key;
    }
    return nullptr;
}

// Callers often pass a text in g_StringBuffer, which the file paths reuse.
struct IdCopy {
    char text[UUID_TEXT_LENGTH + 8] = {};
    explicit IdCopy(const char* id) { snprintf(text, sizeof text, "%s", id ? id : ""); }
};

int Auth_Client_GetKey(const char* idText, Auth_ClientKey** out) {
    IdCopy id(idText);
    idText = id.text;
    if (Auth_Client_InitializeGlobal() != 0) return -1;
    Auth_ClientKey* key = FindKey(g_AuthClient, idText);
    if (!key) return 1;
    if (out) *out = key;
    return 0;
}

int Auth_Client_AddKey(const char* idText, int remote, Auth_ClientKey** out) {
    IdCopy id(idText);
    idText = id.text;
    if (Auth_Client_InitializeGlobal() != 0) return -1;
    Auth_Client_FetchServerKey();
    Auth_ClientKey* key = FindKey(g_AuthClient, idText);
    if (!key) {
        int rc = Auth_ClientKey_InitializePtr(g_AuthClient, idText, remote, &key);
        if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -2, "Auth_ClientKey_InitializePtr: %i", rc);
        if (LinkedList_AddLast(&g_AuthClient->keys, key) != 0) {
            Auth_ClientKey_DisposePtr(&key);
            return -2;
        }
    } else {
        ComPrivateKey_LoadFromFile(key->privateKey, nullptr);
        ComPublicKey_LoadFromFile(key->publicKey, nullptr);
    }
    if (out) *out = key;
    return 0;
}

ComKey* Auth_Client_AddAndUnlockKey(const char* idText, int remote) {
    Auth_ClientKey* key = nullptr;
    if (Auth_Client_AddKey(idText, remote, &key) != 0 || !key) return nullptr;
    return ComPrivateKey_SoftUnlock(key->privateKey);
}

void Auth_Client_RemoveKey(const char* idText, int) {
    Auth_ClientKey* key = nullptr;
    if (!g_AuthClient || Auth_Client_GetKey(idText, &key) != 0 || !key) return;
    LinkedList_Remove(&g_AuthClient->keys, key);
    Auth_ClientKey_Delete(key);
    Auth_ClientKey_DisposePtr(&key);
}

// ---- notifications and mail ----

static Auth_Client* Resolve(Auth_Client* client) {
    return client ? client : g_AuthClient;
}

// Creates the request on the session (its encrypted child when there is one)
// and hands back the body to fill: 0; -1 no network; -2 no session; -3 not made.
static int NewRequest(Auth_Client* client, const char* method, ComMessage** out) {
    if (!client || !client->network) return -1;
    if (!client->session || !client->session->session) return -2;
    if (CloudClientSession_CreateMessage(client->session, ComMessage_Type_Request, method, -1, out) != 0 ||
        !*out)
        return -3;
    return 0;
}

static int SendRequest(Auth_Client* client, ComMessage* message, int filled,
                       ComMessage_EventCallback_t callback) {
    if (filled == 0 &&
        CloudClientSession_SendMessage(client->session, message, Auth_Client_REQUEST_TIMEOUT_MS,
                                       Auth_Client_NOTIFICATION_SENDS, callback, client) == 0)
        return 0;
    wComSession_DestroyMessage(client->session->session, message);
    return -4;
}

static int AddText(Buffer* body, const char* text) {
    return Buffer_AddString(body, text ? text : "");
}

static int SendNotification(Auth_Client* client, uint8_t version, const uint8_t recipient[16],
                            const char* text1, const char* text2, const char* const* items, int count) {
    client = Resolve(client);
    ComMessage* message = nullptr;
    int rc = NewRequest(client, "SendNotification", &message);
    if (rc != 0) return rc;
    static const uint8_t kNobody[16] = {};
    Buffer* body = &message->body;
    int failed = Buffer_AddUInt8(body, version);
    failed |= Buffer_AddBuffer(body, recipient ? recipient : kNobody, 16);
    failed |= AddText(body, text1);
    failed |= AddText(body, text2);
    if (version == 2) {
        failed |= Buffer_AddUInt8(body, (uint8_t)count);
        for (int i = 0; i < count && failed == 0; i++)
            failed |= AddText(body, items[i]);
    }
    return SendRequest(client, message, failed, Auth_Client_SendNotification_Callback);
}

int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* text1,
                                 const char* text2) {
    return SendNotification(client, 1, recipient, text1, text2, nullptr, 0);
}

int Auth_Client_SendNotificationEx(Auth_Client* client, const uint8_t recipient[16], const char* text1,
                                   const char* text2, const char* const* items, int count) {
    if (count < 0 || !items) count = 0;
    if (count > Auth_Client_NOTIFICATION_ITEMS_MAX) count = Auth_Client_NOTIFICATION_ITEMS_MAX;
    return SendNotification(client, 2, recipient, text1, text2, items, count);
}

int Auth_Client_SendMail(Auth_Client* client, const char* text1, const char* text2, const char* text3) {
    client = Resolve(client);
    ComMessage* message = nullptr;
    int rc = NewRequest(client, "SendMail", &message);
    if (rc != 0) return rc;
    int failed = Buffer_AddUInt8(&message->body, 1);
    failed |= AddText(&message->body, text1);
    failed |= AddText(&message->body, text2);
    failed |= AddText(&message->body, text3);
    return SendRequest(client, message, failed, Auth_Client_SendMail_Callback);
}

int Auth_Client_SetPublicKey_Callback(void*, uint32_t, ComMessage*, void*, void*) {
    return 0;
}
int Auth_Client_SendMail_Callback(void*, uint32_t, ComMessage*, void*, void*) {
    return 0;
}

int Auth_Client_SendNotification_Callback(void*, uint32_t event, ComMessage*, void* response, void*) {
    if (event == ComMessage_Event_RESPONSE) {
        uint8_t version = 0;
        int8_t code = 0;
        if (auto* reply = (ComMessage*)response) {
            if (Buffer_ReadUInt8(&reply->body, &version) != 0 || Buffer_ReadInt8(&reply->body, &code) != 0)
                version = 0, code = 0;
        }
        if (code == 0)
            LOG_INF("SendNotification: server accepted (code=0)");
        else
            LOG_ERR("SendNotification: server returned error (code=%i)", (int)code);
    } else if (event == ComMessage_Event_TIMEOUT) {
        LOG_WRN("SendNotification: no server response (timeout) \xe2\x80\x94 message did not reach/complete "
                "at the "
                "server");
    } else if (event == ComMessage_Event_ERROR) {
        LOG_ERR("SendNotification: transport error sending to server");
    }
    return 0;
}

// ---- disposal ----

void Auth_Client_Dispose(Auth_Client* client) {
    if (!client) return;
    while (auto* key = (Auth_ClientKey*)LinkedList_RemoveFirst(&client->keys))
        Auth_ClientKey_DisposePtr(&key);
    // The network is gone already when the cloud client went first.
    CloudClientNetwork* listed = nullptr;
    if (client->network &&
        (CloudClient_GetNetwork(nullptr, &client->networkId, &listed) != 0 || listed != client->network))
        client->network = nullptr, client->session = nullptr, client->hook = nullptr;
    if (client->network) {
        if (client->hook && client->session && client->session->session)
            EventHooks_Unhook(&client->session->session->hooks, client->hook);
        client->hook = nullptr;
        client->encryptedSession = nullptr;
        if (client->session) CloudClientNetwork_CloseSession(client->network, client->session);
        client->session = nullptr;
        CloudClient_RemoveNetwork(nullptr, &client->network);
    }
    if (client->task) StateMachineWorker_DeleteTask(client->task);
    client->task = nullptr;
    LinkedList_Dispose(&client->keys);
}

void Auth_Client_DisposePtr(Auth_Client** client) {
    if (!client || !*client) return;
    Auth_Client_Dispose(*client);
    (*client)->~Auth_Client();
    wFree(*client);
    *client = nullptr;
}

void Auth_Client_DisposeGlobal() {
    // A download still running reports to nobody that needs it; the next client may start its own.
    s_Downloading = 0;
    s_NoKeyServerLogged = 0;
    if (!g_AuthClient) return;
    RemoveKeyHooks();
    Auth_Client_DisposePtr(&g_AuthClient);
}

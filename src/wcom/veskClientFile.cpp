// veskClientFile: the state machine of one vesk transfer item (request, PUT,
// GET, retries, life time). Items are made by the vesk client's open calls and
// freed by the client's task when their life time ends, or by their user. The
// client's task steps them; the wCom transport's and the HTTP clients' tasks
// report into them through the reply and transfer callbacks.
#include "wcom/veskClientFile.h"

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/hex.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "net/SimpleHTTPClient.h"
#include "net/yuarel.h"
#include "wcom/CloudClientSession.h"
#include "wcom/veskClient.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

static const char LOG_TAG[] = "veskClientFile";

const char* const veskClientFile_State_PRI[veskClientFile_State_COUNT] = {
    "Init",         "NoLocalFile",   "Send",    "SendTimeout", "SendRequested", "SendAccepted",
    "SendRejected", "SendNotNeeded", "Sending", "Sent",        "Timeout",       "Failed",
    "Restart",      "Error",         "Done",    "Receive",     "Receiving",     "Received",
};
static_assert(std::size(veskClientFile_State_PRI) == veskClientFile_State_COUNT);

const char* veskClientFile_StateName(int32_t state) {
    return state >= 0 && state < veskClientFile_State_COUNT ? veskClientFile_State_PRI[state] : "UNKNOWN";
}

static void SetState(veskClientFile* item, int32_t state) {
    if (item->state != state) LOG_DBG("-> %s", veskClientFile_StateName(state));
    item->state = state;
}

// A URL as a log line may show it (every key= value as ***).
struct Shown {
    char text[veskClientFile_URL_MAX];
    explicit Shown(const char* url) { yuarel_redact(url ? url : "", text, sizeof text); }
};

// Keys are written out here rather than through hex_toString, whose shared
// text area would keep the write key around after the URL is gone.
static void KeyHex(const uint8_t key[veskClientFile_KEY_SIZE], char (&out)[2 * veskClientFile_KEY_SIZE + 1]) {
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < veskClientFile_KEY_SIZE; i++) {
        out[2 * i] = digits[key[i] >> 4];
        out[2 * i + 1] = digits[key[i] & 15];
    }
    out[2 * veskClientFile_KEY_SIZE] = 0;
}

static bool IsActive(int32_t state) {
    return state == veskClientFile_State_SendRequested || state == veskClientFile_State_Sending ||
           state == veskClientFile_State_Receiving;
}

// ---- making items ----

static void ClearTimes(veskClientFile* item) {
    item->lifeEnd = 0;
    item->waitUntil = 0;
    item->progress = 0;
    item->failures = 0;
    memset(item->writeKey, 0, sizeof item->writeKey);
    memset(item->readKey, 0, sizeof item->readKey);
}

static int MakeStrings(veskClientFile* item) {
    if (wString_Initialize(&item->localPath, 64) != 0) return -1;
    if (wString_Initialize(&item->remoteURL, 64) != 0) {
        wString_Dispose(&item->localPath);
        return -1;
    }
    return 0;
}

int veskClientFile_Initialize(veskClientFile* item, veskClient* client, const char* localPath) {
    *item = veskClientFile{};
    LinkedList_Initialize(&item->holders);
    if (veskClient_QueueFile(item) != 0) return -1;
    item->client = client;
    if (MakeStrings(item) != 0) {
        veskClient_DequeueFile(item);
        return -1;
    }
    item->noPath = localPath ? 0 : 1;
    if (localPath) wString_Set(&item->localPath, localPath);
    item->direction = 0;
    int64_t size = localPath ? File_Size(localPath) : 0;
    if (size > veskClientFile_MAX_SIZE) {
        wString_Dispose(&item->localPath);
        wString_Dispose(&item->remoteURL);
        veskClient_DequeueFile(item);
        return -2;
    }
    item->size = (int32_t)size;
    ClearTimes(item);
    item->state =
        !localPath || !File_Exist(localPath) ? veskClientFile_State_NoLocalFile : veskClientFile_State_Init;
    int send = veskClientFile_Send(item); // not inside the log line, which may not evaluate it
    LOG_DBG("veskClientFile_Send: %i", send);
    LOG_DBG("veskClientFile_Initialize(%p): \"%s\" > %s", (void*)item, localPath ? localPath : "",
            veskClientFile_StateName(item->state));
    return 0;
}

template <typename Init> static int MakeItem(veskClientFile** out, const char* failure, Init init) {
    void* area = wAlloc(sizeof(veskClientFile));
    if (!area) return -1;
    auto* item = new (area) veskClientFile{};
    int rc = init(item);
    if (rc != 0) {
        LinkedList_Dispose(&item->holders);
        item->~veskClientFile();
        wFree(area);
        return LOG_FAIL_AT(NLOG_DBG, -2, "%s: %i", failure, rc);
    }
    *out = item;
    return 0;
}

int veskClientFile_InitializePtr(veskClient* client, const char* localPath, veskClientFile** out) {
    return MakeItem(out, "veskClientFile_Initialize",
                    [&](veskClientFile* item) { return veskClientFile_Initialize(item, client, localPath); });
}

int veskClientFile_InitializeReceive(veskClientFile* item, veskClient* client, const char* localPath,
                                     const char* url) {
    *item = veskClientFile{};
    LinkedList_Initialize(&item->holders);
    if (!localPath || !url) return -3;
    if (veskClient_QueueFile(item) != 0) return -1;
    item->client = client;
    if (MakeStrings(item) != 0) {
        veskClient_DequeueFile(item);
        return -1;
    }
    item->direction = 1;
    wString_Set(&item->localPath, localPath);
    wString_Set(&item->remoteURL, url);
    item->size = 0;
    ClearTimes(item);
    item->state = veskClientFile_State_Receive;
    LOG_INF("veskClientFile_InitializeReceive(%p): \"%s\" <- \"%s\" > %s", (void*)item, localPath,
            Shown(url).text, veskClientFile_StateName(item->state));
    return 0;
}

int veskClientFile_InitializeReceivePtr(veskClient* client, const char* localPath, const char* url,
                                        veskClientFile** out) {
    return MakeItem(out, "veskClientFile_InitializeReceive", [&](veskClientFile* item) {
        return veskClientFile_InitializeReceive(item, client, localPath, url);
    });
}

// ---- holders and requests of the user ----

int veskClientFile_Attach(veskClientFile* item, veskClientFile** handle) {
    item->lifeEnd = 0;
    if (LinkedList_IndexOf(&item->holders, handle) < 0 && LinkedList_AddLast(&item->holders, handle) != 0)
        return -1;
    *handle = item;
    return 0;
}

void veskClientFile_Detach(veskClientFile* item, veskClientFile** handle) {
    // The 10 s count starts again, so a long-held item is not dropped the moment it is let go.
    item->lifeEnd = 0;
    LinkedList_Remove(&item->holders, handle);
    *handle = nullptr;
}

int veskClientFile_Send(veskClientFile* item) {
    if (item->state == veskClientFile_State_Send || IsActive(item->state)) return 1;
    if (item->state == veskClientFile_State_NoLocalFile) return -2;
    item->failures = 0;
    SetState(item, veskClientFile_State_Send);
    return 0;
}

int veskClientFile_Receive(veskClientFile* item) {
    if (item->direction == 0) return -1;
    if (item->state == veskClientFile_State_Receive || item->state == veskClientFile_State_Receiving)
        return 1;
    item->failures = 0;
    SetState(item, veskClientFile_State_Receive);
    return 0;
}

int32_t veskClientFile_GetState(const veskClientFile* item) {
    return item ? item->state : -1;
}

const char* veskClientFile_GetURL(veskClientFile* item, int which) {
    char hex[2 * veskClientFile_KEY_SIZE + 1];
    KeyHex(which == 1 ? item->writeKey : item->readKey, hex);
    const char* url = item->remoteURL.buffer ? item->remoteURL.buffer : "";
    // A URL that has a query already takes the key as one more parameter.
    int n =
        snprintf(g_StringBuffer, g_StringBuffer_Size, "%s%ckey=%s", url, strchr(url, '?') ? '&' : '?', hex);
    explicit_bzero(hex, sizeof hex);
    if (n < 0 || (size_t)n >= g_StringBuffer_Size) g_StringBuffer[0] = 0;
    return g_StringBuffer;
}

// ---- failures ----

// A failed attempt: another one after the pause, unless the retries are used up.
static void Failed(veskClientFile* item, const char* what) {
    if (item->failures >= veskClientFile_RETRIES) {
        LOG_ERR("veskClientFile(%p): %s; giving up after %u attempts", (void*)item, what, item->failures + 1);
        SetState(item, veskClientFile_State_Error);
        return;
    }
    item->failures++;
    SetState(item, veskClientFile_State_Failed);
}

// ---- the request ----

static CloudClientSession* Session(const veskClientFile* item) {
    veskClient* client = item->client;
    return client && client->session && client->session->session ? client->session : nullptr;
}

static void SendRequest(veskClientFile* item) {
    CloudClientSession* session = Session(item);
    if (!session || session->session->encryptionState != wComSession_EncryptionState_Established) return;
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session->session, nullptr, ComMessage_Type_Request, "req", -1, &message) !=
            0 ||
        !message)
        return;
    const char* path = item->localPath.buffer;
    FILE* file = nullptr;
    int rc = File_Open(&file, path, "rb");
    if (rc != 0) {
        LOG_ERR("File_Open(\"%s\") failed! (%i)", path, rc);
        wComSession_DestroyMessage(session->session, message);
        SetState(item, veskClientFile_State_Error);
        return;
    }
    int64_t size = File_GetSize(file);
    uint8_t digest[16];
    rc = File_Hash(file, nullptr, digest);
    File_Close(file);
    if (size < 0 || size > veskClientFile_MAX_SIZE) {
        LOG_ERR("veskClientFile(%p): \"%s\" is %lld bytes, above the limit of %lld", (void*)item, path,
                (long long)size, (long long)veskClientFile_MAX_SIZE);
        rc = -1;
    } else if (rc != 0) {
        LOG_DBG("File_Hash: %i", rc);
    }
    if (rc != 0) {
        wComSession_DestroyMessage(session->session, message);
        SetState(item, veskClientFile_State_Error);
        return;
    }
    item->size = (int32_t)size;
    Buffer* body = &message->body;
    int failed = Buffer_AddUInt8(body, veskClientFile_REQUEST_VERSION);
    failed |= Buffer_AddUInt32(body, (uint32_t)size);
    failed |= Buffer_AddUInt8(body, veskClientFile_DIGEST_MD5);
    failed |= Buffer_AddBuffer(body, digest, sizeof digest);
    failed |= Buffer_AddString(body, path);
    rc = failed ? -1
                : wComSession_SendMessage(session->session, message, veskClientFile_REQUEST_TIMEOUT_MS,
                                          veskClientFile_REQUEST_RETRIES, veskClientFile_req_callback, item);
    if (rc != 0) {
        LOG_DBG("wComSession_SendMessage: %i", rc);
        wComSession_DestroyMessage(session->session, message);
        SetState(item, veskClientFile_State_Error);
        return;
    }
    SetState(item, veskClientFile_State_SendRequested);
}

int veskClientFile_req_callback(void* context, uint32_t event, ComMessage*, void* response, void*) {
    auto* item = (veskClientFile*)context;
    if (event == ComMessage_Event_RESPONSE) {
        auto* reply = (ComMessage*)response;
        // Where the file goes must come from the service, through the
        // encrypted session: a clear reply could send it anywhere.
        if (!reply || !reply->cryptography.AES_Decrypted) {
            LOG_WRN("veskClientFile(%p): ignored a reply that did not arrive encrypted", (void*)item);
            Failed(item, "no usable reply");
            return 1;
        }
        Buffer* body = &reply->body;
        uint8_t version = 0;
        int8_t status = 0;
        if (Buffer_ReadUInt8(body, &version) != 0 || version != veskClientFile_REQUEST_VERSION) {
            Failed(item, "reply of another version");
            return 1;
        }
        if (Buffer_ReadInt8(body, &status) != 0 || (status != 0 && status != 1)) {
            LOG_ERR("Failed to request a veskTransfer! Server returned errorcode: %i", (int)status);
            Failed(item, "the service refused the transfer");
            return 1;
        }
        memset(item->writeKey, 0, sizeof item->writeKey);
        memset(item->readKey, 0, sizeof item->readKey);
        const char* url = nullptr;
        if (Buffer_ReadString(body, &url) != 0 || !url) {
            LOG_ERR("Failed to read url from veskServer response!");
            Failed(item, "short reply");
            return 1;
        }
        LOG_DBG("URL: \"%s\"", Shown(url).text);
        wString_Set(&item->remoteURL, url);
        if (Buffer_ReadBuffer(body, item->readKey, veskClientFile_KEY_SIZE) != (int)veskClientFile_KEY_SIZE) {
            LOG_ERR("Failed to read readKey from veskServer response!");
            Failed(item, "short reply");
            return 1;
        }
        if (status == 1) {
            LOG_DBG("veskTransfer not neccessary!");
            SetState(item, veskClientFile_State_SendNotNeeded);
            return 1;
        }
        if (Buffer_ReadBuffer(body, item->writeKey, veskClientFile_KEY_SIZE) !=
            (int)veskClientFile_KEY_SIZE) {
            LOG_ERR("Failed to read writeKey from veskServer response!");
            Failed(item, "short reply");
            return 1;
        }
        SetState(item, veskClientFile_State_SendAccepted);
        return 1;
    }
    if (event == ComMessage_Event_TIMEOUT) {
        SetState(item, veskClientFile_State_SendTimeout);
    } else if (event == ComMessage_Event_ERROR) {
        SetState(item, veskClientFile_State_Error);
    }
    return 0;
}

// ---- HTTP ----

int veskClientFile_UploadURL(const char* remote, const uint8_t key[veskClientFile_KEY_SIZE], char* out,
                             uint32_t size) {
    yuarel url;
    if (!remote || yuarel_init(&url, remote) != 0) return -1;
    // Not yuarel_printf: it would show a query's key= value.
    LOG_DBG("Upload to %s://%s:%d/%s", url.scheme ? url.scheme : "", url.host ? url.host : "", url.port,
            url.path ? url.path : "");
    bool https = url.scheme && strcmp(url.scheme, "https") == 0;
    if (!url.host || !url.scheme || (!https && strcmp(url.scheme, "http") != 0)) {
        yuarel_dispose(&url);
        return -1;
    }
    char port[16] = "";
    if (url.port != (https ? 443 : 80)) snprintf(port, sizeof port, ":%d", url.port);
    char hex[2 * veskClientFile_KEY_SIZE + 1];
    KeyHex(key, hex);
    int n =
        snprintf(out, size, "%s://%s%s/%s?key=%s", url.scheme, url.host, port, url.path ? url.path : "", hex);
    explicit_bzero(hex, sizeof hex);
    yuarel_dispose(&url);
    if (n < 0 || (uint32_t)n >= size) {
        explicit_bzero(out, size);
        return -2;
    }
    return 0;
}

// A ticket for the HTTP transfer about to start; null when out of memory.
static veskClientFile_Ticket* NewTicket(veskClientFile* item) {
    void* area = wAlloc(sizeof(veskClientFile_Ticket));
    if (!area) return nullptr;
    auto* ticket = new (area) veskClientFile_Ticket{};
    ticket->item = item;
    item->ticket = ticket;
    return ticket;
}

static void DropTicket(veskClientFile_Ticket* ticket) {
    if (ticket->item) ticket->item->ticket = nullptr;
    ticket->~veskClientFile_Ticket();
    wFree(ticket);
}

static void StartUpload(veskClientFile* item) {
    char url[veskClientFile_URL_MAX];
    int rc = veskClientFile_UploadURL(item->remoteURL.buffer, item->writeKey, url, sizeof url);
    if (rc != 0) {
        LOG_ERR("veskClientFile(%p): unusable upload URL \"%s\" (%i)", (void*)item,
                Shown(item->remoteURL.buffer).text, rc);
        SetState(item, veskClientFile_State_Error);
        return;
    }
    LOG_DBG("veskClientFile_PostCallback: Uploading file \"%s\" to URL: \"%s\"", item->localPath.buffer,
            Shown(url).text);
    veskClientFile_Ticket* ticket = NewTicket(item);
    rc = ticket ? SimpleHTTPClient_PUT(url, item->localPath.buffer, veskClientFile_HTTP_TIMEOUT_MS,
                                       veskClientFile_UPLOAD_Callback, ticket)
                : -1;
    explicit_bzero(url, sizeof url);
    if (rc != 0) {
        if (ticket) DropTicket(ticket);
        Failed(item, "the upload could not be started");
        return;
    }
    item->progress = 0;
    SetState(item, veskClientFile_State_Sending);
}

static void StartDownload(veskClientFile* item) {
    const char* url = item->remoteURL.buffer ? item->remoteURL.buffer : "";
    const char* path = item->localPath.buffer ? item->localPath.buffer : "";
    SimpleHTTPClient_Config config;
    if (strlen(url) >= sizeof config.url || strlen(path) >= sizeof config.file) {
        LOG_ERR("veskClientFile(%p): URL or path too long for a download", (void*)item);
        SetState(item, veskClientFile_State_Error);
        return;
    }
    snprintf(config.url, sizeof config.url, "%s", url);
    snprintf(config.file, sizeof config.file, "%s", path);
    config.timeout = veskClientFile_HTTP_TIMEOUT_MS;
    config.callback = veskClientFile_DOWNLOAD_Callback;
    LOG_DBG("veskClientFile_Receive: Downloading URL \"%s\" -> \"%s\"", Shown(url).text, path);
    veskClientFile_Ticket* ticket = NewTicket(item);
    config.user = ticket;
    int rc = ticket ? SimpleHTTPClient_DOWNLOAD(&config) : -1;
    explicit_bzero(config.url, sizeof config.url);
    if (rc != 0) {
        if (ticket) DropTicket(ticket);
        Failed(item, "the download could not be started");
        return;
    }
    item->progress = 0;
    SetState(item, veskClientFile_State_Receiving);
}

static void TransferEvent(void* user, int event, SimpleHTTPClient* http, int32_t doneState) {
    auto* ticket = (veskClientFile_Ticket*)user;
    if (!ticket) return;
    veskClientFile* item = ticket->item;
    if (event == SimpleHTTPClient_Event_Progress) {
        if (item && http && http->contentLength > 0)
            item->progress = (float)((double)http->bytesMoved / (double)http->contentLength * 100.0);
        return;
    }
    if (item) {
        if (event == SimpleHTTPClient_Event_Done) {
            item->progress = 100;
            SetState(item, doneState);
        } else {
            int status = http ? SimpleHTTPClient_GetCode(http) : 0;
            if (status >= 400 && status <= 499) {
                // The request itself is wrong (a spent key, a missing file): asking again cannot help.
                LOG_ERR("veskClientFile(%p): HTTP %i (%s), not retried", (void*)item, status,
                        SimpleHTTPClient_GetErrorString(http));
                SetState(item, veskClientFile_State_Error);
            } else {
                Failed(item, "the transfer failed");
            }
        }
    }
    DropTicket(ticket);
}

void veskClientFile_UPLOAD_Callback(void* user, int event, SimpleHTTPClient* http) {
    TransferEvent(user, event, http, veskClientFile_State_Sent);
}

void veskClientFile_DOWNLOAD_Callback(void* user, int event, SimpleHTTPClient* http) {
    TransferEvent(user, event, http, veskClientFile_State_Received);
}

// ---- the step ----

void veskClientFile_Work(veskClientFile* item, uint64_t now) {
    if (item->lifeEnd == 0) item->lifeEnd = now + veskClientFile_LIFETIME_MS;
    if (item->waitUntil != 0) {
        if (now < item->waitUntil) return;
        item->waitUntil = 0;
    }
    switch (item->state) {
    case veskClientFile_State_NoLocalFile:
        if (!item->noPath && File_Exist(item->localPath.buffer)) SetState(item, veskClientFile_State_Send);
        break;
    case veskClientFile_State_Send:
        SendRequest(item);
        break;
    case veskClientFile_State_SendTimeout:
        LOG_ERR("veskClient failed to send file! Timeout occured when requesting to send file!");
        if (item->failures >= veskClientFile_RETRIES) {
            Failed(item, "no reply to the request");
        } else {
            item->failures++;
            SetState(item, veskClientFile_State_Send);
        }
        break;
    case veskClientFile_State_SendAccepted:
        StartUpload(item);
        break;
    case veskClientFile_State_SendRejected:
        SetState(item, veskClientFile_State_Error);
        break;
    case veskClientFile_State_SendNotNeeded:
    case veskClientFile_State_Sent:
    case veskClientFile_State_Received:
        SetState(item, veskClientFile_State_Done);
        break;
    case veskClientFile_State_Failed:
        item->waitUntil = now + veskClientFile_RETRY_WAIT_MS;
        SetState(item, veskClientFile_State_Restart);
        break;
    case veskClientFile_State_Restart:
        SetState(item, item->direction ? veskClientFile_State_Receive : veskClientFile_State_Send);
        break;
    case veskClientFile_State_Receive:
        StartDownload(item);
        break;
    default:
        break;
    }
    if (item->holders.count == 0 && now >= item->lifeEnd) {
        if (IsActive(item->state)) {
            item->lifeEnd = now + veskClientFile_LIFETIME_MS;
            LOG_WRN("Pushed veskFile timeout 10 seconds forward!");
        } else {
            SetState(item, veskClientFile_State_Timeout);
        }
    }
}

// ---- disposal ----

void veskClientFile_Dispose(veskClientFile* item) {
    if (!item) return;
    LOG_DBG("veskClientFile_Dispose(%p)", (void*)item);
    while (auto** handle = (veskClientFile**)LinkedList_RemoveFirst(&item->holders))
        *handle = nullptr;
    LinkedList_Dispose(&item->holders);
    // A pending request or transfer must not report into a freed item.
    if (CloudClientSession* session = Session(item)) wComSession_RemoveCallbacks(session->session, item);
    if (item->ticket) item->ticket->item = nullptr;
    item->ticket = nullptr;
    veskClient_DequeueFile(item);
    wString_Dispose(&item->localPath);
    wString_Dispose(&item->remoteURL);
    explicit_bzero(item->writeKey, sizeof item->writeKey);
    explicit_bzero(item->readKey, sizeof item->readKey);
    *item = veskClientFile{};
}

void veskClientFile_DisposePtr(veskClientFile** item) {
    if (!item || !*item) return;
    veskClientFile* record = *item;
    *item = nullptr;
    veskClientFile_Dispose(record);
    record->~veskClientFile();
    wFree(record);
}

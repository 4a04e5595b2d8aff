// veskClientFile: one file moving to or from the cloud through the vesk
// file-transfer service, as an item of the vesk client's queue. An upload
// asks the service for a slot with a "req" request over the encrypted vesk
// session and then PUTs the file to the URL of the reply with the write key;
// a download GETs a URL the caller was given. Callers hold an item through
// handles (the address of their own pointer to it); an item lives until 10 s
// after its last holder let go, longer while a request or transfer runs.
//
// "req" (Request, big-endian): 1, size (u32), digest kind 1, MD5 (16), the
// local path and a NUL. Reply: 1, status (i8: 0 upload needed, 1 the service
// holds the file already, else an error code), URL text, read key (16),
// write key (16, status 0 only). Only a reply that arrived encrypted counts.
//
// Transfers keep the URL's scheme and port (https stays https, with the
// certificate checks of the TLS client); the query becomes key=<32 hex>.
// The keys never reach a log line or a task name: URLs are logged with
// key=***. A failed attempt (no reply, a service error code, a short reply,
// an HTTP failure) is tried again 5000 ms later, at most veskClientFile_RETRIES
// times; an HTTP 4xx answer is not retried. Then the item ends in "Error".
// Downloads land whole or not at all (the HTTP client writes "<file>.part"
// and renames it only after a 2xx answer).
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "core/ComMessage.h"

#include <cstdint>

struct veskClient;
struct SimpleHTTPClient;

constexpr int64_t veskClientFile_MAX_SIZE = 10485760; // 10 MiB; exactly this is accepted
constexpr uint64_t veskClientFile_LIFETIME_MS = 10000;
constexpr uint64_t veskClientFile_RETRY_WAIT_MS = 5000;
constexpr uint32_t veskClientFile_RETRIES = 3; // new attempts after the first one failed
constexpr uint64_t veskClientFile_REQUEST_TIMEOUT_MS = 4000;
constexpr int32_t veskClientFile_REQUEST_RETRIES = 4;
constexpr uint64_t veskClientFile_HTTP_TIMEOUT_MS = 10000;
constexpr uint32_t veskClientFile_URL_MAX = 2048; // upload URL buffer
constexpr uint32_t veskClientFile_KEY_SIZE = 16;
constexpr uint8_t veskClientFile_REQUEST_VERSION = 1;
constexpr uint8_t veskClientFile_DIGEST_MD5 = 1;

enum veskClientFile_State : int32_t {
    veskClientFile_State_Init = 0,
    veskClientFile_State_NoLocalFile = 1,
    veskClientFile_State_Send = 2,
    veskClientFile_State_SendTimeout = 3,
    veskClientFile_State_SendRequested = 4,
    veskClientFile_State_SendAccepted = 5,
    veskClientFile_State_SendRejected = 6,
    veskClientFile_State_SendNotNeeded = 7,
    veskClientFile_State_Sending = 8,
    veskClientFile_State_Sent = 9,
    veskClientFile_State_Timeout = 10,
    veskClientFile_State_Failed = 11,
    veskClientFile_State_Restart = 12,
    veskClientFile_State_Error = 13,
    veskClientFile_State_Done = 14,
    veskClientFile_State_Receive = 15,
    veskClientFile_State_Receiving = 16,
    veskClientFile_State_Received = 17,
    veskClientFile_State_COUNT = 18,
};
extern const char* const veskClientFile_State_PRI[veskClientFile_State_COUNT];
const char* veskClientFile_StateName(int32_t state); // "UNKNOWN" outside the table

// What a running HTTP transfer reports to: the item, or null once the item is
// gone (the transfer then finishes without it and frees this record).
struct veskClientFile_Ticket {
    struct veskClientFile* item = nullptr;
};

struct veskClientFile {
    veskClient* client = nullptr;
    wString localPath;     // read by an upload, written by a download
    wString remoteURL;     // upload: from the reply; download: the URL to fetch
    uint8_t noPath = 0;    // made without a local path
    uint8_t direction = 0; // 0 upload, 1 download
    int32_t size = 0;      // upload: the local file's size
    int32_t state = veskClientFile_State_Init;
    uint64_t lifeEnd = 0;   // monotonic ms; 0: set on the next step
    uint64_t waitUntil = 0; // monotonic ms; 0: not waiting
    uint8_t writeKey[veskClientFile_KEY_SIZE] = {};
    uint8_t readKey[veskClientFile_KEY_SIZE] = {};
    float progress = 0;                      // percent
    LinkedList holders;                      // veskClientFile** handles
    uint32_t failures = 0;                   // failed attempts since the last Send / Receive
    veskClientFile_Ticket* ticket = nullptr; // of the running HTTP transfer
};

// Upload item: 0; -1 the queue refuses it; -2 the file is larger than 10 MiB.
int veskClientFile_Initialize(veskClientFile* item, veskClient* client, const char* localPath);
// 0; -1 out of memory; -2 initialisation failed (freed).
int veskClientFile_InitializePtr(veskClient* client, const char* localPath, veskClientFile** out);
// Download item: 0; -3 path or URL missing; -1 the queue refuses it.
int veskClientFile_InitializeReceive(veskClientFile* item, veskClient* client, const char* localPath,
                                     const char* url);
int veskClientFile_InitializeReceivePtr(veskClient* client, const char* localPath, const char* url,
                                        veskClientFile** out);
int veskClientFile_Attach(veskClientFile* item, veskClientFile** handle); // 0; -1 out of memory
void veskClientFile_Detach(veskClientFile* item, veskClientFile** handle);
// 1 already sending; -2 no local file; else "Send": 0.
int veskClientFile_Send(veskClientFile* item);
// -1 an upload; 1 already receiving; else "Receive": 0.
int veskClientFile_Receive(veskClientFile* item);
int32_t veskClientFile_GetState(const veskClientFile* item);
// "<remote URL>?key=<32 hex>" with the write key (which 1) or the read key,
// in g_StringBuffer until the next text conversion ("" when it does not fit).
const char* veskClientFile_GetURL(veskClientFile* item, int which);
void veskClientFile_Work(veskClientFile* item, uint64_t now);
int veskClientFile_req_callback(void* item, uint32_t event, ComMessage* message, void* response, void* data);
void veskClientFile_UPLOAD_Callback(void* ticket, int event, SimpleHTTPClient* http);
void veskClientFile_DOWNLOAD_Callback(void* ticket, int event, SimpleHTTPClient* http);
// Builds the upload URL from the service's URL and the write key: 0; -1 the
// URL cannot be taken apart (or is not http/https); -2 it does not fit.
int veskClientFile_UploadURL(const char* remote, const uint8_t key[veskClientFile_KEY_SIZE], char* out,
                             uint32_t size);
// Clears every holder's handle, leaves the queue, cuts a running transfer
// loose, releases the strings.
void veskClientFile_Dispose(veskClientFile* item);
void veskClientFile_DisposePtr(veskClientFile** item);
